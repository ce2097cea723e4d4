#!/usr/bin/env python3
"""Makes the demo's looping instrument samples: waveforms computed here, encoded as BRR.

Usage: brr.py OUTDIR. Writes lead.brr, bass.brr and pitch.bin. Each sample is one
64-sample period (four 9-byte blocks), the last block flagged end + loop so the sound CPU's
directory can loop the whole sample. The encoder simulates the S-DSP's decoder exactly and picks, per block, the filter and
shift with the least error; the first block uses filter 0 so the loop restarts cleanly.
"""
import math
import os
import sys

PERIOD = 64


def lead(t):
    x = 2 * math.pi * t / PERIOD
    return 0.55 * math.sin(x) + 0.30 * math.sin(2 * x) + 0.18 * math.sin(3 * x) \
        + 0.10 * math.sin(5 * x)


def bass(t):
    x = 2 * math.pi * t / PERIOD
    return 0.85 * math.sin(x) + 0.15 * math.sin(3 * x)


def clamp16(v):
    return max(-32768, min(32767, v))


def wrap16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def decode_sample(nibble, shift, filt, old, older):
    """One BRR sample as the S-DSP decodes it; returns the 15-bit value (stored value >> 1)."""
    if shift <= 12:
        x = (nibble << shift) >> 1
    else:
        x = (nibble >> 3) << 12
    if filt == 1:
        x += old + ((-old) >> 4)
    elif filt == 2:
        x += 2 * old + ((-3 * old) >> 5) - older + (older >> 4)
    elif filt == 3:
        x += 2 * old + ((-13 * old) >> 6) - older + ((3 * older) >> 4)
    return wrap16(2 * clamp16(x)) >> 1


def encode_block(targets, filt, shift, old, older):
    """Greedy nibble choice for one block; returns (error, nibbles, old, older)."""
    err, nibbles = 0, []
    for want in targets:
        best = None
        for n in range(-8, 8):
            got = decode_sample(n, shift, filt, old, older)
            e = (got - want) ** 2
            if best is None or e < best[0]:
                best = (e, n, got)
        err += best[0]
        nibbles.append(best[1])
        older, old = old, best[2]
    return err, nibbles, old, older


def encode(samples):
    """BRR bytes for a looping sample (length a multiple of 16, 15-bit targets)."""
    out = bytearray()
    old = older = 0
    blocks = len(samples) // 16
    for b in range(blocks):
        targets = samples[b * 16:(b + 1) * 16]
        best = None
        for filt in ([0] if b == 0 else [0, 1, 2, 3]):
            for shift in range(13):
                cand = encode_block(targets, filt, shift, old, older)
                if best is None or cand[0] < best[0][0]:
                    best = (cand, filt, shift)
        (err, nibbles, old, older), filt, shift = best
        header = shift << 4 | filt << 2
        if b == blocks - 1:
            header |= 3          # end of sample, loop back to the directory's loop address
        out.append(header)
        for i in range(0, 16, 2):
            out.append((nibbles[i] & 15) << 4 | (nibbles[i + 1] & 15))
    return bytes(out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, wave in (('lead', lead), ('bass', bass)):
        peak = max(abs(wave(t)) for t in range(PERIOD))
        targets = [round(wave(t) / peak * 11000) for t in range(PERIOD)]
        with open(os.path.join(outdir, name + '.brr'), 'wb') as f:
            f.write(encode(targets))
    with open(os.path.join(outdir, 'pitch.bin'), 'wb') as f:
        f.write(pitch_table())


def pitch_table():
    """S-DSP pitch of note n (1 = C2 ... 64), for the 64-sample period: 64 low bytes, then
    64 high bytes. Pitch $1000 plays 32,000 samples a second, so A4 (n = 34) is 3604."""
    lo, hi = bytearray(64), bytearray(64)
    for n in range(1, 64):
        p = min(0x3FFF, round(440.0 * 2 ** ((n - 34) / 12) * PERIOD * 4096 / 32000))
        lo[n], hi[n] = p & 255, p >> 8
    return bytes(lo + hi)


if __name__ == '__main__':
    main()
