// The ROM loader (header scoring and mapping) on any image, then the first lines of
// whatever the image makes the machine do.
//
// Input: byte 0 chooses the image. Bit 7 set: the rest is the image as it is.
// Otherwise the rest, at most 64.5 KiB of it (both low header positions and a
// copier header), is repeated to 32 KiB << (byte 0 % 9), up to 8 MiB, so that
// the HiROM header also lands where an ExHiROM header lies.
//
// One machine serves every run: loading an image replaces the cartridge and resets the
// machine hard, so each run starts from power-on as a new machine would. Bit 6 of byte 0
// runs a whole frame (through vertical blank and its interrupt); otherwise the run stops
// after kLines lines, which keeps the target at thousands of runs a second.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr size_t kPatternLimit = 0x10200;
constexpr int kLines = 20;
Snes* g_snes = nullptr;
FuzzBytes g_image;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  g_snes = snes_init();
  g_snes->quietLoad = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzBytes& image = g_image;
  if (data[0] & 0x80) {
    image.assign(data + 1, data + size);
  } else {
    // The pattern once, then doubled in place up to the size chosen.
    const size_t length = size - 1 < kPatternLimit ? size - 1 : kPatternLimit;
    image.resize(size_t{0x8000} << (data[0] % 9));
    size_t filled = length < image.size() ? length : image.size();
    std::memcpy(image.data(), data + 1, filled);
    while (filled < image.size()) {
      const size_t n = filled < image.size() - filled ? filled : image.size() - filled;
      std::memcpy(image.data() + filled, image.data(), n);
      filled += n;
    }
  }
  if (!snes_loadRom(g_snes, image.data(), static_cast<int>(image.size()))) return 0;
  if (data[0] & 0x40) {
    snes_runFrame(g_snes);
  } else {
    fuzz_run_lines(g_snes, kLines);
  }
  return 0;
}
