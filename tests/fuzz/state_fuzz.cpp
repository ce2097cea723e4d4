// The save-state loader on any bytes, then a few lines of the machine it made.
// A refused state must leave the machine exactly as it was.
//
// Three machines wait, one per kind of cartridge section: LoROM with battery RAM,
// DSP-1 and Super FX; the state goes to the one whose cartridge its header names
// (or the first). Each run starts from the machine's own saved state, taken three frames
// after power-on at the start of vertical blank, so the lines run cover the blank's
// interrupt. The stored length is set to the input's size, so that inputs of every size
// reach the body's checks (the length check itself is the unit tests' part).
//
// Speed: the machine is put back to its saved state only after a run that changed it (a
// refused state must not have), and the check of a refused state is one save into a
// buffer kept for it (four times the state's size), compared with the saved state.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "snes/cart.h"

namespace {

constexpr int kLines = 24;

struct Waiting {
  Snes* snes;
  FuzzBytes base;
  FuzzBytes now;    // the machine saved again after a refusal
  bool changed;     // a state was loaded (and run) since the machine was last put back
};

Waiting g_machines[3];
FuzzBytes g_state;

Waiting& machineFor(const uint8_t* data, size_t size) {
  for (Waiting& w : g_machines) {
    if (size > 12 && data[12] == w.snes->cart->type) return w;
  }
  return g_machines[0];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  const FuzzCart carts[3] = {kFuzzLoRom, kFuzzDsp1LoRom, kFuzzSuperFx};
  for (int i = 0; i < 3; i++) {
    Snes* snes = fuzz_machine(fuzz_cart_image(carts[i]));
    if (snes == nullptr) std::abort();
    for (int f = 0; f < 3; f++) snes_runFrame(snes);
    g_machines[i] = {snes, fuzz_save_state(snes), {}, false};
    g_machines[i].now.resize(g_machines[i].base.size() * 4);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  Waiting& w = machineFor(data, size);
  if (w.changed) {
    if (!snes_loadState(w.snes, w.base.data(), static_cast<int>(w.base.size()))) std::abort();
    w.changed = false;
  }
  g_state.assign(data, data + size);
  for (int i = 0; i < 4 && 8 + i < static_cast<int>(size); i++) g_state[8 + i] = static_cast<u8>(size >> (8 * i));
  if (!snes_loadState(w.snes, g_state.data(), static_cast<int>(size))) {
    // One save, into a buffer far larger than the state: a machine whose state grew past
    // it was changed by the refusal anyway, and the overrun is a finding of its own.
    const int saved = snes_saveState(w.snes, w.now.data());
    fuzz_check(saved == static_cast<int>(w.base.size()) && std::memcmp(w.now.data(), w.base.data(), w.base.size()) == 0,
               "a refused state changed the machine");
    return 0;
  }
  w.changed = true;
  fuzz_run_lines(w.snes, kLines);
  return 0;
}
