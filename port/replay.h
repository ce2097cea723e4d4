// Input recording and replay: what the machine saw before each frame (both ports' buttons,
// and the work-RAM writes of the mouse layer), plus whole states where the machine jumped
// (a slot load, the end of a rewind). Replaying the frames from the same start point reaches
// the same machine state byte for byte.
//
// Recording file, all numbers little-endian:
//
//   offset size
//        0    8  magic "VHREPLAY"
//        8    4  format version (kVhReplayVersion)
//       12    4  CRC32 of the cartridge's ROM as loaded
//       16   24  the cartridge's title, NUL padded
//       40    4  start point: 0 power-on, 1 the state embedded as the first event
//       44    4  frames recorded
//       48    4  event bytes E (uncompressed)
//       52    4  compressed event bytes C
//       56    C  events, zstd
//     56+C    4  CRC32 of bytes 0 .. 56+C-1
//
// Events, one after another:
//   'F' u16 port-1 buttons, u16 port-2 buttons, u16 n, n x (u32 work-RAM index, u8 value):
//       set the buttons, write the bytes, run one frame;
//   'S' u32 state bytes R, u32 compressed bytes K, K bytes zstd: load this whole state.
#pragma once
#include <cstddef>
#include <vector>

#include "port/save_slots.h"
#include "snes/types.h"

constexpr u32 kVhReplayVersion = 1;
// The mouse layer writes a few dozen bytes in a frame at most; a frame writing more is kept
// as a whole state instead.
constexpr int kVhMaxPokes = 128;
constexpr u32 kVhWramSize = 0x20000;

struct VhWramPoke {
  u32 address;  // index into the 128 KiB work RAM
  u8 value;
};

// One frame's input as the machine takes it.
struct VhFrameInput {
  u16 buttons[2];  // port 1, port 2: bit n = button n (0 B ... 11 R), as the ports hold them
  int poke_count;  // -1: more than kVhMaxPokes writes, which the pokes do not hold
  VhWramPoke pokes[kVhMaxPokes];
};

// Work RAM as it was before the mouse layer ran, to find what it wrote.
struct VhWramWatch {
  u8 before[kVhWramSize];
};
void vh_wram_watch_begin(VhWramWatch* watch, const u8* wram);
// The bytes that differ from the copy become `input`'s pokes (poke_count -1 when too many).
void vh_wram_watch_end(const VhWramWatch* watch, const u8* wram, VhFrameInput* input);
// The same, byte by byte: the plain form the block-wise one must agree with.
void vh_wram_watch_end_reference(const VhWramWatch* watch, const u8* wram, VhFrameInput* input);

// The buttons both ports hold now; no pokes.
void vh_frame_input_take(const Snes* machine, VhFrameInput* input);
// Sets both ports' buttons and writes the pokes.
void vh_frame_input_apply(Snes* machine, const VhFrameInput* input);

struct VhRecording {
  VhCartId cart;
  bool from_state;
  u32 frames;
  std::vector<u8> events;
};

// Starts a recording of this machine: from power-on, or from its current state (embedded).
// A cartridge with battery RAM always starts from its state: what the battery held at
// power-on (a save file, or nothing) is not part of the power-on a replay can make.
void vh_replay_record_start(VhRecording* rec, Snes* machine, bool from_state);
// The input the next frame runs with; call after it is applied, before the frame runs. A
// frame whose pokes did not fit is kept as the machine's whole state and its buttons.
void vh_replay_record_frame(VhRecording* rec, Snes* machine, const VhFrameInput* input);
// The machine jumped (slot load, end of a rewind): its whole state goes into the recording.
void vh_replay_record_state(VhRecording* rec, Snes* machine);
std::vector<u8> vh_replay_encode(const VhRecording* rec);
// What a recording may replace (a recording, or an empty file; never through a link).
const struct VhWriteRule* vh_replay_write_rule();
bool vh_replay_write_file(const VhRecording* rec, const char* path, char* reason,
                          size_t reason_size);

struct VhReplay {
  VhCartId cart;
  bool from_state;
  u32 frames;
  u32 states;  // whole states embedded (the start point, loads, ends of rewinds)
  std::vector<u8> events;
};

// Checks size, magic, version, lengths, CRC, cartridge (`expected` null accepts any) and the
// shape of every event before filling `out`.
VhSlotStatus vh_replay_decode(const u8* file, size_t size, const VhCartId* expected,
                              VhReplay* out);
VhSlotStatus vh_replay_read_file(const char* path, const VhCartId* expected, VhReplay* out);
// "NOT A RECORDING", "DAMAGED", ...
const char* vh_replay_status_text(VhSlotStatus status);

struct VhReplayCursor {
  size_t offset;  // next event
  u32 frame;      // frame events taken
  u32 states;     // state events loaded
};
enum class VhReplayStep { frame, end, failed };
// Loads the states met on the way into the machine, then gives the next frame's input
// (`frame`), or reaches the end (`end`; states after the last frame are loaded too).
// `failed` when an embedded state cannot be loaded; the machine keeps the last good state.
VhReplayStep vh_replay_next(const VhReplay* replay, VhReplayCursor* cursor, Snes* machine,
                            VhFrameInput* input);
