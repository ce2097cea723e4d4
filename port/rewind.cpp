/*
 * Keeps a ring of compressed snapshots and a ring of inputs, and rebuilds earlier frames from the
 * two. vh_rewind_init allocates the rings, but vh_rewind_reset must follow, because it sizes the
 * state buffers and takes the first snapshot; until one exists, push, mark and step back do
 * nothing. During play each push stores an input, advances the frame number, snapshots when due
 * and trims the old end. Stepping back fills a cache of states and pictures for one stretch, and
 * the next push or mark discards it together with the snapshots that lie ahead.
 */
#include "port/rewind.h"

#include <zstd.h>

#include <cstdlib>
#include <cstring>

#include "port/frame.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

// Snapshots are taken while playing: the fastest levels keep the cost per frame small, and
// a state is mostly long runs that they still squeeze well.
static constexpr int kCompressionLevel = -1;
// Room for snapshots taken at loads besides the regular ones.
static constexpr int kExtraSnapshots = 32;
// Counted in pixels, not bytes: offsets into the u32 cache use it directly, while copies and
// allocations multiply by sizeof(u32).
static constexpr size_t kPictureSize = size_t{kGameFrameWidth} * kGameFrameHeight;

// Index 0 is the oldest snapshot and snap_count - 1 the newest. With a capacity of 146 and
// snap_first at 145, index 1 wraps to array entry 0.
static VhRewindSnapshot& snap(VhRewind* rw, int i) {
  return rw->snaps[(rw->snap_first + i) % rw->snap_capacity];
}
static const VhRewindSnapshot& snap(const VhRewind* rw, int i) {
  return rw->snaps[(rw->snap_first + i) % rw->snap_capacity];
}

bool vh_rewind_init(VhRewind* rw, int depth, int interval) {
  *rw = VhRewind{};
  if (depth < 1 || interval < 1) return false;
  rw->depth = depth;
  rw->interval = interval;
  // For a depth of 900 and an interval of 8 this gives 112 + 2 + 32 = 146 snapshots, and 909
  // inputs below.
  rw->snap_capacity = depth / interval + 2 + kExtraSnapshots;
  rw->input_capacity = depth + interval + 1;
  rw->snaps = static_cast<VhRewindSnapshot*>(calloc(size_t(rw->snap_capacity), sizeof(VhRewindSnapshot)));
  rw->inputs = static_cast<VhFrameInput*>(calloc(size_t(rw->input_capacity), sizeof(VhFrameInput)));
  rw->input_ok = static_cast<bool*>(calloc(size_t(rw->input_capacity), sizeof(bool)));
  rw->cctx = ZSTD_createCCtx();
  rw->dctx = ZSTD_createDCtx();
  rw->cache_pictures = static_cast<u32*>(malloc(kPictureSize * sizeof(u32) * size_t(interval)));
  if (!rw->snaps || !rw->inputs || !rw->input_ok || !rw->cctx || !rw->dctx || !rw->cache_pictures) {
    vh_rewind_free(rw);
    return false;
  }
  return true;
}

void vh_rewind_free(VhRewind* rw) {
  if (rw->snaps) {
    // Goes over the full capacity, not snap_count, because dropped snapshots keep their buffers
    // for reuse. Entries never used are null from calloc.
    for (int i = 0; i < rw->snap_capacity; i++) free(rw->snaps[i].data);
  }
  free(rw->snaps);
  free(rw->inputs);
  free(rw->input_ok);
  ZSTD_freeCCtx(rw->cctx);
  ZSTD_freeDCtx(rw->dctx);
  free(rw->scratch);
  free(rw->packed);
  free(rw->cache_states);
  free(rw->cache_pictures);
  *rw = VhRewind{};
}

// The machine's state as a snapshot of the current frame; one already there is replaced.
static bool take_snapshot(VhRewind* rw, Snes* machine, bool jump) {
  const int size = snes_saveState(machine, rw->scratch);
  if (size_t(size) != rw->state_size) return false;
  const size_t n = ZSTD_compressCCtx(rw->cctx, rw->packed, rw->packed_capacity, rw->scratch,
                                     rw->state_size, kCompressionLevel);
  if (ZSTD_isError(n)) return false;
  VhRewindSnapshot* s = nullptr;
  // Two snapshots of one frame would break the search in vh_rewind_step_back, so a load during
  // that frame overwrites the regular one.
  if (rw->snap_count > 0 && snap(rw, rw->snap_count - 1).frame == rw->now) {
    s = &snap(rw, rw->snap_count - 1);
  } else {
    if (rw->snap_count == rw->snap_capacity) {
      // The ring is full: the oldest snapshot gives way, and its entry, buffer included, becomes
      // the one claimed below.
      rw->snap_first = (rw->snap_first + 1) % rw->snap_capacity;
      rw->snap_count--;
    }
    s = &snap(rw, rw->snap_count);
    rw->snap_count++;
  }
  if (s->capacity < n) {
    u8* grown = static_cast<u8*>(realloc(s->data, n));
    if (!grown) {
      // The newest entry is removed whether it was just claimed or was being replaced, since its
      // old bytes do not describe this frame. The old buffer stays with the entry, as a failed
      // realloc does not free it.
      rw->snap_count--;
      return false;
    }
    s->data = grown;
    s->capacity = static_cast<u32>(n);
  }
  memcpy(s->data, rw->packed, n);
  s->size = static_cast<u32>(n);
  s->frame = rw->now;
  s->jump = jump;
  return true;
}

static bool load_snapshot(VhRewind* rw, Snes* machine, const VhRewindSnapshot& s) {
  const size_t n = ZSTD_decompressDCtx(rw->dctx, rw->scratch, rw->state_size, s.data, s.size);
  if (ZSTD_isError(n) || n != rw->state_size) return false;
  // Going back in time takes everything back, battery RAM included: the frames that follow
  // must run on exactly the state they ran on before.
  return snes_loadState(machine, rw->scratch, static_cast<int>(rw->state_size));
}

// Drops snapshots no longer needed to reach `depth` frames back, or whose input is gone.
static void trim(VhRewind* rw) {
  // Signed arithmetic is needed: early on, now - depth is negative (10 - 900), which would wrap to
  // a huge number in u64 and drop snapshots.
  const i64 now = static_cast<i64>(rw->now);
  while (rw->snap_count > 1) {
    const i64 oldest = static_cast<i64>(snap(rw, 0).frame);
    const i64 second = static_cast<i64>(snap(rw, 1).frame);
    // The oldest may go once the second alone reaches far enough back. With now 1000 and depth
    // 900, snapshots 96 and 104 both stay, because 104 is later than frame 100. The other test
    // drops a snapshot whose first input the next push would overwrite.
    if (second <= now - rw->depth || oldest + rw->input_capacity <= now) {
      rw->snap_first = (rw->snap_first + 1) % rw->snap_capacity;
      rw->snap_count--;
    } else {
      break;
    }
  }
}

void vh_rewind_reset(VhRewind* rw, Snes* machine) {
  rw->now = 0;
  rw->snap_first = 0;
  rw->snap_count = 0;
  rw->cache_count = 0;
  rw->rewinding = false;
  const size_t size = static_cast<size_t>(snes_saveState(machine, nullptr));
  // The buffers are kept between resets as long as the state size is the same; the size starts at
  // 0, so the first reset allocates.
  if (size != rw->state_size) {
    free(rw->scratch);
    free(rw->packed);
    free(rw->cache_states);
    rw->state_size = size;
    rw->packed_capacity = ZSTD_compressBound(size);
    rw->scratch = static_cast<u8*>(malloc(size));
    rw->packed = static_cast<u8*>(malloc(rw->packed_capacity));
    rw->cache_states = static_cast<u8*>(malloc(size * size_t(rw->interval)));
  }
  if (!rw->scratch || !rw->packed || !rw->cache_states) return;
  take_snapshot(rw, machine, true);
}

void vh_rewind_resume(VhRewind* rw) {
  if (!rw->rewinding) return;
  rw->rewinding = false;
  // Play from here gives the same frame numbers new contents, so cached states and later snapshots
  // would describe a past that no longer happened.
  rw->cache_count = 0;
  while (rw->snap_count > 0 && snap(rw, rw->snap_count - 1).frame > rw->now) rw->snap_count--;
}

void vh_rewind_push(VhRewind* rw, Snes* machine, const VhFrameInput* input) {
  if (rw->snap_count == 0) return;
  vh_rewind_resume(rw);
  // The input is filed under the frame it started from, so this must come before the frame number
  // is advanced.
  const int slot = static_cast<int>(rw->now % u64(rw->input_capacity));
  VhFrameInput& kept = rw->inputs[slot];
  kept.buttons[0] = input->buttons[0];
  kept.buttons[1] = input->buttons[1];
  kept.poke_count = input->poke_count;
  if (input->poke_count > 0) {
    memcpy(kept.pokes, input->pokes, sizeof(VhWramPoke) * size_t(input->poke_count));
  }
  rw->input_ok[slot] = input->poke_count >= 0;
  rw->now++;
  const u64 last = snap(rw, rw->snap_count - 1).frame;
  // When the input was lost, the new state cannot be recomputed, so it is saved at once and marked
  // as a jump. Otherwise the distance counts from the last snapshot of either kind: after a load
  // at frame 100 the next regular one is at 108.
  if (!rw->input_ok[slot] || rw->now - last >= u64(rw->interval)) {
    take_snapshot(rw, machine, !rw->input_ok[slot]);
  }
  trim(rw);
}

void vh_rewind_mark(VhRewind* rw, Snes* machine) {
  if (rw->snap_count == 0) return;
  vh_rewind_resume(rw);
  take_snapshot(rw, machine, true);
  trim(rw);
}

bool vh_rewind_step_back(VhRewind* rw, Snes* machine, u32* picture, bool* pictured) {
  if (pictured) *pictured = false;
  if (rw->snap_count == 0 || rw->now <= snap(rw, 0).frame) return false;
  const u64 target = rw->now - 1;
  if (!rw->rewinding) {
    rw->rewinding = true;
    rw->cache_count = 0;
  }
  // The cache starts one frame after its base: with base 96 and 7 entries it serves frames 97 to
  // 103, and target 103 is entry 6.
  if (rw->cache_count > 0 && target > rw->cache_base && target <= rw->cache_base + u64(rw->cache_count)) {
    const size_t i = size_t(target - rw->cache_base - 1);
    if (!snes_loadState(machine, rw->cache_states + i * rw->state_size, static_cast<int>(rw->state_size))) {
      return false;
    }
    if (picture) memcpy(picture, rw->cache_pictures + i * kPictureSize, kPictureSize * sizeof(u32));
    if (pictured) *pictured = true;
    rw->now = target;
    return true;
  }
  rw->cache_count = 0;
  // The latest snapshot at or before the target.
  int k = rw->snap_count - 1;
  while (k > 0 && snap(rw, k).frame > target) k--;
  const VhRewindSnapshot& at = snap(rw, k);
  if (at.frame == target && (at.jump || k == 0)) {
    // Nothing runs into this state: it is loaded as it is, without a picture of its own.
    if (!load_snapshot(rw, machine, at)) return false;
    rw->now = target;
    return true;
  }
  // A regular snapshot at the target has no picture, so the stretch leading into it is replayed
  // from the one before. For target 96 with snapshots at 88 and 96, frames 89 to 96 are made. The
  // branch above took k == 0, so k - 1 is valid.
  const int base = at.frame == target ? k - 1 : k;
  const u64 from = snap(rw, base).frame;
  const u64 count = target - from;
  // The cache has room for exactly interval states and pictures, so a longer stretch is refused.
  if (count == 0 || count > u64(rw->interval)) return false;
  // All inputs are checked before the snapshot is loaded, so that a gap leaves the machine
  // untouched.
  for (u64 f = from; f < target; f++) {
    if (!rw->input_ok[f % u64(rw->input_capacity)]) return false;
  }
  if (!load_snapshot(rw, machine, snap(rw, base))) return false;
  // Runs forward through the stretch and keeps each result, so the following steps back need only
  // a load and a copy.
  for (u64 f = from; f < target; f++) {
    const size_t i = size_t(f - from);
    vh_frame_input_apply(machine, &rw->inputs[f % u64(rw->input_capacity)]);
    snes_runFrame(machine);
    snes_saveState(machine, rw->cache_states + i * rw->state_size);
    vh_snes_take_picture(machine, rw->cache_pictures + i * kPictureSize);
  }
  rw->cache_base = from;
  rw->cache_count = static_cast<int>(count);
  if (picture) {
    memcpy(picture, rw->cache_pictures + (count - 1) * kPictureSize, kPictureSize * sizeof(u32));
  }
  if (pictured) *pictured = true;
  rw->now = target;
  return true;
}

// Can exceed the depth a little, as trimming works in whole snapshots: now 1000 with the oldest at
// 96 gives 904.
u64 vh_rewind_available(const VhRewind* rw) {
  if (rw->snap_count == 0) return 0;
  return rw->now - snap(rw, 0).frame;
}

size_t vh_rewind_memory(const VhRewind* rw) {
  size_t bytes = sizeof(VhRewindSnapshot) * size_t(rw->snap_capacity);
  // Counts allocated capacity, including buffers of dropped snapshots; the zstd contexts are not
  // in the sum.
  for (int i = 0; i < rw->snap_capacity; i++) bytes += rw->snaps[i].capacity;
  bytes += (sizeof(VhFrameInput) + sizeof(bool)) * size_t(rw->input_capacity);
  bytes += rw->state_size + rw->packed_capacity;
  bytes += (rw->state_size + kPictureSize * sizeof(u32)) * size_t(rw->interval);
  return bytes;
}
