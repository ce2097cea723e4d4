// S-DSP sound generator: one stereo sample per call of dsp_cycle.
#include "snes/dsp.h"

#include <cstring>

#include "snes/apu.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

// A rate r fires when (rateCounter + rateOffsets[r]) % rateValues[r] == 0; rate 0 never fires.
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

// One bit per voice, set by decodeBrr when a block with the end flag is used up and cleared when
// that voice restarts.
static constexpr int kEndx = 0x7C;
static constexpr int kNtscFrameSamples = 534;
static constexpr int kPalFrameSamples = 641;

static int clamp16(int v) {
  return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// Rate 0 has to leave early because its table entry is 0 and would be a zero divisor. Rate 31 has
// period 1, so it fires on every call.
static bool rateFires(const Dsp* dsp, int rate) {
  if (rate == 0) return false;
  return (dsp->rateCounter + rateOffsets[rate]) % rateValues[rate] == 0;
}

static u8 ramRead(const Dsp* dsp, u16 address) {
  return dsp->apu->ram[address];
}

// Low byte first; the cast on the second address makes a word at $FFFF take its high byte from
// $0000.
static u16 ramReadWord(const Dsp* dsp, u16 address) {
  return u16(ramRead(dsp, address) | ramRead(dsp, u16(address + 1)) << 8);
}

static void ramWriteWord(Dsp* dsp, u16 address, u16 value) {
  dsp->apu->ram[address] = u8(value);
  dsp->apu->ram[u16(address + 1)] = u8(value >> 8);
}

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
  // The assignment below wipes the back pointer too, so it is saved here and put back afterwards.
  Apu* apu = dsp->apu;
  // Value-initialising the whole record zeroes every voice, volume, echo
  // parameter, FIR history and the sample ring in one go.
  *dsp = Dsp();
  dsp->apu = apu;
  dsp->regs[kEndx] = 0xFF;
  dsp->evenCycle = true;
  dsp->muted = true;
  dsp->softReset = true;
  dsp->echoWrites = false;
  // A nonzero seed is required: the feedback bit is the XOR of two register bits, so an all-zero
  // register could never leave zero.
  dsp->noise = 0x4000;
}

u8 dsp_read(Dsp* dsp, u8 address) {
  // Returns the raw byte last stored. For the envelope, output and end-flag registers that is what
  // runVoice and decodeBrr put there; the mask folds $80-$FF onto $00-$7F.
  return dsp->regs[address & 0x7F];
}

// Keeps the raw byte for dsp_read and also unpacks it into the fields the mixer uses, so a change
// made to regs alone would not reach the sound.
void dsp_write(Dsp* dsp, u8 address, u8 value) {
  if (address >= 0x80) return;  // the register file is 128 bytes; $80-$FF are read-only mirrors
  dsp->regs[address] = value;
  // The high nibble is 0-7 after the range check, so it works both as a voice number and as a FIR
  // tap number.
  const int x = address >> 4;
  DspVoice& v = dsp->voice[x];
  switch (address & 0x0F) {
    case 0x0: v.volL = i8(value); return;
    case 0x1: v.volR = i8(value); return;
    // Each half of the pitch is replaced separately and the other half kept. A pitch of $1000
    // moves one decoded sample per cycle, because interpolate takes whole samples from counter bit
    // 12 upwards.
    case 0x2: v.pitch = u16((v.pitch & 0x3F00) | value); return;
    case 0x3: v.pitch = u16((v.pitch & 0x00FF) | (value & 0x3F) << 8); return;
    case 0x4: v.srcn = value; return;
    case 0x5:
      // Attack gives odd rates 1-31 and decay even rates 16-30. For example $8F means attack 31,
      // decay 16 and, with bit 7 set, ADSR instead of GAIN.
      v.attackRate = u8((value & 15) * 2 + 1);
      v.decayRate = u8(((value >> 4) & 7) * 2 + 16);
      v.useGain = !(value & 0x80);
      return;
    case 0x6:
      v.sustainRate = value & 31;
      v.sustainLevel = value >> 5;
      return;
    case 0x7:
      // The byte is unpacked for both readings at once and updateEnvelope picks one by directGain.
      // $7F is a direct level of 127 * 16 = 2032, while $C5 is mode 2 at rate 5.
      v.directGain = !(value & 0x80);
      v.gainMode = (value >> 5) & 3;
      v.gainRate = value & 31;
      v.gainValue = u16((value & 0x7F) * 16);
      v.gainSustainLevel = (value >> 5) & 7;
      return;
    case 0xF: dsp->fir[x] = i8(value); return;
    default: break;
  }
  switch (address) {
    case 0x0C: dsp->masterVolL = i8(value); break;
    case 0x1C: dsp->masterVolR = i8(value); break;
    case 0x2C: dsp->echoVolL = i8(value); break;
    case 0x3C: dsp->echoVolR = i8(value); break;
    case 0x0D: dsp->feedback = i8(value); break;
    case 0x2D: for (int i = 0; i < 8; i++) dsp->voice[i].pitchMod = value >> i & 1; break;
    case 0x3D: for (int i = 0; i < 8; i++) dsp->voice[i].noiseOn = value >> i & 1; break;
    // Only a request: runVoice takes it on the next even cycle and clears it, so writing a 0 bit
    // before then cancels the start.
    case 0x4C: for (int i = 0; i < 8; i++) dsp->voice[i].keyOn = value >> i & 1; break;
    // Unlike key-on this flag stays set until rewritten, and it forces release again on every even
    // cycle.
    case 0x5C: for (int i = 0; i < 8; i++) dsp->voice[i].keyOff = value >> i & 1; break;
    case 0x4D: for (int i = 0; i < 8; i++) dsp->voice[i].echoOn = value >> i & 1; break;
    case 0x5D: dsp->dirPage = u16(value << 8); break;
    case 0x6C:
      dsp->softReset = value & 0x80;
      dsp->muted = value & 0x40;
      // The bit disables echo writes, hence the inversion.
      dsp->echoWrites = !(value & 0x20);
      dsp->noiseRate = value & 31;
      break;
    case 0x6D: dsp->echoBase = u16(value << 8); break;
    // Counted in four-byte stereo samples, so a value of 2 gives 1024 samples or 4096 bytes.
    // dsp_cycle picks it up only when the echo position is back at 0.
    case 0x7D: dsp->echoDelay = u16((value & 15) * 512); break;
    // Any value written clears the end flags of all voices, overriding the byte stored above.
    case kEndx: dsp->regs[kEndx] = 0; break;
    default: break;
  }
}

// Computes a candidate level on every call but commits it to env only when the rate fires. Phase
// changes and envRaw do not wait for the rate.
static void updateEnvelope(Dsp* dsp, DspVoice& v) {
  const int e = v.env;
  // Release ignores ADSR, GAIN and the rate tables: it drops 8 per call, so a full level of 2047
  // reaches 0 in 256 calls.
  if (v.envPhase == 3) {
    v.envRaw = u16(e - 8);
    v.env = u16(e - 8 < 0 ? 0 : e - 8);
    return;
  }
  int n = 0;
  int rate = 0;
  if (!v.useGain) {
    switch (v.envPhase) {
      case 0:
        rate = v.attackRate;
        // At rate 31 two steps finish the attack: 0 to 1024, then 2048, which is clamped to 2047
        // below and switches to decay.
        n = e + (rate == 31 ? 1024 : 32);
        break;
      case 1:
        rate = v.decayRate;
        // Exponential fall whose step shrinks with the level: 2047 loses 7 + 1 = 8, 256 loses 1.
        // At 0 the shift yields -1, which cancels the final -1, so the level rests at 0.
        n = e - ((e - 1) >> 8) - 1;
        // The level is compared by its top three bits: sustain level 3 is reached once n drops to
        // 1023 or less.
        if (n >> 8 == v.sustainLevel) v.envPhase = 2;
        break;
      default:
        rate = v.sustainRate;
        n = e - ((e - 1) >> 8) - 1;
        break;
    }
  } else {
    if (v.directGain) {
      // Rate 31 fires on every call, so a direct level takes effect at once.
      rate = 31;
      n = v.gainValue;
    } else {
      rate = v.gainRate;
      switch (v.gainMode) {
        case 0: n = e - 32; break;
        case 1: n = e - ((e - 1) >> 8) - 1; break;
        case 2: n = e + 32; break;
        // The slope bends at $600, judged by the unclamped level from the previous call.
        default: n = e + (v.envRaw < 0x600 ? 32 : 8); break;
      }
    }
    // Under GAIN the decay target comes from the top bits of the GAIN byte, not from the ADSR
    // sustain level.
    if (v.envPhase == 1 && n >> 8 == v.gainSustainLevel) v.envPhase = 2;
  }
  // Stored before clamping. A negative n wraps to a large unsigned value, so the bent-line test
  // above then picks the step of 8.
  v.envRaw = u16(n);
  if (n < 0 || n > 2047) {
    n = n < 0 ? 0 : 2047;
    // Leaving the range in either direction ends the attack, including a falling GAIN that goes
    // below 0.
    if (v.envPhase == 0) v.envPhase = 1;
  }
  if (rateFires(dsp, rate)) v.env = u16(n);
}

// Decodes the next four samples of the current BRR block into the decoded ring.
static void decodeBrr(Dsp* dsp, int index, u16 nextBlock) {
  DspVoice& v = dsp->voice[index];
  const int shift = v.header >> 4;
  const int filter = (v.header >> 2) & 3;
  // The filters need the two samples before the write position; at position 0 those sit at the end
  // of the ring, in slots 11 and 10. The shift by one undoes the stored doubling.
  const int oldPos = v.decodedPos == 0 ? 12 : v.decodedPos;
  int old = v.decoded[oldPos - 1] >> 1;
  int older = v.decoded[oldPos - 2] >> 1;
  const u8 b0 = ramRead(dsp, u16(v.blockAddr + v.blockPos));
  const u8 b1 = ramRead(dsp, u16(v.blockAddr + v.blockPos + 1));
  const int nibbles[4] = {b0 >> 4, b0 & 15, b1 >> 4, b1 & 15};
  for (int k = 0; k < 4; k++) {
    const int n = nibbles[k] >= 8 ? nibbles[k] - 16 : nibbles[k];
    // Shifts 13-15 keep only the nibble's sign, giving 0 or -4096. Normally nibble 7 with shift 12
    // gives 28672 >> 1 = 14336.
    int x = shift <= 12 ? (n * (1 << shift)) >> 1 : (n >> 3) * 4096;
    switch (filter) {
      // Fixed-point predictors: filter 1 adds 15/16 of the previous sample (160 gives 160 - 10 =
      // 150), filter 2 about 61/32 old - 15/16 older, filter 3 about 115/64 old - 13/16 older. The
      // separate shifts fix the rounding, so the terms must not be merged.
      case 1: x += old + ((-old) >> 4); break;
      case 2: x += 2 * old + ((-3 * old) >> 5) - older + (older >> 4); break;
      case 3: x += 2 * old + ((-13 * old) >> 6) - older + ((3 * older) >> 4); break;
      default: break;
    }
    // Samples are 15-bit on the chip: doubling the clamped value wraps in 16 bits.
    const i16 stored = i16(u16(clamp16(x) * 2));
    v.decoded[v.decodedPos + k] = stored;
    // The next nibble predicts from the wrapped value as stored, not from x, so a wrap carries on
    // into later samples.
    older = old;
    old = stored >> 1;
  }
  v.decodedPos = u8(v.decodedPos + 4 == 12 ? 0 : v.decodedPos + 4);
  if (v.blockPos < 7) {
    v.blockPos = u8(v.blockPos + 2);
  } else {
    // Bytes 7 and 8 were the last of the nine-byte block. With the end flag, play goes on at the
    // address runVoice fetched; otherwise at the block that follows in RAM.
    v.blockPos = 1;
    if (v.header & 1) {
      v.blockAddr = nextBlock;
      dsp->regs[kEndx] |= u8(1 << index);
    } else {
      v.blockAddr = u16(v.blockAddr + 9);
    }
  }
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

// Advances one voice by one sample. Output uses the envelope and ring as the previous call left
// them; the envelope step, decoding and pitch advance come afterwards.
static void runVoice(Dsp* dsp, int index) {
  DspVoice& v = dsp->voice[index];
  int p = v.pitch;
  if (index > 0 && v.pitchMod) {
    // The voice below has already run in this cycle, so its fresh output bends the pitch. An
    // output of 16384 gives 512 * p >> 10, raising the pitch by half.
    p = u16(p + (((dsp->voice[index - 1].out >> 5) * p) >> 10));
  }
  v.header = ramRead(dsp, v.blockAddr);
  // A directory entry is four bytes: the start address, then the loop address. The start address
  // is used during the key-on delay, the loop address afterwards.
  const u16 dirEntry = u16(dsp->dirPage + v.srcn * 4);
  u16 nextBlock;
  if (v.startDelay == 0) {
    nextBlock = ramReadWord(dsp, u16(dirEntry + 2));
  } else {
    nextBlock = ramReadWord(dsp, dirEntry);
    // Key-on takes five calls: this one repositions the voice, the next three decode four samples
    // each to fill the 12-slot ring, and the last zeroes the counter and lets the envelope start.
    if (v.startDelay == 5) {
      v.decodedPos = 0;
      v.blockAddr = nextBlock;
      v.blockPos = 1;
      // Drops the header read from the old block, whose end flag could otherwise silence the voice
      // below.
      v.header = 0;
      dsp->regs[kEndx] &= u8(~(1 << index));
      v.pitchCounter = 0;
      v.startDelay = 4;
    } else if (v.startDelay >= 2) {
      v.startDelay--;
      v.pitchCounter = 0x4000;  // forces a decode so the ring is full when playback starts
    } else {
      v.startDelay = 0;
      v.pitchCounter = 0;
    }
    v.env = 0;
    p = 0;
  }
  const u16 counterAfterStart = v.pitchCounter;

  int s;
  if (v.noiseOn) {
    s = i16(u16(dsp->noise * 2));
  } else {
    s = interpolate(v);
  }
  // env is at most 2047, so dividing by 2048 cannot enlarge the sample. Noise passes through the
  // same envelope.
  const int o = ((v.env * s) >> 11) & ~1;

  // A block with the end flag but no loop flag mutes the voice at once, without a release slope.
  if (dsp->softReset || (v.header & 3) == 1) {
    v.envPhase = 3;
    v.env = 0;
  }
  bool skipEnvelope = false;
  if (dsp->evenCycle) {
    // Key-off is handled before key-on, so when both are set the voice still starts, then goes
    // into release at the next even cycle.
    if (v.keyOff) v.envPhase = 3;
    if (v.keyOn) {
      v.startDelay = 5;
      v.envPhase = 0;
      v.keyOn = false;
      skipEnvelope = true;
    }
  }
  if (!skipEnvelope && v.startDelay == 0) updateEnvelope(dsp, v);
  // At $4000 four samples have been consumed. The decode replaces those oldest four and moves
  // decodedPos by 4, which the $3FFF mask below balances by taking 4 samples off the counter.
  if (counterAfterStart >= 0x4000) decodeBrr(dsp, index, nextBlock);
  const int counter = (v.pitchCounter & 0x3FFF) + p;
  // The cap limits reads to 7 + 3 slots past the oldest sample, inside the 12-slot ring.
  v.pitchCounter = u16(counter > 0x7FFF ? 0x7FFF : counter);

  dsp->regs[index * 16 + 8] = u8(v.env >> 4);
  dsp->regs[index * 16 + 9] = u8(o >> 8);
  v.out = i16(o);

  const int l = (v.volL * o) >> 7;
  const int r = (v.volR * o) >> 7;
  // Saturates after each voice, so the voice order can change a clipped mix.
  dsp->outL = i16(clamp16(dsp->outL + l));
  dsp->outR = i16(clamp16(dsp->outR + r));
  if (v.echoOn) {
    dsp->echoOutL = i16(clamp16(dsp->echoOutL + l));
    dsp->echoOutR = i16(clamp16(dsp->echoOutR + r));
  }
}

// fir[0] weighs the oldest sample of the history, fir[7] the newest.
static int runFir(const Dsp* dsp, const i16* history) {
  int sum = 0;
  for (int j = 0; j < 8; j++) {
    sum += (history[(dsp->firIndex + 1 + j) & 7] * dsp->fir[j]) >> 6;
    // The first seven taps wrap at 16 bits; only the sum with the newest tap is saturated.
    if (j == 6) sum = i16(sum);
  }
  return clamp16(sum);
}

// The voices run first, in ascending order, because pitch modulation and the echo input depend on
// their results.
void dsp_cycle(Dsp* dsp) {
  dsp->outL = dsp->outR = 0;
  dsp->echoOutL = dsp->echoOutR = 0;
  for (int v = 0; v < 8; v++) runVoice(dsp, v);

  const u16 a = u16(dsp->echoBase + dsp->echoIndex);
  dsp->firIndex = (dsp->firIndex + 1) & 7;
  // The old echo sample is read before its slot is rewritten below. Halving it makes a FIR
  // coefficient of 127, after the shift by 6, worth 127/128.
  dsp->firBufL[dsp->firIndex] = i16(ramReadWord(dsp, a)) >> 1;
  dsp->firBufR[dsp->firIndex] = i16(ramReadWord(dsp, u16(a + 2))) >> 1;
  const int firL = runFir(dsp, dsp->firBufL) & ~1;
  const int firR = runFir(dsp, dsp->firBufR) & ~1;

  dsp->outL = i16(clamp16(((dsp->outL * dsp->masterVolL) >> 7) + ((dsp->echoVolL * firL) >> 7)));
  dsp->outR = i16(clamp16(((dsp->outR * dsp->masterVolR) >> 7) + ((dsp->echoVolR * firR) >> 7)));

  // With writes off the RAM stays untouched, but its contents are still filtered and mixed into
  // the output.
  if (dsp->echoWrites) {
    const int inL = clamp16(i16((firL * dsp->feedback) >> 7) + dsp->echoOutL) & ~1;
    const int inR = clamp16(i16((firR * dsp->feedback) >> 7) + dsp->echoOutR) & ~1;
    ramWriteWord(dsp, a, u16(inL));
    ramWriteWord(dsp, u16(a + 2), u16(inR));
  }

  if (dsp->echoIndex == 0) dsp->echoLength = u16(dsp->echoDelay * 4);
  dsp->echoIndex = u16(dsp->echoIndex + 4);
  // A delay of 0 gives length 0, so the index returns to 0 on each cycle and the echo uses a
  // single four-byte slot.
  if (dsp->echoIndex >= dsp->echoLength) dsp->echoIndex = 0;

  dsp->rateCounter = dsp->rateCounter == 0 ? 30720 : u16(dsp->rateCounter - 1);

  if (dsp->noiseRate != 0 && rateFires(dsp, dsp->noiseRate)) {
    const int n = dsp->noise;
    // Shifts right and feeds bit 0 XOR bit 1 into bit 14: $0001 becomes $4000, which becomes
    // $2000.
    dsp->noise = i16((((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3FFF));
  }

  dsp->evenCycle = !dsp->evenCycle;

  // Mute affects only the stored output; voices, echo and counters keep running.
  if (dsp->muted) dsp->outL = dsp->outR = 0;
  i16* slot = dsp->sampleRing[dsp->sampleWrite & 1023];
  slot[0] = dsp->outL;
  slot[1] = dsp->outR;
  // Wrapping at 65536 is seamless because that is a multiple of the 1024 ring slots.
  dsp->sampleWrite = u16(dsp->sampleWrite + 1);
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

// The apu pointer, sampleRing and sampleWrite are not passed to the handler. The nullptr ends each
// argument list.
void dsp_handleState(Dsp* dsp, StateHandler* sh) {
  sh_handleBools(sh, &dsp->evenCycle, &dsp->muted, &dsp->softReset, &dsp->echoWrites, nullptr);
  sh_handleBytes(sh, &dsp->noiseRate, &dsp->firIndex, nullptr);
  sh_handleBytesS(sh, &dsp->masterVolL, &dsp->masterVolR, &dsp->echoVolL, &dsp->echoVolR,
                  &dsp->feedback, nullptr);
  for (i8& c : dsp->fir) sh_handleBytesS(sh, &c, nullptr);
  sh_handleWords(sh, &dsp->rateCounter, &dsp->dirPage, &dsp->echoBase, &dsp->echoDelay,
                 &dsp->echoLength, &dsp->echoIndex, nullptr);
  sh_handleWordsS(sh, &dsp->outL, &dsp->outR, &dsp->echoOutL, &dsp->echoOutR, &dsp->noise,
                  nullptr);
  for (i16& w : dsp->firBufL) sh_handleWordsS(sh, &w, nullptr);
  for (i16& w : dsp->firBufR) sh_handleWordsS(sh, &w, nullptr);
  for (DspVoice& v : dsp->voice) {
    sh_handleBools(sh, &v.pitchMod, &v.noiseOn, &v.useGain, &v.directGain, &v.keyOn, &v.keyOff,
                   &v.echoOn, nullptr);
    sh_handleBytes(sh, &v.decodedPos, &v.srcn, &v.blockPos, &v.header, &v.startDelay,
                   &v.attackRate, &v.decayRate, &v.sustainRate, &v.gainRate, &v.envPhase,
                   &v.sustainLevel, &v.gainSustainLevel, &v.gainMode, nullptr);
    sh_handleBytesS(sh, &v.volL, &v.volR, nullptr);
    sh_handleWords(sh, &v.pitch, &v.pitchCounter, &v.blockAddr, &v.gainValue, &v.envRaw, &v.env,
                   nullptr);
    for (i16& d : v.decoded) sh_handleWordsS(sh, &d, nullptr);
    sh_handleWordsS(sh, &v.out, nullptr);
  }
  sh_handleByteArray(sh, dsp->regs, 128);
}

const char* dsp_checkState(const Dsp* dsp) {
  // Rates index the 32-entry rate tables.
  if (dsp->noiseRate > 31) return "S-DSP noise rate";
  if (dsp->firIndex > 7) return "S-DSP echo filter position";
  if (dsp->rateCounter > 30720) return "S-DSP rate counter";
  for (const DspVoice& v : dsp->voice) {
    // Four samples are decoded at decodedPos, and the two before it are read.
    if (v.decodedPos != 0 && v.decodedPos != 4 && v.decodedPos != 8) return "S-DSP decode position";
    if (v.attackRate > 31 || v.decayRate > 31 || v.sustainRate > 31 || v.gainRate > 31)
      return "S-DSP envelope rate";
    if (v.envPhase > 3) return "S-DSP envelope phase";
    if (v.gainMode > 3) return "S-DSP gain mode";
    // A larger level would break the scaling in runVoice, where env * s >> 11 must stay within 16
    // bits.
    if (v.env > 2047) return "S-DSP envelope level";
    if (v.startDelay > 5) return "S-DSP key-on delay";
  }
  return nullptr;
}
