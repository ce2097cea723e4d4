#!/usr/bin/env bash
# Compares the demo cartridge's sound made by the console core of this tree with
# the one made by the core of an earlier revision (default: the first parent of
# HEAD): 1200 frames each, then per quarter second (15 frames) the RMS level, the
# zero crossings and the autocorrelation pitch of the left channel, and the lag
# that best aligns the two outputs. A steady note should keep its pitch and level.
# Usage: scripts/sound_compare.sh [base-revision]   (needs build/demo/varnhold_demo.sfc)
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:-HEAD^}"
rom="${ROM:-build/demo/varnhold_demo.sfc}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/base"
git archive "$base" snes | tar -x -C "$work/base"
cat >"$work/dump.cpp" <<'CPP'
#include <cstdio>
#include <vector>
#include "snes/snes.h"
#include "snes/snes_other.h"
int main(int argc, char** argv) {
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 1;
  std::vector<unsigned char> rom(4 << 20);
  const int n = int(std::fread(rom.data(), 1, rom.size(), f));
  std::fclose(f);
  Snes* s = snes_init();
  if (!snes_loadRom(s, rom.data(), n)) return 1;
  snes_reset(s, true);
  FILE* o = std::fopen(argv[2], "wb");
  std::vector<short> buf(534 * 2);
  for (int frame = 0; frame < 1200; frame++) {
    snes_runFrame(s);
    snes_setSamples(s, buf.data(), 534);
    std::fwrite(buf.data(), 2, buf.size(), o);
  }
  std::fclose(o);
  snes_free(s);
  return 0;
}
CPP
(cd "$work/base" && g++ -std=c++20 -O2 -I. snes/*.cpp "$work/dump.cpp" -o "$work/dump_base") &
g++ -std=c++20 -O2 -I. snes/*.cpp "$work/dump.cpp" -o "$work/dump_here"
wait
"$work/dump_base" "$rom" "$work/base.raw" >/dev/null
"$work/dump_here" "$rom" "$work/here.raw" >/dev/null
python3 - "$work/base.raw" "$work/here.raw" <<'PY'
import math, struct, sys
def load(p):
    d = open(p, 'rb').read()
    return struct.unpack('<%dh' % (len(d) // 2), d)
a, b = load(sys.argv[1]), load(sys.argv[2])
frame, window = 534 * 2, 15 * 534 * 2
def stats(s, lo):
    left = s[lo:lo + window:2]
    rms = math.sqrt(sum(x * x for x in left) / len(left))
    zc = sum(1 for i in range(1, len(left)) if (left[i] < 0) != (left[i - 1] < 0))
    part = left[:4096]
    mean = sum(part) / len(part)
    part = [x - mean for x in part]
    lag = max(range(20, 800), key=lambda g: sum(part[i] * part[i + g] for i in range(0, len(part) - g, 2)))
    return rms, zc, 32040.0 / lag
worst_rms = worst_pitch = 0.0
print('window  rms base   rms here  crossings  pitch base  pitch here (Hz)')
for w in range(2, len(a) // window):
    ra, za, pa = stats(a, w * window)
    rb, zb, pb = stats(b, w * window)
    worst_rms = max(worst_rms, abs(rb - ra) / ra)
    worst_pitch = max(worst_pitch, abs(pb - pa) / pa)
    print('%6d %10.1f %10.1f  %4d %4d %11.1f %11.1f' % (w, ra, rb, za, zb, pa, pb))
best = max(range(-64, 65), key=lambda g: sum(a[i] * b[i + 2 * g] for i in range(30 * frame, 30 * frame + 200000, 2)))
print('largest level difference %.3f%%, largest pitch difference %.3f%%, this tree lags by %d samples'
      % (100 * worst_rms, 100 * worst_pitch, best))
PY
