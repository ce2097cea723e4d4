// Recordings on any bytes: what decodes for the waiting machine (LoROM with battery RAM,
// three frames in) is played for up to 20 frames. Every frame's input stays inside work
// RAM; an embedded state the core refuses stops the replay with the machine on the last
// state that loaded.
//
// Input: byte 0 bit 1 composes the file: the rest is a 56-byte header and the events
// uncompressed, which the target compresses, fills in both lengths and closes with a
// CRC32 (mutations then change events, not zstd's bit stream). Otherwise the rest is the
// file, and bit 0 rewrites its closing CRC32 to match.
#include <zstd.h>

#include <cstddef>
#include <cstdint>

#include "port/replay.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr u32 kMaxFrames = 20;
constexpr size_t kHeader = 56;

Snes* g_machine = nullptr;
FuzzBytes g_base;
VhCartId g_cart;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  g_machine = fuzz_slot_machine();
  if (g_machine == nullptr) std::abort();
  g_base = fuzz_save_state(g_machine);
  g_cart = vh_cart_id(g_machine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzBytes file(data + 1, data + size);
  if ((data[0] & 2) && file.size() >= kHeader) {
    const size_t raw = file.size() - kHeader;
    FuzzBytes packed(ZSTD_compressBound(raw));
    const size_t n = ZSTD_compress(packed.data(), packed.size(), file.data() + kHeader, raw, 1);
    if (ZSTD_isError(n)) return 0;
    file.resize(kHeader);
    fuzz_put32(file, 48, static_cast<u32>(raw));
    fuzz_put32(file, 52, static_cast<u32>(n));
    file.insert(file.end(), packed.begin(), packed.begin() + static_cast<long>(n));
    file.resize(file.size() + 4);
    fuzz_put32(file, file.size() - 4, vh_crc32(file.data(), file.size() - 4));
  } else if ((data[0] & 1) && file.size() >= 4) {
    fuzz_put32(file, file.size() - 4, vh_crc32(file.data(), file.size() - 4));
  }
  const std::string path = fuzz_scratch_dir() + "/game.vhr";
  if (!fuzz_write_file(path, file.data(), file.size())) return 0;
  VhReplay replay;
  const VhSlotStatus status = vh_replay_read_file(path.c_str(), &g_cart, &replay);
  fuzz_check(vh_replay_status_text(status) != nullptr, "status text");
  if (status != VhSlotStatus::ok) return 0;
  fuzz_check(replay.frames <= replay.events.size() / 7 && replay.states <= replay.events.size() / 9, "counts");

  if (!snes_loadState(g_machine, g_base.data(), static_cast<int>(g_base.size()))) std::abort();
  VhReplayCursor cursor{};
  VhFrameInput input;
  for (u32 f = 0; f < kMaxFrames; f++) {
    const FuzzBytes before = fuzz_save_state(g_machine);
    const u32 loaded_before = cursor.states;
    const VhReplayStep step = vh_replay_next(&replay, &cursor, g_machine, &input);
    if (step == VhReplayStep::failed) {
      // States loaded earlier in the step stay; with none, the machine is as it was.
      if (cursor.states == loaded_before) {
        fuzz_check(fuzz_save_state(g_machine) == before, "a refused state changed the machine");
      }
      break;
    }
    if (step == VhReplayStep::end) break;
    fuzz_check(input.poke_count >= 0 && input.poke_count <= kVhMaxPokes, "poke count");
    for (int i = 0; i < input.poke_count; i++) fuzz_check(input.pokes[i].address < kVhWramSize, "poke address");
    vh_frame_input_apply(g_machine, &input);
    snes_runFrame(g_machine);
  }
  fuzz_check(cursor.frame <= replay.frames && cursor.states <= replay.states, "cursor past the recording");
  return 0;
}
