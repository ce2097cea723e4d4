// The ROM loader (header scoring and mapping) on any image, then 60 frames of
// whatever the image makes the machine do.
//
// Input: byte 0 chooses the image. Bit 7 set: the rest is the image as it is.
// Otherwise the rest, at most 64.5 KiB of it (both low header positions and a
// copier header), is repeated to 32 KiB << (byte 0 % 9), up to 8 MiB, so that
// the HiROM header also lands where an ExHiROM header lies.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr size_t kPatternLimit = 0x10200;
constexpr int kFrames = 60;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzBytes image;
  if (data[0] & 0x80) {
    image.assign(data + 1, data + size);
  } else {
    const size_t length = size - 1 < kPatternLimit ? size - 1 : kPatternLimit;
    image.resize(size_t{0x8000} << (data[0] % 9));
    for (size_t i = 0; i < image.size(); i++) image[i] = data[1 + i % length];
  }
  Snes* snes = fuzz_machine(image);
  if (snes == nullptr) return 0;
  for (int i = 0; i < kFrames; i++) snes_runFrame(snes);
  snes_free(snes);
  return 0;
}
