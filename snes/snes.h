// The console: owner of every chip, the work RAM, the CPU-side I/O registers
// at $4200-$421F and the master clock.
#pragma once
#include "snes/types.h"

struct Cpu;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct Input;

struct Snes {
  Cpu* cpu;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  bool palTiming;
  Input* port1;
  Input* port2;
  u8 wram[0x20000];
  u32 wramAddr;
  u16 hPos;
  u16 vPos;
  u32 frameCount;
  u64 masterCycles;
  u64 syncBase;
  double apuCyclesOwed;
  bool hIrqEnable;
  bool vIrqEnable;
  bool nmiEnable;
  u16 hTime;
  u16 vTime;
  bool nmiFlag;
  bool timerMatch;
  bool irqFlag;
  bool inVblank;
  u16 joyData[4];
  bool autoJoyEnable;
  u16 autoJoyBusy;
  bool latchEnable;
  u8 multiplicand;
  u16 product;
  u16 dividend;
  u16 quotient;
  bool fastRom;
  u8 openBus;
  // The multiply/divide unit works one step per CPU cycle: steps still to go (8 for a
  // product, 16 for a quotient), which of the two, and the value written to $4203/$4206.
  u8 mathSteps;
  bool mathDivide;
  u8 mathOperand;
  // Steps of two master cycles until a timer IRQ whose counters matched is raised (0: none).
  u8 irqDelay;
  // Not machine state (never saved): true runs every step of two master cycles
  // through snes_runCycle, as the machine always did; false (the default after
  // snes_init) runs stretches in which no event falls in one go and lets a
  // waiting CPU skip to its next event. Both give the same machine, bit for bit.
  bool referenceStepping;
  // Not machine state: the machine of the same shape that a state is loaded into
  // and checked in before it reaches this one; made by the first state load.
  Snes* checkScratch;
  // Not machine state: true keeps snes_loadRom from announcing the cartridge on standard
  // output (a second machine made from a cartridge the first one already announced).
  bool quietLoad;
};

// Life cycle
Snes* snes_init();
void snes_free(Snes* snes);
void snes_reset(Snes* snes, bool hard);
void snes_handleState(Snes* snes, StateHandler* sh);
// The first loaded field of the machine or any component that the hardware cannot
// hold (a short name of it), or null when there is none.
const char* snes_checkState(const Snes* snes);

// Running
void snes_runFrame(Snes* snes);
void snes_runCycle(Snes* snes);
void snes_runCycles(Snes* snes, int cycles);
void snes_syncCycles(Snes* snes, bool start, int period);
void snes_runCpuCycle(Snes* snes);
void snes_runSpcCycle(Snes* snes);
// Chooses step-by-step (true) or event-driven (false) running for this machine;
// it may change at any time, also between two frames or after a state load.
void snes_setReferenceStepping(Snes* snes, bool reference);
// `owed` after `steps` additions of `perStep` (> 0), one at a time in double
// arithmetic, as the step accrues the audio unit's cycles: the same double,
// but long runs cost a few operations per binade instead of one per step.
double snes_accrueApuCycles(double owed, double perStep, u32 steps);

// Output hand-over
void snes_setPixelFormat(Snes* snes, int format);
void snes_setPixels(Snes* snes, u8* pixels);
void snes_setSamples(Snes* snes, i16* samples, int count);
// The machine's output buffers: the PPU's render buffer (both frames' halves) and the
// sound ring snes_setSamples reads from. They are output, not machine state, so a save state
// leaves them alone; yet the next frame's picture and sound read back into them (rows a frame
// rendered before the last frame ended, samples from before it). A caller that runs frames
// and undoes them with a state load (run-ahead) keeps the output first and puts it back.
// snes_saveOutput returns the length and copies when `out` is not null.
int snes_saveOutput(const Snes* snes, u8* out);
void snes_loadOutput(Snes* snes, const u8* in);

// Timed CPU bus (the CPU's callbacks)
u8 snes_cpuRead(Snes* snes, u32 addr);
void snes_cpuWrite(Snes* snes, u32 addr, u8 value);
void snes_cpuIdle(Snes* snes, bool waiting);
int snes_getAccessTime(Snes* snes, u32 addr);
// The H counter (dot) at master cycle `hPos` of a line, and the master cycle at which
// dot `dot` starts: dots are 4 master cycles but for dots 323 and 327, which take 6.
u16 snes_dotAt(u16 hPos);
int snes_dotStart(int dot);
// Once per line the CPU is held while the work RAM refreshes: a CPU cycle under way at
// master cycle kSnesRefreshPoint of the line, or one starting there, takes
// kSnesRefreshCycles longer.
constexpr int kSnesRefreshPoint = 538;
constexpr int kSnesRefreshCycles = 40;
// Master cycles from the current position that a run of plain accesses (work RAM and
// ROM reads, work RAM writes, internal cycles) may be charged in one go: up to the next
// dot at which the machine starts something a CPU access would see (an event, a timer
// edge, the line's end), less the refresh pause where the span could cross it. 0 when
// something is due at once or when some part of the machine watches every access (a
// pending DMA, a Super FX, the light gun, the multiply/divide unit stepping, a work RAM
// watch, bus callbacks other than the machine's own).
int snes_plainAccessRoom(const Snes* snes);

// Untimed memory map
u8 snes_read(Snes* snes, u32 addr);
u8 snes_rread(Snes* snes, u32 addr);
void snes_write(Snes* snes, u32 addr, u8 value);
u8 snes_readBBus(Snes* snes, u8 reg);
void snes_writeBBus(Snes* snes, u8 reg, u8 value);
// The work RAM index that ZUL_WATCH_WRAM reports writes to (read once), or -1 when off.
long snes_wramWatchAddress();

void snes_doAutoJoypad(Snes* snes);

// Front-end input setters; port 1 means port1, any other value port2.
void snes_setButtonState(Snes* snes, int port, int button, bool pressed);
void snes_setMouseState(Snes* snes, int port, i16 dx, i16 dy, bool left, bool right);
void snes_setSuperScopeState(Snes* snes, u16 x, u16 y, u8 buttons);
void snes_setInputDevice(Snes* snes, int port, int device);
