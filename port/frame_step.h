// One played frame, the same with a window and without one: the rewind key, the frame's input
// (a replay's or the player's), the recording, the machine's frame (checked against its twin
// when verifying), then what the frame leaves behind: the frame count, the rewind ring, the
// battery file, and the caller's sound and picture.
//
// The headless road passes no callbacks; the windowed road passes its player input, its sound
// and its picture composition. The order lives here once, so a headless run goes through
// exactly the sequence a windowed frame does.
//
// Run-ahead: with `run_ahead` N the real frame runs and its state is kept, N more frames run
// with the same input, without sound, and the last one's picture is the one shown; then the
// machine goes back to the kept state. Everything that is stored, heard or compared (the
// frame count, recording, rewind ring, battery file, sound, the picture save slots take as
// thumbnail, the lockstep twin) follows the real frames only, so nothing of it changes with N.
#pragma once
#include <vector>

#include "snes/types.h"

struct VhTimeControls;
struct VhSram;
struct VhLockstep;

// What the caller adds to a frame. Every member may be null.
struct VhFrameHooks {
  void* context;
  // The player's input onto the machine: the ports' buttons, and the mouse layer's work-RAM
  // writes. Called in every frame that runs; with `replayed` the recording supplies the input
  // and the machine must be left alone (the caller may still follow its own held keys).
  void (*input)(void* context, Snes* machine, bool replayed);
  // The real frame's sound, right after it ran.
  void (*sound)(void* context, Snes* machine);
  // `picture` is the one to show: the step's `game_frame`, or with run-ahead the last frame
  // run ahead's. `machine` is in the state it was taken from (work RAM and sprites for the
  // panels).
  void (*picture)(void* context, Snes* machine, u32* picture);
};

struct VhFrameStep {
  Snes* machine;
  VhTimeControls* time;
  VhSram* sram;          // may be null
  VhLockstep* lockstep;  // may be null: the frame runs unverified
  u32 synced_jumps;      // the time controls' jumps the twin has followed
  u32* game_frame;       // 256 x 224, the real frame's picture; null: no picture is taken
  bool replay_refusal_fatal;  // a replay's refused state ends the run (headless)
  int run_ahead;         // frames run ahead for the picture shown, 0 to kVhRunAheadMax (config.h)
  // Run-ahead's working memory, grown on first use: the kept state and output, the picture
  // shown.
  std::vector<u8> kept_state;
  std::vector<u32> ahead_frame;
  std::vector<u8> kept_output;  // the picture and sound buffers, put back with the state
};

enum class VhFrameResult {
  ran,      // a frame ran forward
  rewound,  // the rewind key took the machine one frame back; `game_frame` shows it
  failed,   // a verified frame differed, or (headless) a replay could not go on; already said
};

// The machine, time controls, battery file and lockstep as the caller holds them now.
void vh_frame_step_init(VhFrameStep* s, Snes* machine, VhTimeControls* time, VhSram* sram,
                        VhLockstep* lockstep, u32* game_frame);

// Plays one frame. `rewind_held` is the rewind key's state; `now_ms` times the notices.
// Frames run ahead only where there is a picture to show, and not while verifying (the twin
// checks the real frames).
VhFrameResult vh_frame_step_run(VhFrameStep* s, bool rewind_held, const VhFrameHooks* hooks,
                                u32 now_ms);
