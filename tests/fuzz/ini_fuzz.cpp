// The configuration loader on any file: whatever the text, every setting ends in
// its range and every text field stays terminated inside its buffer.
#include <cstddef>
#include <cstdint>

#include "port/config.h"
#include "tests/fuzz/fuzz_support.h"

// Each input is written to a configuration file in the scratch folder, loaded over the defaults,
// checked setting by setting and then turned into a boot configuration. An input that cannot be
// written or loaded ends its run without a check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_scratch_dir() + "/varnhold.ini";
  if (!fuzz_write_file(path, data, size)) return 0;
  VhConfig config;
  vh_config_init_defaults(&config);
  if (!vh_config_load(&config, path.c_str())) return 0;
  // The search is bounded by the array's size, so a text with no terminator fails the check
  // instead of being read past its end.
  fuzz_check(std::memchr(config.rom_path, 0, sizeof config.rom_path) != nullptr, "rom_path");
  fuzz_check(std::memchr(config.randomizer_seed, 0, sizeof config.randomizer_seed) != nullptr,
        "randomizer_seed");
  fuzz_check(config.profile >= 0 && config.profile < kVhProfileCount, "profile");
  fuzz_check(config.display_mode <= 2, "display_mode");
  fuzz_check(config.window_scale >= 1 && config.window_scale <= 4, "window_scale");
  fuzz_check(config.master_volume <= 100, "master_volume");
  fuzz_check(config.edge_pan_speed >= 2 && config.edge_pan_speed <= 8, "edge_pan_speed");
  BootConfig boot;
  vh_config_to_boot_config(&config, &boot, "data");
  fuzz_check(boot.preset != nullptr, "boot preset");
  return 0;
}
