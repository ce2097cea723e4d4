// One played frame, the same with a window and without one: the rewind key, the frame's input
// (a replay's or the player's), the recording, the machine's frame (checked against its twin
// when verifying), then what the frame leaves behind: the frame count, the rewind ring, the
// battery file, and the caller's sound and picture.
//
// The headless road passes no callbacks; the windowed road passes its player input, its sound
// and its picture composition. The order lives here once, so a headless run goes through
// exactly the sequence a windowed frame does.
#pragma once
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
  // The picture to show is in the step's `game_frame`; `machine` is in the state it was
  // taken from (work RAM and sprites for the panels).
  void (*picture)(void* context, Snes* machine, u32* game_frame);
};

struct VhFrameStep {
  Snes* machine;
  VhTimeControls* time;
  VhSram* sram;          // may be null
  VhLockstep* lockstep;  // may be null: the frame runs unverified
  u32 synced_jumps;      // the time controls' jumps the twin has followed
  u32* game_frame;       // 256 x 224; null: no picture is taken
  bool replay_refusal_fatal;  // a replay's refused state ends the run (headless)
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
VhFrameResult vh_frame_step_run(VhFrameStep* s, bool rewind_held, const VhFrameHooks* hooks,
                                u32 now_ms);
