// The save-state loader on any bytes, then 10 frames of the machine it made.
// A refused state must leave the machine exactly as it was.
//
// Three machines wait, one per kind of cartridge section: LoROM with battery RAM,
// DSP-1 and Super FX; the state goes to the one whose cartridge its header names
// (or the first). Each run starts from the machine's own saved state. The stored
// length is set to the input's size, so that inputs of every size reach the
// body's checks (the length check itself is the unit tests' part).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "snes/cart.h"

namespace {

constexpr int kFrames = 10;

struct Waiting {
  Snes* snes;
  FuzzBytes base;
};

Waiting g_machines[3];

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
    g_machines[i] = {snes, fuzz_save_state(snes)};
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Waiting& w = machineFor(data, size);
  if (!snes_loadState(w.snes, w.base.data(), static_cast<int>(w.base.size()))) std::abort();
  if (size > 0x7FFFFFFF) return 0;
  FuzzBytes state(data, data + size);
  for (int i = 0; i < 4 && 8 + i < static_cast<int>(size); i++) state[8 + i] = static_cast<u8>(size >> (8 * i));
  if (!snes_loadState(w.snes, state.data(), static_cast<int>(size))) {
    if (fuzz_save_state(w.snes) != w.base) {
      std::fprintf(stderr, "a refused state changed the machine\n");
      std::abort();
    }
    return 0;
  }
  for (int i = 0; i < kFrames; i++) snes_runFrame(w.snes);
  return 0;
}
