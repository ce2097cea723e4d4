// S-DSP: the audio unit's eight-voice sound generator (BRR samples, Gaussian
// interpolation, ADSR/GAIN envelopes, noise, pitch modulation, FIR echo).
//
// The chip is clocked once per sound-CPU cycle and spreads each output sample
// over 32 cycles: every voice's work is split into stages on fixed cycles,
// interleaved with the other voices, the echo unit and the key-on/key-off poll.
// Registers are read from the register file at the cycle of the stage that
// uses them, so an SPC700 write lands between stages.
#pragma once
#include "snes/types.h"

struct Apu;

struct DspVoice {
  i16 decoded[12];      // ring of decoded samples, stored doubled
  u8 decodedPos;        // next decode position: 0, 4 or 8
  u16 pitchCounter;     // interpolation position: 4.12 fixed point within the ring
  u16 blockAddr;        // BRR block being decoded
  u8 blockPos;          // byte of the block holding the next 4 samples: 1, 3, 5, 7
  u8 startDelay;        // key-on samples left (5 .. 0)
  u8 envPhase;          // 0 attack, 1 decay, 2 sustain, 3 release
  u16 env;              // 0-2047
  u16 envRaw;           // last computed envelope before clamping (16-bit wrap)
  u8 envxOut;           // env >> 4 as it stood when this sample's output was made
  i16 out;              // this voice's last output
};

struct Dsp {
  Apu* apu;             // owner; sample data, directory and echo buffer live in its ram
  u8 regs[128];
  DspVoice voice[8];
  u32 clock;            // cycles run; kept level with the audio unit's cycle count
  u8 phase;             // the cycle within the sample that runs next, 0-31
  bool everyOther;      // key-on and key-off act on samples where it is set
  u16 counter;          // global rate counter, 30719 down to 0
  i16 noise;            // 15-bit shift register
  u8 newKon;            // KON as last written, less the voices already started
  u8 kon;               // voices to start, latched by the poll
  // Values latched by one stage and used by a later one.
  u8 tKoff;
  u8 tPmon;
  u8 tNon;
  u8 tEon;
  u8 tDir;
  u8 tSrcn;
  u8 tEsa;
  u8 tEchoFlags;        // FLG as seen by the echo writes
  u8 tAdsr1;
  u8 tBrrHeader;
  u8 tBrrByte;
  u8 tLooped;
  u8 endxBuf;
  u8 envxBuf;
  u8 outxBuf;
  u16 tDirAddr;
  u16 tBrrNextAddr;
  u16 tPitch;
  u16 tEchoPtr;
  i16 tOutput;
  i32 tMainOut[2];
  i32 tEchoOut[2];
  i32 tEchoIn[2];
  u16 echoOffset;
  u16 echoLength;
  u8 echoHistPos;
  i16 echoHist[8][2];
  i16 sampleRing[1024][2];  // left, right
  u16 sampleWrite;          // ring position is sampleWrite & 1023
  // Where the echo unit may write while the chip lags behind: two windows of
  // `watchSpan` bytes (0 when echo writes are off) and the pointer in use.
  // Derived, not saved; brought up to date after each catch-up and write.
  u16 watchBase[2];
  u16 watchSpan;
  // Not saved: runs every cycle on its own (no whole-sample runs, no skipped
  // interpolation of silent voices); the reference the fast path is proved against.
  bool reference;
};

Dsp* dsp_init(Apu* apu);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
// One cycle of the chip (one sound-CPU cycle).
void dsp_cycle(Dsp* dsp);
// Runs cycles until `clock` equals `cycles` (unsigned difference, so it survives the wrap).
void dsp_catchUp(Dsp* dsp, u32 cycles);
// 32 cycles from wherever the chip stands: one output sample.
void dsp_runSample(Dsp* dsp);
// Whether a sound-CPU read of `address` could see a byte the echo unit writes
// while the chip lags behind; the audio unit catches it up first when so.
inline bool dsp_mayWrite(const Dsp* dsp, u16 address) {
  return u16(address - dsp->watchBase[0]) < dsp->watchSpan ||
         u16(address - dsp->watchBase[1]) < dsp->watchSpan ||
         (dsp->watchSpan != 0 && u16(address - dsp->tEchoPtr) < 4);
}
u8 dsp_read(Dsp* dsp, u8 address);
void dsp_write(Dsp* dsp, u8 address, u8 value);
// Writes `count` interleaved (left, right) samples covering the last emulated frame.
void dsp_getSamples(Dsp* dsp, i16* out, int count);
void dsp_handleState(Dsp* dsp, StateHandler* sh);
// The first loaded field that the chip cannot hold, or null when there is none.
const char* dsp_checkState(const Dsp* dsp);
