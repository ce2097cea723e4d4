// Rewind: the machine's recent past, kept as a compressed whole state every few frames plus
// the input of every frame. Going back to any frame loads the nearest earlier snapshot and
// runs forward with the kept input, which gives exactly the state that frame had; a run of
// such frames is made once and then shown backwards one by one, so holding the key goes
// back at the speed of play.
//
// Frames are numbered as the ring counts them: state n is the machine after its n-th frame
// since the last reset, and the input of frame n takes state n to state n + 1.
#pragma once
#include <cstddef>

#include "port/replay.h"
#include "snes/types.h"

// What the shell keeps: 15 seconds of play at 60 frames a second, a snapshot every 8 frames.
constexpr int kVhRewindDepthFrames = 15 * 60;
constexpr int kVhRewindInterval = 8;

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

struct VhRewindSnapshot {
  u64 frame;
  bool jump;      // the state cannot be reached by running the frame before it (a load)
  u8* data;       // zstd
  u32 size;
  u32 capacity;
};

struct VhRewind {
  int depth;         // frames the ring reaches back, at least
  int interval;      // frames between regular snapshots
  u64 now;           // frame number of the machine's current state
  size_t state_size;
  // Snapshots in frame order, a circular array.
  VhRewindSnapshot* snaps;
  int snap_capacity;
  int snap_first;
  int snap_count;
  // The input of frame f at inputs[f % input_capacity], for the frames since the oldest
  // snapshot; input_ok false where it could not be kept (a snapshot follows it then).
  VhFrameInput* inputs;
  bool* input_ok;
  int input_capacity;
  ZSTD_CCtx_s* cctx;
  ZSTD_DCtx_s* dctx;
  u8* scratch;    // one uncompressed state
  u8* packed;     // one compressed state at its largest
  size_t packed_capacity;
  // States and pictures of frames cache_base + 1 .. cache_base + cache_count, made while
  // going back and shown from here one by one.
  u8* cache_states;
  u32* cache_pictures;
  u64 cache_base;
  int cache_count;
  bool rewinding;
};

// Allocates everything but the snapshots' own bytes, which grow as they are needed.
bool vh_rewind_init(VhRewind* rw, int depth, int interval);
void vh_rewind_free(VhRewind* rw);
// Forgets the past: the machine's current state becomes frame 0, the first snapshot.
void vh_rewind_reset(VhRewind* rw, Snes* machine);
// After the machine ran one frame with `input` (applied as vh_frame_input_apply would). A
// snapshot is taken every `interval` frames, and after a frame whose input was not kept.
void vh_rewind_push(VhRewind* rw, Snes* machine, const VhFrameInput* input);
// The machine jumped (a state was loaded): its state becomes a snapshot of the current frame.
void vh_rewind_mark(VhRewind* rw, Snes* machine);
// One frame back: the machine gets the previous frame's state and `picture` (256 x 224, may
// be null) that frame's picture when one can be made (not for a state that nothing ran
// into: the oldest, or one that was loaded); `*pictured` (may be null) tells which. False,
// and nothing changed, when the ring reaches no further back.
bool vh_rewind_step_back(VhRewind* rw, Snes* machine, u32* picture, bool* pictured = nullptr);
// Playing on from the current frame: what lay after it is dropped.
void vh_rewind_resume(VhRewind* rw);
// Frames the ring can go back from the current one.
u64 vh_rewind_available(const VhRewind* rw);
// Bytes held: snapshots, input, and the working buffers.
size_t vh_rewind_memory(const VhRewind* rw);
