// The player's time controls around the running machine: save slots, rewind, recording and
// replay, with their notices. The shell calls in at fixed points of its frame (boot, keys,
// before and after the frame, drop, exit); everything here works on the machine record, the
// picture and the canvas it is handed, so it runs without a window too.
#pragma once
#include <csignal>

#include "port/notice.h"
#include "port/replay.h"
#include "port/rewind.h"
#include "port/save_slots.h"
#include "snes/types.h"

struct VhSram;
struct VhLockstep;

// What the command line asked for; null where an option was not given.
struct VhTimeOptions {
  const char* load_state_path;  // before the first frame (the first machine's)
  const char* save_state_path;  // after the last frame
  const char* record_path;      // the first machine's frames, written when it goes
  const char* replay_path;      // played on the first machine
};

enum class VhTimeKey {
  save,       // F2: the current slot
  next_slot,  // F3
  prev_slot,  // Shift+F3
  load,       // F4: the current slot, battery RAM kept
  load_all,   // Shift+F4: the current slot, battery RAM too
};

struct VhTimeControls {
  VhTimeOptions options;
  int slot;            // the slot save and load use, 0-9
  u64 since_power_on;  // frames, carried through slot loads
  VhRewind rewind;     // set up once, reset at every boot
  bool rewind_ready;
  bool rewinding;      // the rewind key was held at the last frame
  VhNotice notice;
  VhWramWatch watch;   // finds the mouse layer's work-RAM writes
  VhFrameInput input;  // the input of the frame being run
  VhRecording recording;
  bool recording_on;
  bool recording_done;
  VhReplay replay;
  VhReplayCursor cursor;
  bool replaying;
  bool replay_started;
  bool first_boot_done;
  u16 thumbnail[kVhThumbPixels];
  u32 jumps;  // times the machine was set to another state between frames
  bool save_failed;  // --save-state or --record could not be written (said when it failed)
  // Set (by a signal handler) to end the headless run after the frame under way; may be null.
  const volatile sig_atomic_t* stop;
  bool stopped;  // the headless run ended early for it
};

void vh_time_init(VhTimeControls* t, const VhTimeOptions& options);
void vh_time_free(VhTimeControls* t);

// A new machine: the past and the frame count start over; the first machine also gets
// --load-state, starts --record and --replay. `sram` (may be null) is the battery file kept
// for this machine; a replay leaves it alone.
void vh_time_on_boot(VhTimeControls* t, Snes* machine, VhSram* sram, u32 now_ms);
// The machine goes (launcher, exit): a rewind ends, the recording is written.
void vh_time_on_drop(VhTimeControls* t, Snes* machine);
// At exit, before the machine goes: --save-state, with the picture last shown.
void vh_time_at_exit(VhTimeControls* t, Snes* machine, const u32* game_frame);

// A slot key; `game_frame` is the picture on screen (the thumbnail of a save).
void vh_time_key(VhTimeControls* t, Snes* machine, const char* rom_path, VhTimeKey key,
                 const u32* game_frame, u32 now_ms);

// The console's reset button (soft: work RAM and the CPU's registers kept) or its power
// switch off and on (hard); the battery RAM stays either way. A recording and the rewind
// ring take it as a jump; the notice says which it was.
void vh_time_reset(VhTimeControls* t, Snes* machine, bool power_cycle, u32 now_ms);

// Call first in every played frame with the rewind key's state. While it is held the machine
// goes one frame back, `game_frame` gets that frame's picture and true is returned: the
// caller then shows it and runs no frame (and plays no sound). Letting go plays on from there.
bool vh_time_rewind(VhTimeControls* t, Snes* machine, bool held, u32* game_frame, u32 now_ms);
// Then: whether a replay supplies this frame's input (already applied to the machine; the
// player's pad and mouse are not used then). `refused`: an embedded state could not be
// loaded, the replay stopped there and the player's input takes over.
enum class VhReplayInput { player, replayed, refused };
VhReplayInput vh_time_replay_input(VhTimeControls* t, Snes* machine, u32 now_ms);
// Around the player's input: begin before the mouse layer writes work RAM, end once the
// buttons are set. Not called for a replayed frame.
void vh_time_input_begin(VhTimeControls* t, const Snes* machine);
void vh_time_input_end(VhTimeControls* t, const Snes* machine);
// Just before snes_runFrame, and just after it.
void vh_time_before_frame(VhTimeControls* t, Snes* machine);
void vh_time_after_frame(VhTimeControls* t, Snes* machine);

// The notice over the 800 x 448 canvas, while it lasts.
void vh_time_draw(const VhTimeControls* t, u32* canvas, u32 now_ms);

// The headless run: --load-state, then `frame_limit` frames (a replay's length when it
// gives the frames and `frames_given` is false), each played as the window plays it
// (port/frame_step.h) without player input, recorded or replayed, then --save-state.
// `game_frame` is scratch for the thumbnail. Returns the frames run, or -1 after one
// "[ERROR]" line on standard error. A `stop` set meanwhile ends it early, everything written:
// the frames run are returned.
// With `lockstep` (may be null) every frame runs verified, and the twin follows every jump;
// a difference (already reported) also returns -1.
int vh_time_run_headless(VhTimeControls* t, Snes* machine, VhSram* sram, int frame_limit,
                         bool frames_given, bool keep_battery_file, u32* game_frame,
                         VhLockstep* lockstep = nullptr);
