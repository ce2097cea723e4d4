// Boots many random and mutated cartridge images one after another, each for a
// number of frames with random pad input, under a time limit per image. A crash or
// a sanitizer report ends the run; so does an image that overruns its limit (a
// hang), after naming it. Every image follows from the seed and its number, and the
// image being run is kept in a file, so a finding can be run again on its own.
//
//   vh_soak --seed=S --count=N [--first=I] [--frames=300] [--limit=30] [--keep=PATH]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kButtons = 12;

const char* g_keep = "soak_image.sfc";
long g_current = -1;

void onAlarm(int) {
  char line[160];
  const int n = std::snprintf(line, sizeof line,
                              "soak: image %ld overran its time limit (hang); kept in %s\n",
                              g_current, g_keep);
  if (n > 0) (void)!write(2, line, static_cast<size_t>(n));
  _exit(3);
}

long argValue(int argc, char** argv, const char* name, long fallback) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atol(argv[i] + n + 1);
  }
  return fallback;
}

// Image `index` of the run: a third all random, the rest one of the small images
// of every mapping (or the demo cartridge) with bytes changed, runs copied over
// each other and header fields rewritten.
FuzzBytes makeImage(std::mt19937_64& rng, long index, const FuzzBytes& demo) {
  auto pick = [&](u64 n) { return n == 0 ? 0 : rng() % n; };
  if (index % 3 == 0) {
    FuzzBytes image(0x8000 + pick(0x78000));
    for (u8& b : image) b = static_cast<u8>(rng());
    return image;
  }
  const int kinds = demo.empty() ? 6 : 7;
  const int kind = static_cast<int>(pick(kinds));
  FuzzBytes image = kind == 6 ? demo : fuzz_cart_image(static_cast<FuzzCart>(kind));
  const u64 size = image.size();
  const int changes = 1 + static_cast<int>(pick(64));
  for (int c = 0; c < changes; c++) {
    switch (pick(4)) {
      case 0: image[pick(size)] = static_cast<u8>(rng()); break;
      case 1: {  // a header field of one of the candidate positions
        const u64 header[] = {0x7FC0, 0xFFC0, 0x40FFC0};
        const u64 at = header[pick(3)] + pick(64);
        if (at < size) image[at] = static_cast<u8>(rng());
        break;
      }
      case 2: {  // a run copied elsewhere
        const u64 len = 1 + pick(256);
        const u64 from = pick(size), to = pick(size);
        for (u64 i = 0; i < len && from + i < size && to + i < size; i++) image[to + i] = image[from + i];
        break;
      }
      default:  // a program byte near the reset code
        image[pick(size < 0x100 ? size : 0x100)] = static_cast<u8>(rng());
        break;
    }
  }
  if (pick(8) == 0) image.resize(0x8000 + pick(size));  // cut or grown
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const u64 seed = static_cast<u64>(argValue(argc, argv, "--seed", 1));
  const long first = argValue(argc, argv, "--first", 0);
  const long count = argValue(argc, argv, "--count", 10000);
  const long frames = argValue(argc, argv, "--frames", 300);
  const long limit = argValue(argc, argv, "--limit", 30);
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--keep=", 7) == 0) g_keep = argv[i] + 7;
  }
  FuzzBytes demo;
#ifdef VH_DEMO_ROM
  if (std::FILE* f = std::fopen(VH_DEMO_ROM, "rb")) {
    u8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) demo.insert(demo.end(), buf, buf + n);
    std::fclose(f);
  }
#endif
  std::signal(SIGALRM, onAlarm);
  fuzz_quiet_stdout();
  long booted = 0, refused = 0;
  for (long index = first; index < first + count; index++) {
    // Each image from its own generator, so any one can be made again alone.
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + static_cast<u64>(index));
    const FuzzBytes image = makeImage(rng, index, demo);
    g_current = index;
    std::fprintf(stderr, "soak: image %ld, %zu bytes\n", index, image.size());
    if (!fuzz_write_file(g_keep, image.data(), image.size())) {
      std::fprintf(stderr, "soak: cannot write %s\n", g_keep);
      return 2;
    }
    alarm(static_cast<unsigned>(limit));
    Snes* snes = fuzz_machine(image);
    if (snes == nullptr) {
      refused++;
      continue;
    }
    for (long f = 0; f < frames; f++) {
      const u64 pad = rng();
      for (int b = 0; b < kButtons; b++) snes_setButtonState(snes, 1, b, (pad >> b) & 1);
      snes_runFrame(snes);
    }
    snes_free(snes);
    alarm(0);
    booted++;
  }
  std::fprintf(stderr, "soak: %ld images (%ld booted for %ld frames each, %ld refused by the loader), seed %llu, no crash, no hang\n",
               count, booted, frames, refused, static_cast<unsigned long long>(seed));
  return 0;
}
