// Shared pieces of the fuzzing targets and of the program that writes their seed
// corpus: small cartridge images of every mapping, quiet machines, scratch files.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "snes/snes.h"
#include "snes/snes_other.h"

using FuzzBytes = std::vector<u8>;

// The header fields the ROM loader scores, at `at` (the $xFC0 area) of `image`.
inline void fuzz_put_header(FuzzBytes& image, size_t at, u8 map, u8 chips, u8 ramCode,
                            u8 region, u16 reset) {
  std::memcpy(&image[at], "VARNHOLD FUZZ SEED   ", 21);
  image[at + 21] = map;
  image[at + 22] = chips;
  image[at + 23] = 0x09;  // 512 KiB
  image[at + 24] = ramCode;
  image[at + 25] = region;
  image[at + 28] = 0xCB, image[at + 29] = 0xED;  // complement of $1234
  image[at + 30] = 0x34, image[at + 31] = 0x12;
  image[at + 60] = static_cast<u8>(reset), image[at + 61] = static_cast<u8>(reset >> 8);
}

// A program that sets up the screen and sound a little and then waits for each
// frame: SEI; CLC; XCE; force blank off ($2100 = $0F); mode 1 ($2105); NMI on
// ($4200 = $81); then WAI; BRA back to WAI. The NMI vector points at an RTI.
inline void fuzz_put_program(FuzzBytes& image, size_t at) {
  const u8 program[] = {0x78, 0x18, 0xFB,              // SEI, CLC, XCE
                        0xE2, 0x20,                    // SEP #$20
                        0xA9, 0x0F, 0x8D, 0x00, 0x21,  // LDA #$0F, STA $2100
                        0xA9, 0x01, 0x8D, 0x05, 0x21,  // LDA #$01, STA $2105
                        0xA9, 0x81, 0x8D, 0x00, 0x42,  // LDA #$81, STA $4200
                        0xCB, 0x80, 0xFD,              // WAI, BRA -3
                        0x40};                         // RTI (offset 23)
  std::memcpy(&image[at], program, sizeof program);
}

enum FuzzCart { kFuzzLoRom, kFuzzHiRom, kFuzzExHiRom, kFuzzDsp1LoRom, kFuzzDsp1HiRom, kFuzzSuperFx };

// A small image of each mapping that the loader detects as that mapping. ExHiROM
// needs its header above 4 MiB; the image is the HiROM one repeated there.
inline FuzzBytes fuzz_cart_image(FuzzCart cart) {
  const bool hi = cart == kFuzzHiRom || cart == kFuzzExHiRom || cart == kFuzzDsp1HiRom;
  FuzzBytes image(hi ? 0x10000 : 0x8000, 0);
  const size_t header = hi ? 0xFFC0 : 0x7FC0;
  const size_t code = hi ? 0x8000 : 0x0000;
  fuzz_put_program(image, code);
  // Native NMI vector at $FFEA -> $8017 (the RTI).
  image[header + 0x2A] = 0x17, image[header + 0x2B] = 0x80;
  image[header + 0x3A] = 0x17, image[header + 0x3B] = 0x80;  // emulation NMI
  switch (cart) {
    case kFuzzLoRom: fuzz_put_header(image, header, 0x20, 0x02, 0x03, 0x01, 0x8000); break;
    case kFuzzHiRom:
    case kFuzzExHiRom: fuzz_put_header(image, header, 0x21, 0x02, 0x03, 0x01, 0x8000); break;
    case kFuzzDsp1LoRom: fuzz_put_header(image, header, 0x20, 0x03, 0x00, 0x01, 0x8000); break;
    case kFuzzDsp1HiRom: fuzz_put_header(image, header, 0x21, 0x03, 0x00, 0x01, 0x8000); break;
    case kFuzzSuperFx: {
      fuzz_put_header(image, header, 0x20, 0x13, 0x05, 0x01, 0x8000);
      image[header + 26] = 0x33;  // extended header: expansion RAM code at $7FBD
      image[header - 3] = 0x06;
      // The coprocessor program at $00:9000 stores a word, plots a pixel and stops.
      const u8 fx[] = {0xF0, 0x34, 0x12,  // IWT R0, #$1234
                      0xF1, 0x00, 0x20,  // IWT R1, #$2000
                      0x31,              // STW (R1)
                      0xA1, 0x00,        // IBT R1, #0
                      0x4C,              // PLOT
                      0x00, 0x01};       // STOP, NOP
      std::memcpy(&image[0x1000], fx, sizeof fx);
      break;
    }
  }
  if (cart == kFuzzExHiRom) {
    FuzzBytes big(0x410000);
    for (size_t i = 0; i < big.size(); i++) big[i] = image[i & 0xFFFF];
    return big;
  }
  return image;
}

// A machine with the image loaded, the loader's lines kept off the output.
inline Snes* fuzz_machine(const FuzzBytes& image) {
  Snes* snes = snes_init();
  std::fflush(stdout);
  if (!snes_loadRom(snes, image.data(), static_cast<int>(image.size()))) {
    snes_free(snes);
    return nullptr;
  }
  return snes;
}

// The machine the save-slot and recording targets load into, and their seeds are made
// from: the LoROM image (8 KiB of battery RAM) three frames after power-on.
inline Snes* fuzz_slot_machine() {
  Snes* snes = fuzz_machine(fuzz_cart_image(kFuzzLoRom));
  if (snes != nullptr) {
    for (int f = 0; f < 3; f++) snes_runFrame(snes);
  }
  return snes;
}

// A property the target checks: when it fails the run stops there, a finding, with the
// property's name on standard error.
inline void fuzz_check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: property broken: %s\n", what);
    std::abort();
  }
}

// A little-endian word into `bytes` at `at`, as our file formats store numbers.
inline void fuzz_put32(FuzzBytes& bytes, size_t at, u32 value) {
  for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<u8>(value >> (8 * i));
}

// The CPU runs on until `lines` lines of machine time have passed (a CPU stopped by STP
// advances no time: the instruction count ends that run). A fraction of a frame keeps a
// target at thousands of runs a second; the state it starts from decides which part of the
// frame (the picture, the blank and its interrupt) the lines cover.
inline void fuzz_run_lines(Snes* snes, int lines) {
  const u64 end = snes->masterCycles + static_cast<u64>(lines) * 1364;
  for (int steps = 0; snes->masterCycles < end && steps < lines * 400; steps++) snes_runCpuCycle(snes);
}

inline FuzzBytes fuzz_save_state(Snes* snes) {
  FuzzBytes state(static_cast<size_t>(snes_saveState(snes, nullptr)));
  snes_saveState(snes, state.data());
  return state;
}

// A private folder for the files one fuzzing process writes, removed at exit. It lies in
// memory (/dev/shm) where the machine has it: the targets write a file on every run, and on
// a disk that is most of a run's time.
inline const std::string& fuzz_scratch_dir() {
  static const std::string dir = [] {
    char shm[] = "/dev/shm/vh_fuzz.XXXXXX";
    char tmp[] = "/tmp/vh_fuzz.XXXXXX";
    std::string made = mkdtemp(shm) != nullptr ? shm : mkdtemp(tmp) != nullptr ? tmp : "/tmp";
    static std::string removal;
    removal = made;
    std::atexit([] {
      if (removal != "/tmp") std::system(("rm -rf '" + removal + "'").c_str());
    });
    return made;
  }();
  return dir;
}

inline bool fuzz_write_file(const std::string& path, const u8* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Program output of the machine and the loaders is noise at thousands of runs a
// second; the fuzzer's own report goes to standard error.
inline void fuzz_quiet_stdout() {
  std::fflush(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}
