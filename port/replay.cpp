/*
 * Turns per-frame input into a byte stream of frame and state events, packs that stream into a
 * checksummed file, and walks it again to drive a machine. While recording, the watch functions
 * reduce outside work-RAM writes to pokes, which are appended with the buttons; whole machine
 * states go into the same stream. Encoding compresses the stream, embedded states included, and
 * seals it with a CRC. Decoding checks the length of each event up front, and the step function
 * relies on that, reading events with no bounds checks of its own.
 */
#include "port/replay.h"
#include "port/platform.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port/atomic_file.h"
#include "snes/input.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

static constexpr u8 kMagic[8] = {'V', 'H', 'R', 'E', 'P', 'L', 'A', 'Y'};
static constexpr size_t kHeaderSize = 56;
static constexpr u8 kFrameEvent = 'F';
static constexpr u8 kStateEvent = 'S';
// States are packed at this level while recording; the stream that contains them is packed again
// at kStreamLevel when the file is encoded.
static constexpr int kStateLevel = 3;
static constexpr int kStreamLevel = 6;
// The event stream of a long session stays far below this; larger claims are damage.
static constexpr u32 kMaxEventBytes = 1u << 30;

// Writes byte by byte, so the result is little-endian on any host; bits above the low 16 are
// dropped.
static void put16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
static void put32(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> (8 * i));
}
static u32 get16(const u8* p) { return p[0] | p[1] << 8; }
// Each byte is widened to u32 before its shift; a plain p[3] << 24 would be computed in signed int
// and could reach the sign bit.
static u32 get32(const u8* p) {
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

void vh_wram_watch_begin(VhWramWatch* watch, const u8* wram) {
  memcpy(watch->before, wram, kVhWramSize);
}

// Yields pokes in ascending address order. A write that stored the value already there leaves no
// poke. When poke_count is -1, the array holds just the first 128 changes.
void vh_wram_watch_end(const VhWramWatch* watch, const u8* wram, VhFrameInput* input) {
  input->poke_count = 0;
  // Whole blocks first (memcmp runs wide): almost every block is unchanged.
  constexpr u32 kBlock = 1024;
  // 0x20000 bytes are exactly 128 blocks of 1024, so the inner loop stays within both buffers.
  for (u32 block = 0; block < kVhWramSize; block += kBlock) {
    if (memcmp(watch->before + block, wram + block, kBlock) == 0) continue;
    for (u32 j = block; j < block + kBlock; j++) {
      if (watch->before[j] == wram[j]) continue;
      // Tested before the store: 128 changes still fit, and the 129th sets -1 and ends the scan.
      if (input->poke_count == kVhMaxPokes) {
        input->poke_count = -1;
        return;
      }
      input->pokes[input->poke_count++] = VhWramPoke{j, wram[j]};
    }
  }
}

void vh_wram_watch_end_reference(const VhWramWatch* watch, const u8* wram, VhFrameInput* input) {
  input->poke_count = 0;
  for (u32 j = 0; j < kVhWramSize; j++) {
    if (watch->before[j] == wram[j]) continue;
    if (input->poke_count == kVhMaxPokes) {
      input->poke_count = -1;
      return;
    }
    input->pokes[input->poke_count++] = VhWramPoke{j, wram[j]};
  }
}

void vh_frame_input_take(const Snes* machine, VhFrameInput* input) {
  input->buttons[0] = machine->port1->buttons;
  input->buttons[1] = machine->port2->buttons;
  input->poke_count = 0;
}

void vh_frame_input_apply(Snes* machine, const VhFrameInput* input) {
  // All 16 bits are sent to each port, zeros included, so a button held in the previous frame is
  // released when its bit is clear.
  for (int b = 0; b < 16; b++) {
    snes_setButtonState(machine, 1, b, (input->buttons[0] >> b) & 1);
    snes_setButtonState(machine, 2, b, (input->buttons[1] >> b) & 1);
  }
  // A poke_count of -1 makes this loop run zero times, so just the buttons are applied.
  for (int i = 0; i < input->poke_count; i++) {
    // The mask keeps the index inside work RAM: 0x20005 would land on 5.
    machine->wram[input->pokes[i].address & (kVhWramSize - 1)] = input->pokes[i].value;
  }
}

void vh_replay_record_start(VhRecording* rec, Snes* machine, bool from_state) {
  rec->cart = vh_cart_id(machine);
  // The call with a null buffer serves as a size query; a result above 0 means there is battery
  // RAM and overrides a request for a power-on start.
  from_state = from_state || snes_saveBattery(machine, nullptr) > 0;
  rec->from_state = from_state;
  rec->frames = 0;
  rec->events.clear();
  // This must be the first event after the clear, since check_events refuses a from_state stream
  // that does not open with a state.
  if (from_state) vh_replay_record_state(rec, machine);
}

// Builds the event in place: the stream grows by the worst case, the state is compressed directly
// behind the 9-byte prefix, and the unused tail is cut off. The frame count stays as it is,
// because a state event runs no frame.
void vh_replay_record_state(VhRecording* rec, Snes* machine) {
  const int size = snes_saveState(machine, nullptr);
  std::vector<u8> state(static_cast<size_t>(size));
  snes_saveState(machine, state.data());
  const size_t at = rec->events.size();
  const size_t bound = ZSTD_compressBound(state.size());
  rec->events.resize(at + 9 + bound);
  // Taken after the resize, which may move the vector's storage.
  u8* p = &rec->events[at];
  const size_t n = ZSTD_compress(p + 9, bound, state.data(), state.size(), kStateLevel);
  p[0] = kStateEvent;
  put32(p + 1, static_cast<u32>(size));
  put32(p + 5, static_cast<u32>(n));
  // With at 50, bound 1000 and n 300, the stream shrinks from 1059 to 359 bytes.
  rec->events.resize(at + 9 + n);
}

// Appends 7 bytes plus 5 for each poke, so a frame with 2 pokes takes 17 bytes.
void vh_replay_record_frame(VhRecording* rec, Snes* machine, const VhFrameInput* input) {
  int pokes = input->poke_count;
  if (pokes < 0) {
    // The writes are already in work RAM: the state carries them, the frame only its buttons.
    vh_replay_record_state(rec, machine);
    // The frame goes on with an empty poke list; a count of -1 would make the size arithmetic
    // below wrap.
    pokes = 0;
  }
  // Measured only now, since a state event appended above has lengthened the stream.
  const size_t at = rec->events.size();
  rec->events.resize(at + 7 + size_t(pokes) * 5);
  u8* p = &rec->events[at];
  p[0] = kFrameEvent;
  put16(p + 1, input->buttons[0]);
  put16(p + 3, input->buttons[1]);
  put16(p + 5, static_cast<u32>(pokes));
  for (int i = 0; i < pokes; i++) {
    put32(p + 7 + i * 5, input->pokes[i].address);
    p[7 + i * 5 + 4] = input->pokes[i].value;
  }
  rec->frames++;
}

// Lays out header, compressed stream and CRC in one buffer. The compressed size is known only
// after compression, so its field is filled in late, but still before the CRC, which covers it. An
// empty vector means that compression failed; a recording without events still yields a file, as
// the header is always there.
std::vector<u8> vh_replay_encode(const VhRecording* rec) {
  std::vector<u8> file(kHeaderSize, 0);
  memcpy(&file[0], kMagic, 8);
  put32(&file[8], kVhReplayVersion);
  vh_cart_id_put(&file[12], rec->cart);
  put32(&file[40], rec->from_state ? 1 : 0);
  put32(&file[44], rec->frames);
  put32(&file[48], static_cast<u32>(rec->events.size()));
  const size_t bound = ZSTD_compressBound(rec->events.size());
  file.resize(kHeaderSize + bound);
  const size_t n = ZSTD_compress(&file[kHeaderSize], bound, rec->events.data(),
                                 rec->events.size(), kStreamLevel);
  if (ZSTD_isError(n)) return {};
  file.resize(kHeaderSize + n);
  put32(&file[52], static_cast<u32>(n));
  const u32 crc = vh_crc32(file.data(), file.size());
  file.resize(file.size() + 4);
  put32(&file[file.size() - 4], crc);
  return file;
}

// A recording replaces a recording (or an empty file), nothing else under its name.
static bool is_recording_file(const unsigned char* bytes, size_t count, unsigned long long, const void*) {
  return count >= sizeof(kMagic) && memcmp(bytes, kMagic, sizeof(kMagic)) == 0;
}
static constexpr VhWriteRule kRecordingRule = {"a recording", sizeof(kMagic), is_recording_file, nullptr,
                                               false};

const VhWriteRule* vh_replay_write_rule() { return &kRecordingRule; }

bool vh_replay_write_file(const VhRecording* rec, const char* path, char* reason,
                          size_t reason_size) {
  const std::vector<u8> file = vh_replay_encode(rec);
  if (file.empty()) {
    if (reason && reason_size) snprintf(reason, reason_size, "compression failed");
    return false;
  }
  return vh_atomic_write_file(path, file.data(), file.size(), reason, reason_size, &kRecordingRule) ==
         VhWriteStatus::written;
}

// Walks the events: every one complete, pokes inside work RAM, states of a plausible size;
// counts the frames.
static bool check_events(const std::vector<u8>& events, bool from_state, u32* frames, u32* states) {
  size_t at = 0;
  u32 count = 0, state_count = 0;
  // An empty stream is valid for a power-on start, but not when the header promises an opening
  // state.
  if (from_state && (events.empty() || events[0] != kStateEvent)) return false;
  while (at < events.size()) {
    const u8* p = &events[at];
    const size_t left = events.size() - at;
    if (p[0] == kFrameEvent) {
      // Seven bytes must be present before the poke count at offset 5 can be read; the count then
      // tells how many more are needed.
      if (left < 7) return false;
      const u32 n = get16(p + 5);
      if (n > kVhMaxPokes || left < 7 + size_t(n) * 5) return false;
      for (u32 i = 0; i < n; i++) {
        if (get32(p + 7 + i * 5) >= kVhWramSize) return false;
      }
      at += 7 + size_t(n) * 5;
      count++;
    } else if (p[0] == kStateEvent) {
      if (left < 9) return false;
      const u32 raw = get32(p + 1), packed = get32(p + 5);
      // The subtraction cannot wrap, as left is at least 9 here.
      if (raw == 0 || raw > kVhSlotMaxStateSize || packed == 0 || left - 9 < packed) return false;
      // Compares the declared sizes without unpacking; the contents are tested when vh_replay_next
      // decompresses them.
      if (ZSTD_getFrameContentSize(p + 9, packed) != raw) return false;
      at += 9 + size_t(packed);
      state_count++;
    } else {
      return false;
    }
  }
  *frames = count;
  *states = state_count;
  return true;
}

// The event stream, `raw` bytes as the header says, from its `packed` zstd frame. Idle
// play compresses some 30,000 to 1, so no ratio tells a true size from a false one: the
// buffer grows only with what the frame really produces, and a frame that declares a
// gigabyte but holds a few kilobytes fails after a few kilobytes of memory.
static bool inflate_events(const u8* frame, size_t packed, size_t raw, std::vector<u8>* out) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) return false;
  // 1000 packed bytes that claim 1,000,000 start with 81,536 bytes of buffer, which doubles to
  // 163,072, 326,144 and 652,288 and then stops at 1,000,000.
  out->assign(std::min(raw, packed * 16 + 65536), 0);
  ZSTD_inBuffer in = {frame, packed, 0};
  size_t done = 0;
  bool ok = false;
  for (;;) {
    if (done == out->size()) {
      if (out->size() == raw) {
        // Full: the frame must end here, with nothing more to give.
        u8 spare = 0;
        // One byte of room lets the decoder finish the frame; a frame that holds more than raw
        // bytes writes into it and fails the extra.pos test.
        ZSTD_outBuffer extra = {&spare, 1, 0};
        const size_t left = ZSTD_decompressStream(dctx, &extra, &in);
        ok = !ZSTD_isError(left) && left == 0 && extra.pos == 0 && in.pos == in.size;
        break;
      }
      out->resize(std::min(raw, out->size() * 2));
    }
    // Built anew each round because the resize may have moved the buffer. Output continues at
    // done, and `in` keeps its own position.
    ZSTD_outBuffer o = {out->data(), out->size(), done};
    const size_t left = ZSTD_decompressStream(dctx, &o, &in);
    done = o.pos;
    if (ZSTD_isError(left)) break;
    if (left == 0) {  // the frame ended
      ok = done == raw && in.pos == in.size;
      break;
    }
    // With output room left and no input, another call could make no progress and the loop would
    // not end.
    if (o.pos < o.size && in.pos == in.size) break;  // input used up before the frame's end
  }
  ZSTD_freeDCtx(dctx);
  return ok;
}

// The order of the tests decides the answer. The version comes before the lengths, whose place in
// the header depends on it, and the lengths before the CRC, so that a file cut short reads as
// truncated and not as damaged. `out` is filled after the last test.
VhSlotStatus vh_replay_decode(const u8* file, size_t size, const VhCartId* expected,
                              VhReplay* out) {
  if (size < 8) return VhSlotStatus::truncated;
  if (memcmp(file, kMagic, 8) != 0) return VhSlotStatus::not_a_slot;
  if (size < 12) return VhSlotStatus::truncated;
  if (get32(file + 8) != kVhReplayVersion) return VhSlotStatus::other_version;
  if (size < kHeaderSize + 4) return VhSlotStatus::truncated;
  // Held in 64 bits so that the sums below cannot wrap.
  const u64 raw = get32(file + 48), packed = get32(file + 52);
  if (size < kHeaderSize + packed + 4) return VhSlotStatus::truncated;
  if (size > kHeaderSize + packed + 4 || raw > kMaxEventBytes || get32(file + 40) > 1) {
    return VhSlotStatus::damaged;
  }
  if (vh_crc32(file, size - 4) != get32(file + size - 4)) return VhSlotStatus::damaged;
  VhCartId cart{};
  if (const VhSlotStatus id = vh_cart_id_check(file + 12, expected, &cart); id != VhSlotStatus::ok) return id;
  // The frame's own size is checked before anything is allocated for it: a small file
  // claiming a gigabyte of events is damaged, not a gigabyte of memory.
  if (ZSTD_getFrameContentSize(file + kHeaderSize, packed) != raw) return VhSlotStatus::damaged;
  std::vector<u8> events;
  if (!inflate_events(file + kHeaderSize, packed, raw, &events)) return VhSlotStatus::damaged;
  const bool from_state = get32(file + 40) == 1;
  u32 frames = 0, states = 0;
  if (!check_events(events, from_state, &frames, &states) || frames != get32(file + 44)) {
    return VhSlotStatus::damaged;
  }
  out->cart = cart;
  out->from_state = from_state;
  out->frames = frames;
  out->states = states;
  out->events = std::move(events);
  return VhSlotStatus::ok;
}

VhSlotStatus vh_replay_read_file(const char* path, const VhCartId* expected, VhReplay* out) {
  // The largest recording the header can describe; a device or a FIFO named as a recording
  // is refused without waiting on it.
  std::vector<u8> file;
  switch (vh_read_file(path, kHeaderSize + ZSTD_compressBound(kMaxEventBytes) + 4, &file)) {
    case VhReadStatus::ok: break;
    case VhReadStatus::missing: return VhSlotStatus::missing;
    // Larger than the header can describe, so it counts as damage and not as a read error.
    case VhReadStatus::too_large: return VhSlotStatus::damaged;
    default: return VhSlotStatus::unreadable;
  }
  return vh_replay_decode(file.data(), file.size(), expected, out);
}

const char* vh_replay_status_text(VhSlotStatus status) {
  // The status type is shared with save slots, whose text for this value would say NOT A SAVE
  // STATE.
  if (status == VhSlotStatus::not_a_slot) return "NOT A RECORDING";
  if (status == VhSlotStatus::missing) return "NO SUCH FILE";
  return vh_slot_status_text(status);
}

// Needs a stream that vh_replay_decode accepted. The cursor moves only past an event that
// succeeded, so after `failed` another call meets the same state event again. Applying the input
// and running the frame are left to the caller.
VhReplayStep vh_replay_next(const VhReplay* replay, VhReplayCursor* cursor, Snes* machine,
                            VhFrameInput* input) {
  const std::vector<u8>& ev = replay->events;
  while (cursor->offset < ev.size()) {
    const u8* p = &ev[cursor->offset];
    if (p[0] == kFrameEvent) {
      input->buttons[0] = static_cast<u16>(get16(p + 1));
      input->buttons[1] = static_cast<u16>(get16(p + 3));
      input->poke_count = static_cast<int>(get16(p + 5));
      for (int i = 0; i < input->poke_count; i++) {
        input->pokes[i] = VhWramPoke{get32(p + 7 + i * 5), p[7 + i * 5 + 4]};
      }
      cursor->offset += 7 + size_t(input->poke_count) * 5;
      cursor->frame++;
      return VhReplayStep::frame;
    }
    // A state event (the decoder let nothing else through).
    const u32 raw = get32(p + 1), packed = get32(p + 5);
    std::vector<u8> state(raw);
    const size_t n = ZSTD_decompress(state.data(), raw, p + 9, packed);
    if (ZSTD_isError(n) || n != raw) return VhReplayStep::failed;
    // The machine saw the whole state, battery RAM included.
    if (!snes_loadState(machine, state.data(), static_cast<int>(raw))) return VhReplayStep::failed;
    cursor->offset += 9 + size_t(packed);
    cursor->states++;
  }
  return VhReplayStep::end;
}
