// S-DSP: the audio unit's eight-voice sound generator (BRR samples, Gaussian
// interpolation, ADSR/GAIN envelopes, noise, pitch modulation, FIR echo).
#pragma once
#include "snes/types.h"

struct Apu;

struct DspVoice {
  u16 pitch;            // 14 bits
  u16 pitchCounter;
  bool pitchMod;
  i16 decoded[12];      // ring of decoded samples, stored doubled
  u8 decodedPos;        // next decode position: 0, 4 or 8
  u8 srcn;
  u16 blockAddr;
  u8 blockPos;          // byte of the block holding the next 4 samples: 1, 3, 5, 7
  u8 header;
  bool noiseOn;
  u8 startDelay;
  u8 attackRate;
  u8 decayRate;
  u8 sustainRate;
  u8 gainRate;
  u8 envPhase;          // 0 attack, 1 decay, 2 sustain, 3 release
  u8 sustainLevel;
  u8 gainSustainLevel;
  bool useGain;
  u8 gainMode;
  bool directGain;
  u16 gainValue;
  u16 envRaw;           // last computed envelope before clamping
  u16 env;              // 0-2047
  bool keyOn;
  bool keyOff;
  i16 out;
  i8 volL;
  i8 volR;
  bool echoOn;
};

struct Dsp {
  Apu* apu;             // owner; sample data, directory and echo buffer live in its ram
  u8 regs[128];
  DspVoice voice[8];
  u16 rateCounter;      // counts down from 30720
  u16 dirPage;
  bool evenCycle;
  bool muted;
  bool softReset;
  i8 masterVolL;
  i8 masterVolR;
  i16 outL;
  i16 outR;
  i16 echoOutL;
  i16 echoOutR;
  i16 noise;            // 15-bit shift register
  u8 noiseRate;
  bool echoWrites;
  i8 echoVolL;
  i8 echoVolR;
  i8 feedback;
  u16 echoBase;
  u16 echoDelay;
  u16 echoLength;
  u16 echoIndex;
  u8 firIndex;
  i8 fir[8];
  i16 firBufL[8];
  i16 firBufR[8];
  i16 sampleRing[1024][2];  // left, right
  u16 sampleWrite;          // ring position is sampleWrite & 1023
};

Dsp* dsp_init(Apu* apu);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
void dsp_cycle(Dsp* dsp);
u8 dsp_read(Dsp* dsp, u8 address);
void dsp_write(Dsp* dsp, u8 address, u8 value);
// Writes `count` interleaved (left, right) samples covering the last emulated frame.
void dsp_getSamples(Dsp* dsp, i16* out, int count);
void dsp_handleState(Dsp* dsp, StateHandler* sh);
// The first loaded field that the chip cannot hold, or null when there is none.
const char* dsp_checkState(const Dsp* dsp);
