// S-DSP sound generator, clocked once per sound-CPU cycle. Each sample is 32
// cycles; the table in runPhase says which voice stage, echo stage and global
// step runs on which cycle.
#include "snes/dsp.h"

#include <array>
#include <cstring>
#include <utility>

#include "snes/apu.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

// A rate r fires when (counter + rateOffsets[r]) % rateValues[r] == 0; rate 0 never fires.
static constexpr u16 rateValues[32] = {
    0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64,  48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1,
};
// Phase shifts per rate, added to the counter before the modulus. Rate 2, with period 1536 and
// offset 1040, therefore fires at counter 496, since 496 + 1040 = 1536.
static constexpr u16 rateOffsets[32] = {
    0,    0,    1040, 536, 0,   1040, 536, 0,    1040, 536, 0,   1040, 536, 0,    1040, 536,
    0,    1040, 536,  0,   1040, 536,  0,   1040, 536,  0,   1040, 536,  0,   1040, 536,  0,
};

// The console's Gaussian interpolation table (512 entries, non-decreasing).
static constexpr i16 gaussValues[512] = {
       0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
       1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    2,    2,    2,    2,    2,
       2,    2,    3,    3,    3,    3,    3,    4,    4,    4,    4,    4,    5,    5,    5,    5,
       6,    6,    6,    6,    7,    7,    7,    8,    8,    8,    9,    9,    9,   10,   10,   10,
      11,   11,   11,   12,   12,   13,   13,   14,   14,   15,   15,   15,   16,   16,   17,   17,
      18,   19,   19,   20,   20,   21,   21,   22,   23,   23,   24,   24,   25,   26,   27,   27,
      28,   29,   29,   30,   31,   32,   32,   33,   34,   35,   36,   36,   37,   38,   39,   40,
      41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51,   52,   53,   54,   55,   56,
      58,   59,   60,   61,   62,   64,   65,   66,   67,   69,   70,   71,   73,   74,   76,   77,
      78,   80,   81,   83,   84,   86,   87,   89,   90,   92,   94,   95,   97,   99,  100,  102,
     104,  106,  107,  109,  111,  113,  115,  117,  118,  120,  122,  124,  126,  128,  130,  132,
     134,  137,  139,  141,  143,  145,  147,  150,  152,  154,  156,  159,  161,  163,  166,  168,
     171,  173,  175,  178,  180,  183,  186,  188,  191,  193,  196,  199,  201,  204,  207,  210,
     212,  215,  218,  221,  224,  227,  230,  233,  236,  239,  242,  245,  248,  251,  254,  257,
     260,  263,  267,  270,  273,  276,  280,  283,  286,  290,  293,  297,  300,  304,  307,  311,
     314,  318,  321,  325,  328,  332,  336,  339,  343,  347,  351,  354,  358,  362,  366,  370,
     374,  378,  381,  385,  389,  393,  397,  401,  405,  410,  414,  418,  422,  426,  430,  434,
     439,  443,  447,  451,  456,  460,  464,  469,  473,  477,  482,  486,  491,  495,  499,  504,
     508,  513,  517,  522,  527,  531,  536,  540,  545,  550,  554,  559,  563,  568,  573,  577,
     582,  587,  592,  596,  601,  606,  611,  615,  620,  625,  630,  635,  640,  644,  649,  654,
     659,  664,  669,  674,  678,  683,  688,  693,  698,  703,  708,  713,  718,  723,  728,  732,
     737,  742,  747,  752,  757,  762,  767,  772,  777,  782,  787,  792,  797,  802,  806,  811,
     816,  821,  826,  831,  836,  841,  846,  851,  855,  860,  865,  870,  875,  880,  884,  889,
     894,  899,  904,  908,  913,  918,  923,  927,  932,  937,  941,  946,  951,  955,  960,  965,
     969,  974,  978,  983,  988,  992,  997, 1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

// The counter runs through 30720 values (2048 · 3 · 5, so every rate's period divides it).
static constexpr u16 kCounterRange = 30720;

enum : u8 {
  kMvolL = 0x0C, kMvolR = 0x1C, kEvolL = 0x2C, kEvolR = 0x3C, kKon = 0x4C, kKoff = 0x5C,
  kFlg = 0x6C, kEndx = 0x7C, kEfb = 0x0D, kPmon = 0x2D, kNon = 0x3D, kEon = 0x4D, kDir = 0x5D,
  kEsa = 0x6D, kEdl = 0x7D,
};
enum : u8 { kVolL = 0, kVolR = 1, kPitchL = 2, kPitchH = 3, kSrcn = 4, kAdsr1 = 5, kAdsr2 = 6,
            kGain = 7, kEnvx = 8, kOutx = 9 };
enum : u8 { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3 };

static constexpr int kNtscFrameSamples = 534;
static constexpr int kPalFrameSamples = 641;

static int clamp16(int v) {
  return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// x % d == 0 as one multiply: with c = 2^64 / d rounded up, x is a multiple of d
// exactly when x * c (mod 2^64) is below c (for 32-bit x).
static constexpr u64 divisibility(u16 d) {
  return d == 0 ? 0 : ~u64(0) / d + 1;
}
static constexpr std::array<u64, 32> rateDivisors = [] {
  std::array<u64, 32> c{};
  for (int r = 0; r < 32; r++) c[r] = divisibility(rateValues[r]);
  return c;
}();

static bool rateFires(const Dsp* dsp, int rate) {
  if (rate == 0) return false;
  const u64 c = rateDivisors[rate];
  return u64(u32(dsp->counter + rateOffsets[rate])) * c <= c - 1;
}

static u8 vreg(const Dsp* dsp, int v, int reg) {
  return dsp->regs[v << 4 | reg];
}

static u8 ramRead(const Dsp* dsp, u16 address) {
  return dsp->apu->ram[address];
}

// Low byte first; the cast on the second address makes a word at $FFFF take its high byte from
// $0000.
static u16 ramReadWord(const Dsp* dsp, u16 address) {
  return u16(ramRead(dsp, address) | ramRead(dsp, u16(address + 1)) << 8);
}

static void updateWatch(Dsp* dsp);

// The new record is zeroed but not yet in its reset state: a noise register of 0 would shift to 0
// forever, and dsp_reset supplies the seed. The Apu pointer is only borrowed, and dsp_free leaves
// it alone.
Dsp* dsp_init(Apu* apu) {
  Dsp* dsp = new Dsp();
  dsp->apu = apu;
  return dsp;
}

void dsp_free(Dsp* dsp) {
  delete dsp;
}

void dsp_reset(Dsp* dsp) {
  Apu* apu = dsp->apu;
  const bool reference = dsp->reference;
  // Value-initialising the whole record zeroes every voice, latch, echo
  // history and the sample ring in one go.
  *dsp = Dsp();
  dsp->apu = apu;
  dsp->reference = reference;
  dsp->regs[kEndx] = 0xFF;
  // Reset leaves FLG at $E0: voices held silent, output muted, echo writes off.
  dsp->regs[kFlg] = 0xE0;
  dsp->tEchoFlags = 0xE0;
  // The first sample after reset polls key-on and key-off.
  dsp->everyOther = false;
  dsp->noise = 0x4000;
  for (DspVoice& v : dsp->voice) v.blockPos = 1;
  dsp->clock = apu ? apu->cycles : 0;
  // The chip's sample boundary is arbitrary against the CPU's; this one starts
  // a sample's 32 cycles at the register latches of cycle 28, so its output
  // (cycle 27) is the last of every 32 cycles since reset.
  dsp->phase = 28;
  updateWatch(dsp);
}

u8 dsp_read(Dsp* dsp, u8 address) {
  // Returns the raw byte last stored. For the envelope, output and end-flag registers that is what
  // runVoice and decodeBrr put there; the mask folds $80-$FF onto $00-$7F.
  return dsp->regs[address & 0x7F];
}

void dsp_write(Dsp* dsp, u8 address, u8 value) {
  if (address >= 0x80) return;  // the register file is 128 bytes; $80-$FF are read-only mirrors
  dsp->regs[address] = value;
  // KON is latched here and polled every other sample; ENDX clears on any
  // write, its pending update from a voice stage too.
  if (address == kKon) dsp->newKon = value;
  if (address == kEndx) dsp->regs[kEndx] = dsp->endxBuf = 0;
  updateWatch(dsp);
}

// The echo writes land in the buffer at ESA as latched or as written, within
// the longer of the current length and the one EDL asks for; only while FLG
// bit 5 is clear, as latched or as written.
static void updateWatch(Dsp* dsp) {
  dsp->watchBase[0] = u16(dsp->tEsa * 256);
  dsp->watchBase[1] = u16(dsp->regs[kEsa] * 256);
  if ((dsp->regs[kFlg] & dsp->tEchoFlags & 0x20) != 0) {
    dsp->watchSpan = 0;
    return;
  }
  const int edl = (dsp->regs[kEdl] & 15) * 2048;
  dsp->watchSpan = u16((edl > dsp->echoLength ? edl : dsp->echoLength) + 4);
}

// Envelope step of V3c: ADSR1 was latched at V2, ADSR2 or GAIN is read now.
static void runEnvelope(Dsp* dsp, DspVoice& v, int index) {
  int env = v.env;
  if (v.envPhase == kRelease) {
    env -= 8;
    v.env = u16(env < 0 ? 0 : env);
    return;
  }
  int rate;
  int data = vreg(dsp, index, kAdsr2);
  if (dsp->tAdsr1 & 0x80) {
    if (v.envPhase >= kDecay) {
      env = env - 1 - ((env - 1) >> 8);
      rate = data & 31;
      if (v.envPhase == kDecay) rate = ((dsp->tAdsr1 >> 3) & 0x0E) + 0x10;
    } else {
      rate = (dsp->tAdsr1 & 0x0F) * 2 + 1;
      env += rate < 31 ? 0x20 : 0x400;
    }
  } else {
    data = vreg(dsp, index, kGain);
    const int mode = data >> 5;
    if (mode < 4) {
      // Direct gain: the level is set at once, every sample.
      env = data * 16;
      rate = 31;
    } else {
      rate = data & 31;
      if (mode == 4) {
        env -= 0x20;
      } else if (mode == 5) {
        env = env - 1 - ((env - 1) >> 8);
      } else {
        env += 0x20;
        // Bent line: slower above 3/4, judged on the unclamped previous value.
        if (mode == 7 && v.envRaw >= 0x600) env += 8 - 0x20;
      }
    }
  }
  // Sustain level: the top three bits of ADSR2, or of GAIN in gain mode.
  if ((env >> 8) == (data >> 5) && v.envPhase == kDecay) v.envPhase = kSustain;
  v.envRaw = u16(env);
  if (env < 0 || env > 0x7FF) {
    env = env < 0 ? 0 : 0x7FF;
    if (v.envPhase == kAttack) v.envPhase = kDecay;
  }
  // Only the level waits for the rate; the phase changes above happen every sample.
  if (rateFires(dsp, rate)) v.env = u16(env);
}

// Decodes the next four samples of the current BRR block: the first byte was
// read at V3b, the second is read now; shift and filter come from the header
// latched at V3b.
static void decodeBrr(Dsp* dsp, DspVoice& v) {
  const int header = dsp->tBrrHeader;
  const int shift = header >> 4;
  const int filter = (header >> 2) & 3;
  const int oldPos = v.decodedPos == 0 ? 12 : v.decodedPos;
  int old = v.decoded[oldPos - 1] >> 1;
  int older = v.decoded[oldPos - 2] >> 1;
  const u8 b0 = dsp->tBrrByte;
  const u8 b1 = ramRead(dsp, u16(v.blockAddr + v.blockPos + 1));
  const int nibbles[4] = {b0 >> 4, b0 & 15, b1 >> 4, b1 & 15};
  for (int k = 0; k < 4; k++) {
    const int n = nibbles[k] >= 8 ? nibbles[k] - 16 : nibbles[k];
    int x = shift <= 12 ? (n * (1 << shift)) >> 1 : (n >> 3) * 4096;
    switch (filter) {
      case 1: x += old + ((-old) >> 4); break;
      case 2: x += 2 * old + ((-3 * old) >> 5) - older + (older >> 4); break;
      case 3: x += 2 * old + ((-13 * old) >> 6) - older + ((3 * older) >> 4); break;
      default: break;
    }
    // Samples are 15-bit on the chip: doubling the clamped value wraps in 16 bits.
    const i16 stored = i16(u16(clamp16(x) * 2));
    v.decoded[v.decodedPos + k] = stored;
    older = old;
    old = stored >> 1;
  }
  v.decodedPos = u8(v.decodedPos + 4 == 12 ? 0 : v.decodedPos + 4);
}

// decodedPos is the slot to be overwritten next, hence the oldest sample, and the counter's upper
// bits step forward from it. The next eight bits choose one of 256 sets of four weights; at g = 0
// they are 370, 1305, 374 and 0, close to the 2048 that the shift by 11 divides out.
static int interpolate(const DspVoice& v) {
  const int i = v.decodedPos + (v.pitchCounter >> 12);
  const int g = (v.pitchCounter >> 4) & 255;
  const int d0 = v.decoded[i % 12];
  const int d1 = v.decoded[(i + 1) % 12];
  const int d2 = v.decoded[(i + 2) % 12];
  const int d3 = v.decoded[(i + 3) % 12];
  int t = i16((d0 * gaussValues[255 - g]) >> 11);
  // The first three terms wrap at 16 bits and only the last addition saturates; clamping earlier
  // would alter loud samples.
  t = i16(t + i16((d1 * gaussValues[511 - g]) >> 11));
  t = i16(t + i16((d2 * gaussValues[256 + g]) >> 11));
  const int s = clamp16(t + ((d3 * gaussValues[g]) >> 11));
  return s & ~1;
}

static void voiceOutput(Dsp* dsp, int index, int ch) {
  const int amp = (dsp->tOutput * i8(vreg(dsp, index, kVolL + ch))) >> 7;
  dsp->tMainOut[ch] = clamp16(dsp->tMainOut[ch] + amp);
  if (dsp->tEon >> index & 1) dsp->tEchoOut[ch] = clamp16(dsp->tEchoOut[ch] + amp);
}

// ---- Voice stages -------------------------------------------------------
// V1: the directory address of the voice whose V2 comes next, from the SRCN
// read at the previous V1; then this voice's SRCN is read.
static void v1(Dsp* dsp, int index) {
  dsp->tDirAddr = u16(dsp->tDir * 256 + dsp->tSrcn * 4);
  dsp->tSrcn = vreg(dsp, index, kSrcn);
}

// V2: the directory entry (start address during key-on, else the loop
// address), ADSR1 and the pitch's low byte.
static void v2(Dsp* dsp, int index) {
  const DspVoice& v = dsp->voice[index];
  dsp->tBrrNextAddr = ramReadWord(dsp, u16(dsp->tDirAddr + (v.startDelay ? 0 : 2)));
  dsp->tAdsr1 = vreg(dsp, index, kAdsr1);
  dsp->tPitch = vreg(dsp, index, kPitchL);
}

static void v3a(Dsp* dsp, int index) {
  dsp->tPitch = u16(dsp->tPitch + ((vreg(dsp, index, kPitchH) & 0x3F) << 8));
}

// V3b: the block's header and the first byte of the next four samples.
static void v3b(Dsp* dsp, int index) {
  const DspVoice& v = dsp->voice[index];
  dsp->tBrrByte = ramRead(dsp, u16(v.blockAddr + v.blockPos));
  dsp->tBrrHeader = ramRead(dsp, v.blockAddr);
}

// V3c: pitch modulation, key-on start, the voice's output, silencing, the
// key-on/key-off poll and the envelope for the next sample.
static void v3c(Dsp* dsp, int index) {
  DspVoice& v = dsp->voice[index];
  const int bit = 1 << index;
  // Pitch modulation by the previous voice's output (voice 0 has none: tPmon drops bit 0).
  if (dsp->tPmon & bit) dsp->tPitch = u16(dsp->tPitch + (((dsp->tOutput >> 5) * dsp->tPitch) >> 10));
  if (v.startDelay) {
    if (v.startDelay == 5) {
      v.blockAddr = dsp->tBrrNextAddr;
      v.blockPos = 1;
      v.decodedPos = 0;
      dsp->tBrrHeader = 0;  // this sample ignores the header
    }
    // No envelope during key-on; the hidden level restarts from 0 too.
    v.env = 0;
    v.envRaw = 0;
    // Decoding runs on the three samples before playback starts, filling the ring.
    v.pitchCounter = 0;
    if (--v.startDelay & 3) v.pitchCounter = 0x4000;
    dsp->tPitch = 0;  // no pitch is added during key-on
  }
  int output = 0;
  // A silent envelope gives 0 whatever the source; the fast path skips the source.
  if (v.env != 0 || dsp->reference) {
    output = (dsp->tNon & bit) ? i16(u16(dsp->noise * 2)) : interpolate(v);
  }
  dsp->tOutput = i16(((output * v.env) >> 11) & ~1);
  v.out = dsp->tOutput;
  v.envxOut = u8(v.env >> 4);
  // Soft reset, or a block that ends without looping, silences at once.
  if ((dsp->regs[kFlg] & 0x80) || (dsp->tBrrHeader & 3) == 1) {
    v.envPhase = kRelease;
    v.env = 0;
  }
  if (dsp->everyOther) {
    if (dsp->tKoff & bit) v.envPhase = kRelease;
    if (dsp->kon & bit) {
      v.startDelay = 5;
      v.envPhase = kAttack;
    }
  }
  if (!v.startDelay) runEnvelope(dsp, v, index);
}

static void v3(Dsp* dsp, int index) {
  v3a(dsp, index);
  v3b(dsp, index);
  v3c(dsp, index);
}

// V4: BRR decode when the position has passed the four decoded samples,
// the pitch step, and the left output.
static void v4(Dsp* dsp, int index) {
  DspVoice& v = dsp->voice[index];
  dsp->tLooped = 0;
  if (v.pitchCounter >= 0x4000) {
    decodeBrr(dsp, v);
    v.blockPos = u8(v.blockPos + 2);
    if (v.blockPos >= 9) {
      // The end flag of the header latched at V3b sends the voice to the loop address.
      v.blockAddr = u16(v.blockAddr + 9);
      if (dsp->tBrrHeader & 1) {
        v.blockAddr = dsp->tBrrNextAddr;
        dsp->tLooped = u8(1 << index);
      }
      v.blockPos = 1;
    }
  }
  const int counter = (v.pitchCounter & 0x3FFF) + dsp->tPitch;
  // Pitch modulation can push past the ring; the position stops at $7FFF.
  v.pitchCounter = u16(counter > 0x7FFF ? 0x7FFF : counter);
  voiceOutput(dsp, index, 0);
}

// V5: the right output and the ENDX update, written back at V7.
static void v5(Dsp* dsp, int index) {
  voiceOutput(dsp, index, 1);
  int endx = dsp->regs[kEndx] | dsp->tLooped;
  if (dsp->voice[index].startDelay == 5) endx &= ~(1 << index);
  dsp->endxBuf = u8(endx);
}

static void v6(Dsp* dsp, int) {
  dsp->outxBuf = u8(dsp->tOutput >> 8);
}

static void v7(Dsp* dsp, int index) {
  dsp->regs[kEndx] = dsp->endxBuf;
  dsp->envxBuf = dsp->voice[index].envxOut;
}

static void v8(Dsp* dsp, int index) {
  dsp->regs[index << 4 | kOutx] = dsp->outxBuf;
}

static void v9(Dsp* dsp, int index) {
  dsp->regs[index << 4 | kEnvx] = dsp->envxBuf;
}

// ---- Echo stages --------------------------------------------------------
// fir[0] weighs the oldest sample of the history, fir[7] the newest.
static int firTap(const Dsp* dsp, int tap, int ch) {
  return (dsp->echoHist[(dsp->echoHistPos + tap + 1) & 7][ch] * i8(dsp->regs[tap << 4 | 0x0F])) >> 6;
}

static void echoRead(Dsp* dsp, int ch) {
  dsp->echoHist[dsp->echoHistPos][ch] = i16(ramReadWord(dsp, u16(dsp->tEchoPtr + ch * 2))) >> 1;
}

static int echoOutput(const Dsp* dsp, int ch) {
  const int main = i16((dsp->tMainOut[ch] * i8(dsp->regs[kMvolL + ch * 0x10])) >> 7);
  const int echo = i16((dsp->tEchoIn[ch] * i8(dsp->regs[kEvolL + ch * 0x10])) >> 7);
  return clamp16(main + echo);
}

static void echoWrite(Dsp* dsp, int ch) {
  if (!(dsp->tEchoFlags & 0x20) && apu_ramWritable(dsp->apu)) {
    const u16 a = u16(dsp->tEchoPtr + ch * 2);
    dsp->apu->ram[a] = u8(dsp->tEchoOut[ch]);
    dsp->apu->ram[u16(a + 1)] = u8(dsp->tEchoOut[ch] >> 8);
  }
  dsp->tEchoOut[ch] = 0;
}

static void echo22(Dsp* dsp) {
  dsp->echoHistPos = (dsp->echoHistPos + 1) & 7;
  dsp->tEchoPtr = u16(dsp->tEsa * 256 + dsp->echoOffset);
  echoRead(dsp, 0);
  dsp->tEchoIn[0] = firTap(dsp, 0, 0);
  dsp->tEchoIn[1] = firTap(dsp, 0, 1);
}

static void echo23(Dsp* dsp) {
  dsp->tEchoIn[0] += firTap(dsp, 1, 0) + firTap(dsp, 2, 0);
  dsp->tEchoIn[1] += firTap(dsp, 1, 1) + firTap(dsp, 2, 1);
  echoRead(dsp, 1);
}

static void echo24(Dsp* dsp) {
  for (int ch = 0; ch < 2; ch++)
    dsp->tEchoIn[ch] += firTap(dsp, 3, ch) + firTap(dsp, 4, ch) + firTap(dsp, 5, ch);
}

static void echo25(Dsp* dsp) {
  for (int ch = 0; ch < 2; ch++) {
    // The sum wraps in 16 bits before the last tap; only the final sum is clamped.
    int s = i16(dsp->tEchoIn[ch] + firTap(dsp, 6, ch));
    s += i16(firTap(dsp, 7, ch));
    dsp->tEchoIn[ch] = clamp16(s) & ~1;
  }
}

static void echo26(Dsp* dsp) {
  // The left output is made now and held for the next cycle.
  dsp->tMainOut[0] = echoOutput(dsp, 0);
  for (int ch = 0; ch < 2; ch++) {
    const int fb = dsp->tEchoOut[ch] + i16((dsp->tEchoIn[ch] * i8(dsp->regs[kEfb])) >> 7);
    dsp->tEchoOut[ch] = clamp16(fb) & ~1;
  }
}

static void echo27(Dsp* dsp) {
  int l = dsp->tMainOut[0];
  int r = echoOutput(dsp, 1);
  dsp->tMainOut[0] = dsp->tMainOut[1] = 0;
  if (dsp->regs[kFlg] & 0x40) l = r = 0;
  i16* slot = dsp->sampleRing[dsp->sampleWrite & 1023];
  slot[0] = i16(l);
  slot[1] = i16(r);
  dsp->sampleWrite = u16(dsp->sampleWrite + 1);
}

static void echo28(Dsp* dsp) {
  dsp->tEchoFlags = dsp->regs[kFlg];
}

static void echo29(Dsp* dsp) {
  // ESA is latched after the pointer of this sample was made: it applies from the next one.
  dsp->tEsa = dsp->regs[kEsa];
  // EDL is taken only when the position returns to the start of the buffer.
  if (dsp->echoOffset == 0) dsp->echoLength = u16((dsp->regs[kEdl] & 15) * 0x800);
  dsp->echoOffset = u16(dsp->echoOffset + 4);
  if (dsp->echoOffset >= dsp->echoLength) dsp->echoOffset = 0;
  echoWrite(dsp, 0);
  dsp->tEchoFlags = dsp->regs[kFlg];
}

static void echo30(Dsp* dsp) {
  echoWrite(dsp, 1);
}

// ---- Global steps -------------------------------------------------------
static void misc27(Dsp* dsp) {
  dsp->tPmon = dsp->regs[kPmon] & 0xFE;  // voice 0 has no previous voice
}

static void misc28(Dsp* dsp) {
  dsp->tNon = dsp->regs[kNon];
  dsp->tEon = dsp->regs[kEon];
  dsp->tDir = dsp->regs[kDir];
}

static void misc29(Dsp* dsp) {
  dsp->everyOther = !dsp->everyOther;
  // The voices started by the last poll drop out of the pending key-on.
  if (dsp->everyOther) dsp->newKon &= u8(~dsp->kon);
}

static void misc30(Dsp* dsp) {
  if (dsp->everyOther) {
    dsp->kon = dsp->newKon;
    dsp->tKoff = dsp->regs[kKoff];
  }
  dsp->counter = dsp->counter == 0 ? kCounterRange - 1 : u16(dsp->counter - 1);
  // Noise steps at the FLG rate, read now.
  if (rateFires(dsp, dsp->regs[kFlg] & 31)) {
    const int n = dsp->noise;
    dsp->noise = i16((((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3FFF));
  }
}

// The published per-cycle schedule. Voice v's stages V1 .. V9 run on cycles
// spread over two samples (voice 0: V1 17, V2 21, V3 22/25/30, V4 31, then
// V5 .. V9 on cycles 0-4 of the next sample; voice n > 0 three cycles later
// per voice from V2 on), the echo stages on cycles 22-30 and the global steps
// on 27-30. Within a cycle the order matters where one stage hands a latch to
// another (the output of V3 is read by V6 of the voice before, first).
template <int P>
static inline void runPhaseT(Dsp* d) {
  if constexpr (P == 0) { v5(d, 0); v2(d, 1); }
  else if constexpr (P == 1) { v6(d, 0); v3(d, 1); }
  else if constexpr (P >= 2 && P <= 16 && P % 3 == 2) {
    constexpr int v = (P - 2) / 3;
    v7(d, v); v4(d, v + 1); v1(d, v + 3);
  } else if constexpr (P >= 3 && P <= 18 && P % 3 == 0) {
    constexpr int v = (P - 3) / 3;
    v8(d, v); v5(d, v + 1); v2(d, v + 2);
  } else if constexpr (P >= 4 && P <= 19 && P % 3 == 1) {
    constexpr int v = (P - 4) / 3;
    v9(d, v); v6(d, v + 1); v3(d, v + 2);
  } else if constexpr (P == 17) { v1(d, 0); v7(d, 5); v4(d, 6); }
  else if constexpr (P == 20) { v1(d, 1); v7(d, 6); v4(d, 7); }
  else if constexpr (P == 21) { v8(d, 6); v5(d, 7); v2(d, 0); }
  else if constexpr (P == 22) { v3a(d, 0); v9(d, 6); v6(d, 7); echo22(d); }
  else if constexpr (P == 23) { v7(d, 7); echo23(d); }
  else if constexpr (P == 24) { v8(d, 7); echo24(d); }
  else if constexpr (P == 25) { v3b(d, 0); v9(d, 7); echo25(d); }
  else if constexpr (P == 26) { echo26(d); }
  else if constexpr (P == 27) { misc27(d); echo27(d); }
  else if constexpr (P == 28) { misc28(d); echo28(d); }
  else if constexpr (P == 29) { misc29(d); echo29(d); }
  else if constexpr (P == 30) { misc30(d); v3c(d, 0); echo30(d); }
  else if constexpr (P == 31) { v4(d, 0); v1(d, 2); }
}

static void runPhase(Dsp* d, int phase) {
  switch (phase) {
#define VH_DSP_PHASE(n) case n: runPhaseT<n>(d); break;
    VH_DSP_PHASE(0) VH_DSP_PHASE(1) VH_DSP_PHASE(2) VH_DSP_PHASE(3) VH_DSP_PHASE(4)
    VH_DSP_PHASE(5) VH_DSP_PHASE(6) VH_DSP_PHASE(7) VH_DSP_PHASE(8) VH_DSP_PHASE(9)
    VH_DSP_PHASE(10) VH_DSP_PHASE(11) VH_DSP_PHASE(12) VH_DSP_PHASE(13) VH_DSP_PHASE(14)
    VH_DSP_PHASE(15) VH_DSP_PHASE(16) VH_DSP_PHASE(17) VH_DSP_PHASE(18) VH_DSP_PHASE(19)
    VH_DSP_PHASE(20) VH_DSP_PHASE(21) VH_DSP_PHASE(22) VH_DSP_PHASE(23) VH_DSP_PHASE(24)
    VH_DSP_PHASE(25) VH_DSP_PHASE(26) VH_DSP_PHASE(27) VH_DSP_PHASE(28) VH_DSP_PHASE(29)
    VH_DSP_PHASE(30) VH_DSP_PHASE(31)
#undef VH_DSP_PHASE
    default: break;
  }
}

// All 32 cycles of a sample in a row, from cycle 0: the same stages in the
// same order as 32 single cycles, without the per-cycle dispatch.
template <int... P>
static void runWholeSample(Dsp* d, std::integer_sequence<int, P...>) {
  (runPhaseT<P>(d), ...);
}

void dsp_cycle(Dsp* dsp) {
  runPhase(dsp, dsp->phase);
  dsp->phase = (dsp->phase + 1) & 31;
  dsp->clock++;
}

void dsp_catchUp(Dsp* dsp, u32 cycles) {
  u32 left = cycles - dsp->clock;
  if (left == 0 || left > 0x80000000u) return;  // level, or ahead (never in normal running)
  while (left != 0) {
    if (dsp->phase == 0 && left >= 32 && !dsp->reference) {
      runWholeSample(dsp, std::make_integer_sequence<int, 32>{});
      dsp->clock += 32;
      left -= 32;
      continue;
    }
    dsp_cycle(dsp);
    left--;
  }
  updateWatch(dsp);
}

void dsp_runSample(Dsp* dsp) {
  dsp_catchUp(dsp, dsp->clock + 32);
}

// Stretches or shrinks the newest frame's worth of samples to count pairs by picking slots,
// without blending. An NTSC frame read with count 267 has step 2 and takes every second slot.
void dsp_getSamples(Dsp* dsp, i16* out, int count) {
  if (out == nullptr || count <= 0) return;
  const bool pal = dsp->apu && dsp->apu->machine && dsp->apu->machine->palTiming;
  const int frame = pal ? kPalFrameSamples : kNtscFrameSamples;
  double x = float(dsp->sampleWrite) - float(frame);
  const float step = float(frame) / float(count);
  for (int i = 0; i < count; i++) {
    // x is negative while sampleWrite is less than a frame; the mask still finds the slot, as -534
    // & 1023 = 490.
    const i16* slot = dsp->sampleRing[int(x) & 1023];
    out[i * 2] = slot[0];
    out[i * 2 + 1] = slot[1];
    x += step;
  }
}

void dsp_handleState(Dsp* dsp, StateHandler* sh) {
  sh_handleBools(sh, &dsp->everyOther, nullptr);
  sh_handleBytes(sh, &dsp->phase, &dsp->newKon, &dsp->kon, &dsp->tKoff, &dsp->tPmon, &dsp->tNon,
                 &dsp->tEon, &dsp->tDir, &dsp->tSrcn, &dsp->tEsa, &dsp->tEchoFlags, &dsp->tAdsr1,
                 &dsp->tBrrHeader, &dsp->tBrrByte, &dsp->tLooped, &dsp->endxBuf, &dsp->envxBuf,
                 &dsp->outxBuf, &dsp->echoHistPos, nullptr);
  sh_handleWords(sh, &dsp->counter, &dsp->tDirAddr, &dsp->tBrrNextAddr, &dsp->tPitch,
                 &dsp->tEchoPtr, &dsp->echoOffset, &dsp->echoLength, nullptr);
  sh_handleWordsS(sh, &dsp->noise, &dsp->tOutput, nullptr);
  sh_handleInts(sh, &dsp->clock, nullptr);
  for (i32& w : dsp->tMainOut) sh_handleIntsS(sh, &w, nullptr);
  for (i32& w : dsp->tEchoOut) sh_handleIntsS(sh, &w, nullptr);
  for (i32& w : dsp->tEchoIn) sh_handleIntsS(sh, &w, nullptr);
  for (auto& h : dsp->echoHist) sh_handleWordsS(sh, &h[0], &h[1], nullptr);
  for (DspVoice& v : dsp->voice) {
    sh_handleBytes(sh, &v.decodedPos, &v.blockPos, &v.startDelay, &v.envPhase, &v.envxOut,
                   nullptr);
    sh_handleWords(sh, &v.pitchCounter, &v.blockAddr, &v.env, &v.envRaw, nullptr);
    for (i16& d : v.decoded) sh_handleWordsS(sh, &d, nullptr);
    sh_handleWordsS(sh, &v.out, nullptr);
  }
  sh_handleByteArray(sh, dsp->regs, 128);
  updateWatch(dsp);
}

const char* dsp_checkState(const Dsp* dsp) {
  if (dsp->phase > 31) return "S-DSP cycle";
  if (dsp->echoHistPos > 7) return "S-DSP echo filter position";
  if (dsp->counter >= kCounterRange) return "S-DSP rate counter";
  for (const DspVoice& v : dsp->voice) {
    // Four samples are decoded at decodedPos, and the two before it are read.
    if (v.decodedPos != 0 && v.decodedPos != 4 && v.decodedPos != 8) return "S-DSP decode position";
    if (v.blockPos > 7 || !(v.blockPos & 1)) return "S-DSP block position";
    if (v.envPhase > 3) return "S-DSP envelope phase";
    if (v.env > 2047) return "S-DSP envelope level";
    if (v.startDelay > 5) return "S-DSP key-on delay";
  }
  return nullptr;
}
