// The program's own road from a file to a running cartridge, on any file: the bounded
// reader and the shell's ROM check (copier header, sizes, header and mapping), the cartridge loader, then the
// native routines' hook installed as at every boot and the first lines run, so that the
// demo cartridge's translated routines meet whatever code jumps into their entries.
//
// The input is the file itself. One machine serves every run (loading replaces the
// cartridge and resets the machine hard); the function table is filled once, as the
// program does at start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "port/rom_image.h"
#include "runtime/func_table.h"
#include "runtime/hook.h"
#include "runtime/machine.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr int kLines = 20;
Snes* g_snes = nullptr;
// Kept between runs as the program keeps its ROM buffer: a new vector of up to 8 MiB per run
// was mostly page faults.
std::vector<u8> g_image;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  func_table_init();
  gen_register_all();
  g_snes = snes_init();
  g_snes->quietLoad = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_scratch_dir() + "/cartridge.sfc";
  if (!fuzz_write_file(path, data, size)) return 0;
  std::vector<u8>& image = g_image;
  const VhRomCheck check = vh_rom_read(path.c_str(), &image);
  if (check.problem != VhRomProblem::none) {
    fuzz_check(check.reason[0] != '\0', "a refusal without its reason");
    return 0;
  }
  fuzz_check(check.length == image.size() && check.length >= kVhRomMinSize && check.length <= kVhRomCapacity,
             "the image's length");
  fuzz_check(check.length == size || (check.copier_header && check.length == size - kVhCopierHeader),
             "only a copier header is dropped");
  // What the check accepts, the loader takes: the launcher never offers an image that
  // then fails to boot.
  fuzz_check(snes_loadRom(g_snes, image.data(), static_cast<int>(image.size())),
             "the loader refused an image the check accepted");
  hexforge_set_snes(g_snes);
  recomp_timed_recomp_enable();
  fuzz_run_lines(g_snes, kLines);
  recomp_timed_recomp_disable();
  return 0;
}
