#include "snes/dsp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "snes/apu.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

namespace {

// The Gaussian table rebuilt from its published construction, to cross-check the copy in the core.
std::array<int, 512> constructedGauss() {
  const double pi = std::acos(-1.0);
  std::array<double, 512> r{};
  for (int n = 0; n < 512; n++) {
    // The half-step offset keeps the divisor away from zero: n = 0 divides by 0.5.
    const double k = n + 0.5;
    r[511 - n] = std::sin(pi * k * 1.28 / 1024) *
                 (1 + 0.5 * (std::cos(2 * pi * k / 1023) - 1) + 0.08 * (std::cos(4 * pi * k / 1023) - 1)) / k;
  }
  std::array<int, 512> g{};
  // The four indices are the four taps that one phase uses together, so scaling them by their own
  // sum makes the weights total about 2048. As p runs from 0 to 127 the groups cover the 512
  // entries once each. Rounding is per entry, so a group can miss 2048 slightly: the phase 0
  // weights 370, 1305, 374 and 0 add up to 2049.
  for (int p = 0; p < 128; p++) {
    const int idx[4] = {p, p + 256, 511 - p, 255 - p};
    double sum = 0;
    for (int i : idx) sum += r[i];
    for (int i : idx) g[i] = int(std::floor(r[i] * 2048 / sum + 0.5));
  }
  return g;
}

class DspTest : public ::testing::Test {
 protected:
  std::unique_ptr<Snes> snes = std::make_unique<Snes>();
  std::unique_ptr<Apu> apu = std::make_unique<Apu>();
  Dsp* dsp = nullptr;

  void SetUp() override {
    apu->machine = snes.get();
    apu->test = 0x0A;  // RAM writable, as after reset
    dsp = dsp_init(apu.get());
    apu->dsp = dsp;
    dsp_reset(dsp);
  }
  void TearDown() override { dsp_free(dsp); }

  u8* ram() { return apu->ram; }
  void w(u8 reg, u8 value) { dsp_write(dsp, reg, value); }
  void run(int samples) {
    for (int i = 0; i < samples; i++) dsp_runSample(dsp);
  }
  // Runs single cycles until the cycle `phase` of the sample is the next to run.
  void runTo(int phase) {
    while (dsp->phase != phase) dsp_cycle(dsp);
  }
  std::pair<int, int> lastSample() const {
    const i16* s = dsp->sampleRing[(dsp->sampleWrite - 1) & 1023];
    return {s[0], s[1]};
  }
  void putWord(u16 addr, u16 value) {
    ram()[addr] = u8(value);
    ram()[u16(addr + 1)] = u8(value >> 8);
  }
  u16 wordAt(u16 addr) { return u16(ram()[addr] | ram()[u16(addr + 1)] << 8); }
  // One 9-byte BRR block whose 16 nibbles all equal `nibble`.
  void putBlock(u16 addr, u8 header, u8 nibble) {
    ram()[addr] = header;
    for (int i = 1; i < 9; i++) ram()[u16(addr + i)] = u8(nibble << 4 | nibble);
  }
  // Voice `v` plays the 15-bit noise through a direct GAIN of 1024 (its output is -16384
  // from the second sample on while the noise register holds its reset value $4000).
  void noiseVoice(int v, u8 volL, u8 volR) {
    w(u8(v << 4 | 0x05), 0x00);
    w(u8(v << 4 | 0x07), 0x40);
    w(u8(v << 4 | 0x00), volL);
    w(u8(v << 4 | 0x01), volR);
    w(0x3D, u8(dsp_read(dsp, 0x3D) | 1 << v));
  }
};

TEST_F(DspTest, EndxClearsOnAnyWriteAndHighAddressesAreIgnored) {
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0xFF);
  // The value written is irrelevant: $55 does not end up in the register, which reads 0
  // afterwards.
  w(0x7C, 0x55);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0);

  w(0x05, 0x9C);
  auto before = std::make_unique<Dsp>(*dsp);
  dsp_write(dsp, 0x8C, 0x01);  // would be key-on of voice 0 below $80
  dsp_write(dsp, 0xFF, 0x7F);
  // Comparing the whole structure catches a change in any field, not just in the registers that
  // the two ignored addresses would alias. Reads differ from writes here: $85 still returns the
  // contents of $05.
  EXPECT_EQ(std::memcmp(before.get(), dsp, sizeof(Dsp)), 0);
  EXPECT_EQ(dsp_read(dsp, 0x85), 0x9C);
}

TEST_F(DspTest, GaussianInterpolationMatchesTheConstructedTable) {
  const std::array<int, 512> gauss = constructedGauss();
  w(0x6C, 0x20);
  DspVoice& v = dsp->voice[0];
  // Tap k of the four interpolated samples uses this table entry at phase g.
  const auto entry = [](int k, int g) {
    const int idx[4] = {255 - g, 511 - g, 256 + g, g};
    return idx[k];
  };
  for (int k = 0; k < 4; k++) {
    for (int g = 0; g < 256; g++) {
      std::memset(v.decoded, 0, sizeof v.decoded);
      v.decoded[k] = 4096;  // 4096 * G >> 11 == 2G: the tap's weight appears exactly
      v.decodedPos = 0;
            v.pitchCounter = u16(g << 4);
      v.env = 2047;
      dsp_runSample(dsp);
      const int G = gauss[entry(k, g)];
      ASSERT_EQ(v.out, ((2047 * 2 * G) >> 11) & ~1) << "tap " << k << " phase " << g;
    }
  }
}

TEST_F(DspTest, InterpolationSumWrapsIn16BitsBeforeTheLastTap) {
  w(0x6C, 0x20);
  DspVoice& v = dsp->voice[0];
  // Three taps of 32766 at phase 0 weigh (32766*370>>11) + (32766*1305>>11) + (32766*374>>11)
  // = 5919 + 20878 + 5983 = 32780, which wraps to -32756 before the (zero) fourth tap;
  // envelope 2047 then gives (2047 * -32756) >> 11 = -32742.
  for (int i = 0; i < 3; i++) v.decoded[i] = 32766;
  v.env = 2047;
  v.pitchCounter = 0;
  dsp_runSample(dsp);
  EXPECT_EQ(v.out, -32742);
}

TEST_F(DspTest, BrrDecodesEveryShiftAndFilter) {
  struct Case {
    const char* name;
    u8 header, byte0, byte1;
    int old, older;
    std::array<int, 4> expected;  // stored (doubled) values
  };
  const Case cases[] = {
      {"shift 0 filter 0", 0x00, 0x78, 0x1F, 0, 0, {6, -8, 0, -2}},
      {"shift 12 filter 0", 0xC0, 0x78, 0x1F, 0, 0, {28672, -32768, 4096, -4096}},
      {"shift 13 keeps only the sign", 0xD0, 0x78, 0x1F, 0, 0, {0, -8192, 0, -8192}},
      {"shift 15 keeps only the sign", 0xF0, 0x78, 0x1F, 0, 0, {0, -8192, 0, -8192}},
      {"filter 1", 0x44, 0x10, 0x00, 1000, 0, {1890, 1770, 1658, 1554}},
      {"filter 2", 0x08, 0x00, 0x00, 1000, 500, {2874, 3602, 4170, 4570}},
      {"filter 3", 0x0C, 0x00, 0x00, 1000, 500, {2778, 3364, 3786, 4068}},
      {"filter 3 negative history", 0x2C, 0xD2, 0x00, -1000, 300, {-4094, -5726, -6964, -7862}},
      {"clamp then doubling wraps", 0xC8, 0x70, 0x00, 16383, -16384, {-2, -30724, 6968, -23452}},
  };
  w(0x6C, 0x20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int pos : {4, 0}) {  // position 0 takes its history from the end of the ring
      SCOPED_TRACE(pos);
      // Voice 0 reads its header and first byte at cycle 25 and decodes at 31.
      runTo(25);
      DspVoice& v = dsp->voice[0];
      std::memset(v.decoded, 0, sizeof v.decoded);
      v.decodedPos = u8(pos);
      v.decoded[(pos + 11) % 12] = i16(c.old * 2);
      v.decoded[(pos + 10) % 12] = i16(c.older * 2);
      v.blockAddr = 0x1000;
      v.blockPos = 1;
            v.pitchCounter = 0x4000;
      ram()[0x1000] = c.header;
      ram()[0x1001] = c.byte0;
      ram()[0x1002] = c.byte1;
      runTo(0);
      for (int k = 0; k < 4; k++) EXPECT_EQ(v.decoded[pos + k], c.expected[k]) << "sample " << k;
      EXPECT_EQ(v.decodedPos, pos + 4);
      EXPECT_EQ(v.blockPos, 3);
      EXPECT_EQ(v.blockAddr, 0x1000);
    }
  }
}

TEST_F(DspTest, BlockEndFollowsTheLoopAddressAndWrapsAudioRam) {
  struct Case {
    const char* name;
    u16 blockAddr;
    u8 blockPos, header;
    u16 nextAddr;
    u8 nextPos;
    bool endx;
  };
  const Case cases[] = {
      {"middle of a block", 0x2000, 3, 0x00, 0x2000, 5, false},
      {"last pair moves to the next block", 0x2000, 7, 0x00, 0x2009, 1, false},
      {"end bit jumps to the loop address", 0x2000, 7, 0x03, 0x3456, 1, true},
      {"end without loop still jumps", 0x2000, 7, 0x01, 0x3456, 1, true},
      {"next block wraps at 64 KiB", 0xFFF8, 7, 0x00, 0x0001, 1, false},
  };
  w(0x6C, 0x20);
  w(0x5D, 0xFF);  // directory at $FF00; source 64 wraps its entry to $0000
  w(0x04, 64);
  putWord(0x0000, 0x1111);
  putWord(0x0002, 0x3456);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runTo(25);
    w(0x7C, 0);
    DspVoice& v = dsp->voice[0];
    v.blockAddr = c.blockAddr;
    v.blockPos = c.blockPos;
        v.pitchCounter = 0x4000;
    ram()[c.blockAddr] = c.header;
    runTo(3);  // ENDX is written back at cycle 2
    EXPECT_EQ(v.blockAddr, c.nextAddr);
    EXPECT_EQ(v.blockPos, c.nextPos);
    EXPECT_EQ(bool(dsp_read(dsp, 0x7C) & 1), c.endx);
  }
  // The last pair of the block at $FFF8 is read from $FFFF and $0000.
  runTo(25);
  DspVoice& v = dsp->voice[0];
  v.blockAddr = 0xFFF8;
  v.blockPos = 7;
  v.decodedPos = 0;
  v.pitchCounter = 0x4000;
  ram()[0xFFF8] = 0x00;
  ram()[0xFFFF] = 0x70;
  ram()[0x0000] = 0x12;
  runTo(0);
  EXPECT_EQ((std::array<int, 4>{v.decoded[0], v.decoded[1], v.decoded[2], v.decoded[3]}),
            (std::array<int, 4>{6, 0, 0, 2}));
}

TEST_F(DspTest, KeyOnWaitsFiveSamplesThenAttacksAndLoops) {
  w(0x6C, 0x20);
  w(0x5D, 0x02);
  putWord(0x0200, 0x0300);
  putWord(0x0202, 0x0309);
  putBlock(0x0300, 0xA0, 1);  // shift 10: every sample decodes to 512, stored as 1024
  putBlock(0x0309, 0xA3, 1);  // end + loop back to itself
  w(0x00, 127);
  w(0x01, 127);
  w(0x0C, 127);
  w(0x1C, 127);
  w(0x02, 0x00);
  w(0x03, 0x10);  // pitch 1.0
  w(0x05, 0x8F);  // ADSR, attack rate 31
  w(0x06, 0xE0);  // sustain level 7, sustain rate 0: the envelope holds at full after the attack
  w(0x4C, 0x01);

  // A constant 1024 through weights 370, 1305, 374, 0 interpolates to 185+652+187 = 1024.
  // Envelope 1024 gives voice output 512 -> mix 508 -> 504; envelope 2047 gives 1022 -> 1014 -> 1006.
  std::vector<int> out, envx, left;
  std::vector<int> endx;
  for (int i = 0; i < 30; i++) {
    dsp_runSample(dsp);
    out.push_back(dsp->voice[0].out);
    envx.push_back(dsp_read(dsp, 0x08));
    left.push_back(lastSample().first);
    endx.push_back(dsp_read(dsp, 0x7C) & 1);
  }
  // Polled on sample 0, the key-on counts down on samples 1-5; the attack starts
  // after the output of sample 5. ENVX shows the envelope that made the sample's
  // output, i.e. the one before that sample's envelope step.
  for (int i = 0; i <= 5; i++) EXPECT_EQ(out[i], 0) << "sample " << i;
  EXPECT_EQ(envx[5], 0);
  EXPECT_EQ(out[6], 512);
  EXPECT_EQ(left[6], 504);
  EXPECT_EQ(envx[6], 1024 >> 4);
  EXPECT_EQ(envx[7], 127);
  EXPECT_EQ(dsp->voice[0].envPhase, 2);
  for (int i = 7; i < 30; i++) {
    EXPECT_EQ(out[i], 1022) << "sample " << i;
    EXPECT_EQ(left[i], 1006) << "sample " << i;
  }
  EXPECT_EQ(dsp_read(dsp, 0x09), 1022 >> 8);
  // ENDX is cleared in the sample that polls the key-on and set when the looping
  // block's last pair is decoded.
  for (int i = 0; i <= 25; i++) EXPECT_EQ(endx[i], 0) << "sample " << i;
  EXPECT_EQ(endx[26], 1);
  EXPECT_EQ(dsp->voice[0].blockAddr, 0x0309);
}

TEST_F(DspTest, KeyOnAndKeyOffArePolledOnEvenSamples) {
  w(0x6C, 0x20);
  w(0x05, 0x8F);
  w(0x15, 0x80);  // voice 1: ADSR, sustain rate 0 (registers at 0 would select a direct GAIN of 0)
  run(1);  // the next sample is an odd one
  w(0x4C, 0x01);
  w(0x5C, 0x02);
  dsp->voice[1].env = 100;
  dsp->voice[1].envPhase = 2;
  run(1);
  EXPECT_EQ(dsp->newKon, 0x01);
  EXPECT_EQ(dsp->voice[0].startDelay, 0);
  EXPECT_EQ(dsp->voice[1].envPhase, 2);
  run(1);
  EXPECT_EQ(dsp->voice[0].startDelay, 5);
  EXPECT_EQ(dsp->voice[1].envPhase, 3);
  EXPECT_EQ(dsp->voice[1].env, 92);
}

TEST_F(DspTest, EndWithoutLoopSilencesTheVoice) {
  w(0x6C, 0x20);
  w(0x5D, 0x02);
  putWord(0x0200, 0x0300);
  putWord(0x0202, 0x0400);
  putBlock(0x0300, 0xA1, 1);
  w(0x00, 127);
  w(0x0C, 127);
  w(0x03, 0x10);
  w(0x05, 0x8F);
  w(0x06, 0xE0);
  w(0x4C, 0x01);
  for (int i = 0; i < 20; i++) {
    dsp_runSample(dsp);
    EXPECT_EQ(dsp->voice[0].out, 0) << "sample " << i;
    EXPECT_EQ(dsp->voice[0].env, 0) << "sample " << i;
    // Set at reset, cleared in the sample that polls the key-on, set again when the
    // block's last pair is decoded.
    EXPECT_EQ(bool(dsp_read(dsp, 0x7C) & 1), i >= 10) << "sample " << i;
  }
  EXPECT_EQ(dsp->voice[0].envPhase, 3);
  EXPECT_EQ(dsp->voice[0].blockAddr, 0x0400);

  // Keying the ended voice on again plays the new sample: the old end header is forgotten.
  putBlock(0x0400, 0xA1, 1);
  putWord(0x0204, 0x0500);
  putWord(0x0206, 0x0500);
  putBlock(0x0500, 0xA3, 1);
  w(0x04, 1);
  w(0x4C, 0x01);
  run(20);
  EXPECT_EQ(dsp->voice[0].out, 1022);
}

TEST_F(DspTest, EnvelopeProgressions) {
  struct Case {
    const char* name;
    u8 adsr1, adsr2, gain;
    u16 env;
    u8 phase;
    bool keyOff;
    std::vector<int> expected;  // env after each sample (the rate counter starts at 0 after reset)
    u8 finalPhase;
    int envRaw = -1;            // unclamped last value, when checked
  };
  const Case cases[] = {
      {"attack rate 31 reaches full in two samples", 0x8F, 0x00, 0, 0, 0, false, {1024, 2047}, 1},
      // The counter steps (0 -> 30719) before voice 0's first envelope step.
      {"attack rate 29 adds 32 on every third sample", 0x8E, 0x00, 0, 0, 0, false, {0, 32, 32, 32, 64, 64, 64}, 0},
      // The sustain level is reached on the first step though the rate does not fire on it.
      {"decay reaches the sustain level, then sustain rate 31", 0xF0, 0xFF, 0, 2047, 1, false, {2047, 2039, 2031}, 2},
      {"decay at rate 30 fires on even counter values", 0xF0, 0x1F, 0, 2047, 1, false, {2047, 2039, 2039, 2031}, 1},
      {"key off releases by 8 per sample down to 0", 0x8F, 0x00, 0, 20, 2, true, {12, 4, 0, 0}, 3},
      {"direct gain", 0x00, 0x00, 0x40, 0, 0, false, {1024, 1024}, 0},
      {"linear decrease stops at 0", 0x00, 0x00, 0x9F, 70, 2, false, {38, 6, 0, 0}, 2, 0xFFE0},
      {"exponential decrease", 0x00, 0x00, 0xBF, 300, 2, false, {298, 296}, 2},
      {"linear increase clamps and leaves attack", 0x00, 0x00, 0xDF, 2000, 0, false, {2032, 2047, 2047}, 1},
      {"bent increase slows from $600", 0x00, 0x00, 0xFF, 1504, 2, false, {1536, 1544, 1552}, 2, 1552},
      {"gain decay reaches the gain sustain level", 0x00, 0x00, 0xBF, 1540, 1, false, {1533}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dsp_reset(dsp);
    w(0x6C, 0x20);
    w(0x05, c.adsr1);
    w(0x06, c.adsr2);
    w(0x07, c.gain);
    w(0x5C, c.keyOff ? 0x01 : 0x00);
    DspVoice& v = dsp->voice[0];
    v.env = c.env;
    v.envPhase = c.phase;
    dsp->tAdsr1 = c.adsr1;  // as latched by the stage before the envelope's (cycle 21)
    std::vector<int> got;
    for (size_t i = 0; i < c.expected.size(); i++) {
      dsp_runSample(dsp);
      got.push_back(v.env);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(v.envPhase, c.finalPhase);
    if (c.envRaw >= 0) {
      EXPECT_EQ(v.envRaw, c.envRaw);
    }
  }
  // Bent increase chooses its step from the unclamped previous value, not from env.
  dsp_reset(dsp);
  w(0x6C, 0x20);
  w(0x05, 0x00);
  w(0x07, 0xFF);
  dsp->voice[0].env = 0x100;
  dsp->tAdsr1 = 0x00;
  dsp->voice[0].envRaw = 0x700;
  dsp->voice[0].envPhase = 2;
  run(1);
  EXPECT_EQ(dsp->voice[0].env, 0x108);
}

TEST_F(DspTest, SoftResetHoldsEveryVoiceSilent) {
  noiseVoice(0, 127, 127);
  w(0x6C, 0x80);
  run(10);
  // The direct GAIN of this voice would otherwise set the level to 1024 in every sample, so the
  // soft reset has to win over it and force the release phase.
  EXPECT_EQ(dsp->voice[0].env, 0);
  EXPECT_EQ(dsp->voice[0].envPhase, 3);
  EXPECT_EQ(lastSample(), std::make_pair(0, 0));
}

TEST_F(DspTest, NoiseShiftsAtItsRate) {
  struct Case {
    u8 rate;
    int samples;
    int expected;
  };
  const Case cases[] = {
      {31, 1, 0x2000}, {31, 13, 0x0002}, {31, 14, 0x4001}, {31, 15, 0x6000}, {31, 16, 0x3000},
      {0, 100, 0x4000},
      // The counter runs 30719, 30718, ... from the first sample: rate 1 (period 2048)
      // first fires on sample 2048, when it reads 28672.
      {1, 1, 0x4000}, {1, 2047, 0x4000}, {1, 2048, 0x2000}, {1, 4095, 0x2000}, {1, 4096, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << int(c.rate) << " after " << c.samples);
    dsp_reset(dsp);
    w(0x6C, u8(0x20 | c.rate));
    run(c.samples);
    EXPECT_EQ(dsp->noise, c.expected);
  }
}

TEST_F(DspTest, NoiseVoiceAndMixing) {
  w(0x6C, 0x20);
  w(0x0C, 127);
  w(0x1C, 0x80);
  noiseVoice(0, 64, 0x80);
  // Two samples are needed: the first sets the direct level, and the second is the first to use
  // it.
  run(2);
  EXPECT_EQ(dsp->voice[0].out, -16384);
  EXPECT_EQ(dsp_read(dsp, 0x08), 1024 >> 4);
  EXPECT_EQ(dsp_read(dsp, 0x09), 0xC0);
  // Voice: (64 * -16384) >> 7 = -8192 and (-128 * -16384) >> 7 = 16384; then the main volume.
  EXPECT_EQ(lastSample(), std::make_pair(-8128, -16384));

  // Three voices at -16256 each saturate the mix before the main volume is applied.
  noiseVoice(0, 127, 0);
  noiseVoice(1, 127, 0);
  noiseVoice(2, 127, 0);
  run(2);
  // The sum of -48768 is held at -32768 first, so the main volume gives -32512.
  EXPECT_EQ(lastSample().first, (-32768 * 127) >> 7);
}

TEST_F(DspTest, PitchModulationUsesThePreviousVoiceOutput) {
  w(0x6C, 0x20);
  noiseVoice(0, 0, 0);
  w(0x02, 0x00);
  w(0x03, 0x01);  // voice 0: pitch $100, modulation bit ignored for voice 0
  w(0x13, 0x10);  // voice 1: pitch $1000
  w(0x23, 0x10);  // voice 2: same pitch, no modulation
  w(0x2D, 0x03);
  run(1);  // voice 0 still outputs 0: no change
  EXPECT_EQ(dsp->voice[1].pitchCounter, 0x1000);
  run(1);  // voice 0 outputs -16384: p = 4096 + ((-512 * 4096) >> 10) = 2048
  // Voice 0's pitch is read (cycles 21-22) after its position steps (cycle 31): it
  // has stepped once, by the $100 read in the first sample.
  EXPECT_EQ(dsp->voice[0].pitchCounter, 0x100);
  EXPECT_EQ(dsp->voice[1].pitchCounter, 0x1800);
  EXPECT_EQ(dsp->voice[2].pitchCounter, 0x2000);
}

// Modulation can ask for more than one block pair per sample: the position
// stops at $7FFF and only one pair is decoded per sample (the block position
// steps by 2 each sample, never by more).
TEST_F(DspTest, ModulatedPositionStopsAtItsMaximumWithOneDecodePerSample) {
  w(0x6C, 0x20);
  noiseVoice(0, 0, 0);
  w(0x07, 0x7F);      // voice 0: direct GAIN 2032
  dsp->noise = 0x2000;  // rate 0 keeps it: voice 0 outputs (16384 * 2032) >> 11 = 16256
  w(0x15, 0x80);
  w(0x12, 0xFF);
  w(0x13, 0x3F);      // voice 1: pitch $3FFF, modulated to $3FFF + ((508 * $3FFF) >> 10) = $5FBE
  w(0x2D, 0x02);
  DspVoice& v = dsp->voice[1];
  std::vector<int> position, block;
  for (int i = 0; i < 6; i++) {
    run(1);
    position.push_back(v.pitchCounter);
    block.push_back(v.blockPos);
  }
  // Sample 1 steps by the plain $3FFF (PMON is latched on its cycle 27, voice 0 has no
  // output yet); sample 2's $3FFF + $5FBE clamps to $7FFF, and so does every one after.
  EXPECT_EQ(position, (std::vector<int>{0x3FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}));
  // Decoding starts on sample 3, one pair per sample, through the block and into the next.
  EXPECT_EQ(block, (std::vector<int>{1, 1, 3, 5, 7, 1}));
}

TEST_F(DspTest, AfterResetOutputIsMutedAndEchoIsNotWritten) {
  std::memset(ram(), 0x55, 0x10000);
  noiseVoice(0, 127, 127);
  w(0x0C, 127);
  w(0x2C, 127);
  w(0x7F, 64);
  w(0x4D, 0x01);
  w(0x0D, 64);
  w(0x6D, 0x40);
  w(0x7D, 0x01);
  run(100);
  for (int i = 0; i < 100; i++) {
    EXPECT_EQ(dsp->sampleRing[i][0], 0);
    EXPECT_EQ(dsp->sampleRing[i][1], 0);
  }
  // ASSERT stops at the first changed byte instead of reporting up to 65536 failures.
  for (int a = 0; a < 0x10000; a++) ASSERT_EQ(ram()[a], 0x55) << "address " << a;

  w(0x6C, 0x00);  // unmuted, echo writes on: the same setup is audible and writes the buffer
  run(10);
  EXPECT_NE(lastSample().first, 0);
  // The echo position advances by four bytes per sample even while writes are off, so 100 samples
  // put the first write at offset 400.
  EXPECT_NE(wordAt(0x4000 + 400), 0x5555);  // the echo position had moved on 100 samples
}

TEST_F(DspTest, EchoWithDelayZeroUsesFourBytes) {
  std::memset(ram(), 0x77, 0x10000);
  w(0x6C, 0x00);
  w(0x6D, 0x40);
  w(0x7D, 0x00);
  noiseVoice(0, 127, 127);
  w(0x4D, 0x01);
  run(5);
  // No feedback: the echo input is the echo mix, (127 * -16384) >> 7 = -16256, in both channels.
  EXPECT_EQ(wordAt(0x4000), u16(-16256));
  EXPECT_EQ(wordAt(0x4002), u16(-16256));
  EXPECT_EQ(dsp->echoOffset, 0);
  EXPECT_EQ(ram()[0x3FFF], 0x77);
  EXPECT_EQ(ram()[0x4004], 0x77);
}

TEST_F(DspTest, EchoBufferWrapsAudioRam) {
  std::memset(ram(), 0x77, 0x10000);
  w(0x6C, 0x00);
  w(0x6D, 0xFF);  // $FF00 + 2048 bytes runs to $06FF
  w(0x7D, 0x01);
  noiseVoice(0, 127, 127);
  w(0x4D, 0x01);
  run(512);
  EXPECT_EQ(dsp->echoOffset, 0);
  EXPECT_EQ(ram()[0xFEFF], 0x77);
  // $FF04 holds the silent first sample (the voice's envelope starts on it).
  EXPECT_EQ(wordAt(0xFF04), 0);
  EXPECT_EQ(wordAt(0xFF08), u16(-16256));
  EXPECT_EQ(wordAt(0xFFFC), u16(-16256));
  EXPECT_EQ(wordAt(0x0000), u16(-16256));
  EXPECT_EQ(wordAt(0x06FE), u16(-16256));
  EXPECT_EQ(ram()[0x0700], 0x77);
}

TEST_F(DspTest, EchoLengthIsLatchedAtTheStartOfTheBuffer) {
  w(0x7D, 0x01);
  run(10);
  EXPECT_EQ(dsp->echoOffset, 40);
  w(0x7D, 0x02);  // takes effect only after the 2048-byte buffer wraps
  run(502);
  EXPECT_EQ(dsp->echoOffset, 0);
  run(1);
  EXPECT_EQ(dsp->echoLength, 4096);
  EXPECT_EQ(dsp->echoOffset, 4);
}

TEST_F(DspTest, FirWeighsOldestWithFirstCoefficient) {
  w(0x6C, 0x20);  // echo writes off: the buffer is read only
  w(0x6D, 0x10);
  w(0x7D, 0x01);
  w(0x2C, 127);
  w(0x3C, 0x80);
  // The position has moved on by 4 before the first read after reset.
  putWord(0x1004, 0x4000);  // an impulse of 8192 after the read's >> 1
  putWord(0x1006, 0x2000);  // and of 4096 on the right
  const i8 fir[8] = {1, 2, 4, 8, 16, 32, 64, -128};
  for (int j = 0; j < 8; j++) w(u8(j << 4 | 0x0F), u8(fir[j]));
  // Left: (8192 * c) >> 6 = 128c, echo volume 127: 127c. Right: 64c, echo volume -128: -64c.
  for (int t = 0; t < 9; t++) {
    dsp_runSample(dsp);
    const int c = t < 8 ? fir[7 - t] : 0;
    EXPECT_EQ(lastSample(), std::make_pair(127 * c, -64 * c)) << "sample " << t;
  }
}

TEST_F(DspTest, FirSumWrapsAfterTheSeventhTap) {
  w(0x6C, 0x20);
  w(0x6D, 0x10);
  // Delay 0 reads the same frame in each sample, and with echo writes off it does not change.
  // Eight samples therefore fill the whole history with one value.
  w(0x7D, 0x00);
  w(0x2C, 127);
  putWord(0x1000, 0x7FFE);  // 16383 in every history slot
  for (int j = 0; j < 7; j++) w(u8(j << 4 | 0x0F), 127);
  w(0x7F, 1);
  run(8);
  // Seven taps of (16383 * 127) >> 6 = 32510 sum to 227570, kept as 16 bits: 30962; the last
  // tap adds 255 to 31217, whose low bit is dropped: (127 * 31216) >> 7 = 30972.
  EXPECT_EQ(lastSample().first, 30972);
}

TEST_F(DspTest, EchoFeedbackDecays) {
  w(0x6C, 0x00);
  w(0x6D, 0x10);
  w(0x7D, 0x00);
  w(0x7F, 64);
  w(0x0D, 64);
  putWord(0x1000, 0x2006);  // 4099 after the read: odd values lose their low bit twice
  std::vector<int> written;
  for (int i = 0; i < 4; i++) {
    dsp_runSample(dsp);
    written.push_back(i16(wordAt(0x1000)));
  }
  // word >> 1, times 64 >> 6, even, times feedback 64 >> 7, even: 4099 -> 4098 -> 2049 -> 2048,
  // then each pass quarters the value.
  // The first write after reset goes where the pointer made before it points
  // ($0000 from reset), so $1000 is written from the second sample on.
  EXPECT_EQ(written, (std::vector<int>{0x2006, 2048, 512, 128}));
}

TEST_F(DspTest, GetSamplesHandsOverTheLastFrame) {
  for (int i = 0; i < 1024; i++) {
    // Left values are distinct for each slot and right values differ from them, so a wrong start,
    // step or swapped channel shows up.
    dsp->sampleRing[i][0] = i16(i * 3);
    dsp->sampleRing[i][1] = i16(-i);
  }
  struct Case {
    const char* name;
    bool pal;
    u16 sampleWrite;
    int count;
    int first, step;
  };
  const Case cases[] = {
      {"NTSC frame copied unchanged", false, 1100, 534, 1100 - 534, 1},
      {"NTSC before the ring filled", false, 100, 534, 100 - 534, 1},
      {"PAL frame", true, 2000, 641, 2000 - 641, 1},
      {"half count picks every other sample", false, 1100, 267, 1100 - 534, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snes->palTiming = c.pal;
    dsp->sampleWrite = c.sampleWrite;
    std::vector<i16> out(size_t(c.count) * 2, 0x7777);
    dsp_getSamples(dsp, out.data(), c.count);
    for (int k = 0; k < c.count; k++) {
      // The frame ends just before `sampleWrite`, and the mask also handles negative starts: 100 -
      // 534 = -434 becomes slot 590. At half count the same 534 samples are covered in steps of
      // two.
      const int idx = (c.first + k * c.step) & 1023;
      ASSERT_EQ(out[k * 2], dsp->sampleRing[idx][0]) << "pair " << k;
      ASSERT_EQ(out[k * 2 + 1], dsp->sampleRing[idx][1]) << "pair " << k;
    }
  }
}

TEST_F(DspTest, StateRoundTripContinuesIdentically) {
  w(0x6C, 0x03);
  w(0x5D, 0x02);
  putWord(0x0200, 0x0300);
  putWord(0x0202, 0x0300);
  putBlock(0x0300, 0x4B, 5);
  w(0x00, 100);
  w(0x01, 0xC0);
  w(0x03, 0x0C);
  w(0x05, 0xAA);
  w(0x06, 0x43);
  w(0x0C, 127);
  w(0x1C, 127);
  w(0x2C, 80);
  w(0x3C, 80);
  w(0x0D, 0x50);
  w(0x6D, 0x20);
  w(0x7D, 0x01);
  w(0x0F, 0x40);
  w(0x7F, 0x20);
  w(0x4D, 0x03);
  noiseVoice(1, 30, 30);
  w(0x4C, 0x01);
  run(77);

  StateHandler* save = sh_init(true, nullptr, 0);
  dsp_handleState(dsp, save);
  // 98 bytes of global fields and latches, 39 per voice, then the 128 registers.
  ASSERT_EQ(save->offset, 98 + 8 * 39 + 128);
  EXPECT_EQ(std::memcmp(save->data + save->offset - 128, dsp->regs, 128), 0);
  std::vector<u8> stream(save->data, save->data + save->offset);
  sh_free(save);
  std::vector<u8> ramCopy(ram(), ram() + 0x10000);

  auto runCapture = [&](Dsp* d) {
    std::vector<int> s;
    for (int i = 0; i < 300; i++) {
      dsp_runSample(d);
      const i16* p = d->sampleRing[(d->sampleWrite - 1) & 1023];
      s.push_back(p[0]);
      s.push_back(p[1]);
    }
    return s;
  };
  const std::vector<int> first = runCapture(dsp);
  std::vector<u8> ramAfter(ram(), ram() + 0x10000);

  std::memcpy(ram(), ramCopy.data(), 0x10000);
  Dsp* other = dsp_init(apu.get());
  dsp_reset(other);
  StateHandler* load = sh_init(false, stream.data(), int(stream.size()));
  dsp_handleState(other, load);
  sh_free(load);
  const std::vector<int> second = runCapture(other);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(std::memcmp(ramAfter.data(), ram(), 0x10000) == 0);
  bool audible = false;
  for (int s : first) audible |= s != 0;
  EXPECT_TRUE(audible);
  dsp_free(other);
}

// The global counter runs through 30720 values, so a rate's period holds across
// its wrap (a 640-sample rate never takes 641), and the first step comes at the
// counter's phase: rate 6 (offset 536) first fires after 536 samples from reset.
TEST_F(DspTest, EnvelopeRatePeriodHoldsAcrossTheCounterWrap) {
  w(0x6C, 0x20);
  w(0x05, 0x00);
  w(0x07, 0xA6);  // GAIN exponential decrease at rate 6 (period 640)
  DspVoice& v = dsp->voice[0];
  v.env = 2047;
  v.envPhase = 2;
  std::vector<int> fires;
  int last = v.env;
  for (int k = 1; k <= 40000; k++) {
    run(1);
    if (v.env != last) fires.push_back(k);
    last = v.env;
  }
  ASSERT_GT(fires.size(), 60u);
  EXPECT_EQ(fires[0], 536);
  for (size_t i = 1; i < fires.size(); i++) ASSERT_EQ(fires[i] - fires[i - 1], 640) << "step " << i;
}

// Key-on clears the hidden (unclamped) envelope too: a bent-line GAIN starting
// after it climbs by 32, not by the 8 a stale value at or above $600 would give.
TEST_F(DspTest, KeyOnClearsTheHiddenEnvelope) {
  w(0x6C, 0x20);
  w(0x05, 0x00);
  w(0x07, 0xFF);  // bent increase, rate 31
  DspVoice& v = dsp->voice[0];
  v.envRaw = 0x700;
  w(0x4C, 0x01);
  run(6);  // polled on sample 0, started on samples 1-5; the first step ends sample 5
  EXPECT_EQ(v.env, 32);
  run(1);
  EXPECT_EQ(v.env, 64);
}

}  // namespace
