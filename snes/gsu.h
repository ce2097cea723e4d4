// Super FX (GSU-2) coprocessor of "LoROM+SuperFX" cartridges: a 16-register
// RISC core with an instruction cache and a pixel plotter into work RAM,
// controlled by the CPU through $3000-$34FF and clocked by the machine.
#pragma once
#include "snes/types.h"

struct Gsu {
  Snes* machine;  // may be null: then no interrupt line is driven
  u16 r[16];      // R0-R15; R15 is the program counter
  u8 regLatch;    // low byte written by the CPU to an even register address
  bool z, cy, s, ov;
  bool go;
  bool alt1, alt2;
  bool withPrefix;
  bool irq;
  u8 sreg, dreg;
  u8 pbr;
  u8 rombr;
  u8 rambr;
  u16 cbr;
  u8 scbr;
  u8 scmr;
  u8 colr;
  u8 por;
  u8 bramr;
  u8 cfgr;
  u8 clsr;
  u8 pipe;
  bool r15Written;
  u8 romBuffer;
  u16 ramAddr;
  u8 cache[512];
  bool cacheValid[32];
  i32 budget;
  const u8* rom;
  int romSize;
  u8* ram;  // owned
  int ramSize;
};

Gsu* gsu_init(Snes* snes);
// Hands over the cartridge ROM (shared) and the work RAM (owned from now on).
void gsu_load(Gsu* gsu, const u8* rom, int romSize, u8* ram, int ramSize);
void gsu_free(Gsu* gsu);
void gsu_power(Gsu* gsu);
void gsu_reset(Gsu* gsu);

u8 gsu_read(Gsu* gsu, u16 address);
void gsu_write(Gsu* gsu, u16 address, u8 value);

bool gsu_ownsRom(Gsu* gsu);
bool gsu_ownsRam(Gsu* gsu);
bool gsu_irqPending(Gsu* gsu);

// Adds masterCycles of budget (while running) and executes while it lasts.
void gsu_tick(Gsu* gsu, int masterCycles);
// Runs until STOP, at most 100,000,000 instructions.
void gsu_run(Gsu* gsu);

void gsu_handleState(Gsu* gsu, StateHandler* sh);
// The first loaded field that the coprocessor cannot hold, or null when there is none.
const char* gsu_checkState(const Gsu* gsu);
