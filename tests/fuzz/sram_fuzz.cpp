// The battery-save loader on any file: a file of the cartridge's RAM size becomes
// the battery RAM byte for byte; any other is left alone, never replaced, and the
// battery RAM stays as it was.
#include <cstddef>
#include <cstdint>

#include "port/sram.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

Snes* g_machine = nullptr;
int g_size = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  g_machine = fuzz_machine(fuzz_cart_image(kFuzzLoRom));  // 8 KiB of battery RAM
  if (g_machine == nullptr) std::abort();
  g_size = snes_saveBattery(g_machine, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string rom = fuzz_scratch_dir() + "/game.sfc";
  const std::string srm = fuzz_scratch_dir() + "/game.srm";
  if (!fuzz_write_file(srm, data, size)) return 0;
  FuzzBytes before(static_cast<size_t>(g_size), 0xA5);
  snes_loadBattery(g_machine, before.data(), g_size);
  VhSram sram;
  vh_sram_attach(&sram, g_machine, rom.c_str());
  FuzzBytes after(static_cast<size_t>(g_size));
  snes_saveBattery(g_machine, after.data());
  if (size == static_cast<size_t>(g_size)) {
    fuzz_check(std::memcmp(after.data(), data, size) == 0, "a file of the right size was not loaded");
  } else {
    fuzz_check(sram.off[0] != '\0', "a file of the wrong size may be replaced");
    fuzz_check(after == before, "a file of the wrong size changed the battery RAM");
  }
  vh_sram_detach(&sram, g_machine);
  return 0;
}
