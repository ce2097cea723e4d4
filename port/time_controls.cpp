/*
 * Saves, restores, rewinds, records and replays a running machine, with the state for all of it in
 * the one VhTimeControls handed to each call. In a played frame control passes from the rewind
 * check to the replay or the player's input, then to the recording, the emulated frame and the
 * rewind ring. `input` links these steps: the replay or the begin/end pair fills it, and the
 * recording and the ring read it. A slot load, a reset or letting go of rewind adds to `jumps` and
 * gives the new state to a running recording. The headless run does the same work without a window
 * and returns -1 on a failure.
 */
#include "port/time_controls.h"
#include "port/platform.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "port/frame.h"
#include "port/frame_step.h"
#include "port/snes_ui_rasterizer.h"
#include "port/sram.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

// `second` may be null for a notice of one line; `thumbnail` is passed when the notice is about a
// particular slot's picture.
static void notify(VhTimeControls* t, const char* first, const char* second, bool error,
                   u32 now_ms, const u16* thumbnail = nullptr) {
  vh_notice_show(&t->notice, first, second, error, thumbnail, now_ms);
}

// Overwrites the whole record, so a ring already set up must go through vh_time_free first, and
// `stop` has to be set after this call. The option strings are kept as pointers and must outlive
// `t`.
void vh_time_init(VhTimeControls* t, const VhTimeOptions& options) {
  *t = VhTimeControls{};
  t->options = options;
}

// Clearing `rewind_ready` makes a second call skip the ring, and lets a later boot set it up
// again.
void vh_time_free(VhTimeControls* t) {
  if (t->rewind_ready) vh_rewind_free(&t->rewind);
  t->rewind_ready = false;
  t->recording = VhRecording{};
  t->replay = VhReplay{};
}

// The order matters: the state is loaded first, so that the ring and the recording both begin from
// the machine as loaded, and the replay is prepared last. A replay file that is refused ends the
// function early, with the ring and any recording already running.
void vh_time_on_boot(VhTimeControls* t, Snes* machine, VhSram* sram, u32 now_ms) {
  t->since_power_on = 0;
  t->rewinding = false;
  // When this setup fails the flag stays false, the game plays on without rewind, and the next
  // boot tries again. Uses of the ring elsewhere depend on this flag.
  if (!t->rewind_ready) {
    t->rewind_ready = vh_rewind_init(&t->rewind, kVhRewindDepthFrames, kVhRewindInterval);
  }
  bool loaded = false;
  if (t->options.load_state_path && !t->first_boot_done) {
    // The battery file beside the ROM is the player's save: it stays as it is.
    const VhSlotStatus status = vh_slot_load_file(t->options.load_state_path, machine, false,
                                                  &t->since_power_on, t->thumbnail);
    loaded = status == VhSlotStatus::ok;
    if (loaded) t->jumps++;
    if (!loaded) {
      fprintf(stderr, "[SLOT] Cannot load %s: %s\n", t->options.load_state_path,
              vh_slot_status_text(status));
      notify(t, "STATE NOT LOADED", vh_slot_status_text(status), true, now_ms);
    }
  }
  // Set even when the load failed, so a machine booted later in the session does not get the state
  // meant for the first one.
  t->first_boot_done = true;
  if (t->rewind_ready) vh_rewind_reset(&t->rewind, machine);
  // `recording_done` keeps a second machine from starting a new recording that would replace the
  // first one's file.
  if (t->options.record_path && !t->recording_on && !t->recording_done) {
    vh_replay_record_start(&t->recording, machine, loaded);
    t->recording_on = true;
  }
  if (t->options.replay_path && !t->replay_started) {
    // Set before the file is read, so a replay that was refused is not tried again at the next
    // boot.
    t->replay_started = true;
    const VhCartId cart = vh_cart_id(machine);
    const VhSlotStatus status = vh_replay_read_file(t->options.replay_path, &cart, &t->replay);
    if (status != VhSlotStatus::ok) {
      fprintf(stderr, "[REPLAY] Cannot replay %s: %s\n", t->options.replay_path,
              vh_replay_status_text(status));
      notify(t, "CANNOT REPLAY", vh_replay_status_text(status), true, now_ms);
      return;
    }
    t->cursor = VhReplayCursor{};
    t->replaying = true;
    // A replay's battery RAM is the recording's: the player's battery file is left alone.
    if (sram) sram->blocked = true;
    notify(t, "REPLAYING", nullptr, false, now_ms);
  }
}

// Dropping the machine while the rewind key is held has to finish the rewind here, since no later
// frame will see the key released: the state reached goes into the recording before it is written.
// A second call finds `recording_on` false and writes nothing.
void vh_time_on_drop(VhTimeControls* t, Snes* machine) {
  if (t->rewinding) {
    if (t->rewind_ready) vh_rewind_resume(&t->rewind);
    if (t->recording_on) vh_replay_record_state(&t->recording, machine);
  }
  t->rewinding = false;
  t->replaying = false;
  if (!t->recording_on) return;
  t->recording_on = false;
  t->recording_done = true;
  char reason[160] = "";
  if (!vh_replay_write_file(&t->recording, t->options.record_path, reason, sizeof(reason))) {
    fprintf(stderr, "[REPLAY] Cannot write recording %s: %s\n", t->options.record_path, reason);
    t->save_failed = true;
  }
}

// A failed write sets `save_failed` and prints a line, but does not hold up the exit.
void vh_time_at_exit(VhTimeControls* t, Snes* machine, const u32* game_frame) {
  if (!t->options.save_state_path) return;
  vh_slot_make_thumbnail(game_frame, t->thumbnail);
  char reason[160] = "";
  if (!vh_slot_save_file(t->options.save_state_path, machine, t->since_power_on, t->thumbnail,
                         reason, sizeof(reason))) {
    fprintf(stderr, "[SLOT] Cannot write %s: %s\n", t->options.save_state_path, reason);
    t->save_failed = true;
  }
}

// A load or a rewind took the machine elsewhere: a replay cannot go on from there, and the
// recording (and, for a load, the rewind ring) take the new state.
static void machine_jumped(VhTimeControls* t, Snes* machine, bool into_ring, u32 now_ms) {
  t->jumps++;
  if (t->replaying) {
    t->replaying = false;
    notify(t, "REPLAY STOPPED", nullptr, false, now_ms);
  }
  if (t->recording_on) vh_replay_record_state(&t->recording, machine);
  if (into_ring && t->rewind_ready) vh_rewind_mark(&t->rewind, machine);
}

// The slot just chosen: its date (the file's own time) and thumbnail, or why there is none.
static void show_slot(VhTimeControls* t, Snes* machine, const char* path, u32 now_ms) {
  char first[32];
  snprintf(first, sizeof(first), "SLOT %d", t->slot);
  time_t mtime = 0;
  if (!path || !vh_platform_file_time(path, &mtime)) {
    notify(t, first, "EMPTY", false, now_ms);
    return;
  }
  std::vector<u8> file;
  VhSlotStatus status = vh_slot_read_file(path, &file);
  // The file can disappear between the time query above and this read; that too counts as an empty
  // slot.
  if (status == VhSlotStatus::missing) {
    notify(t, first, "EMPTY", false, now_ms);
    return;
  }
  const VhCartId cart = vh_cart_id(machine);
  if (status == VhSlotStatus::ok) {
    // Checking against this cartridge's identity lets the notice give the reason a file cannot be
    // used before the player tries to load it.
    status = vh_slot_decode(file.data(), file.size(), &cart, nullptr, t->thumbnail, nullptr);
  }
  if (status != VhSlotStatus::ok) {
    notify(t, first, vh_slot_status_text(status), true, now_ms);
    return;
  }
  // Some file systems keep times no calendar date can express: the save is still shown.
  char when[24] = "";
  struct tm local;
#ifdef _WIN32
  const bool dated = localtime_s(&local, &mtime) == 0;
#else
  const bool dated = localtime_r(&mtime, &local) != nullptr;
#endif
  // strftime returns 0 when the text does not fit, and the buffer's contents are then unspecified,
  // so the fallback has to overwrite it.
  if (!dated || strftime(when, sizeof(when), "%Y-%m-%d %H:%M", &local) == 0) {
    snprintf(when, sizeof(when), "AT AN UNKNOWN DATE");
  }
  char second[40];
  snprintf(second, sizeof(second), "SAVED %s", when);
  notify(t, first, second, false, now_ms, t->thumbnail);
}

// The path is first built for the current slot. Choosing another slot changes `t->slot`, so that
// branch builds it again and returns before the length check; a path that does not fit is then
// shown as an empty slot.
void vh_time_key(VhTimeControls* t, Snes* machine, const char* rom_path, VhTimeKey key,
                 const u32* game_frame, u32 now_ms) {
  char path[1024];
  const bool have_path = vh_slot_path_for_rom(rom_path, t->slot, path, sizeof(path));
  char first[40];
  if (key == VhTimeKey::next_slot || key == VhTimeKey::prev_slot) {
    // Going back adds the slot count less one instead of subtracting, so the value never turns
    // negative before the remainder. With ten slots, 3 becomes 12 % 10 = 2 and 0 becomes 9; going
    // forward, 9 becomes 10 % 10 = 0.
    t->slot = (t->slot + (key == VhTimeKey::next_slot ? 1 : kVhSlotCount - 1)) % kVhSlotCount;
    const bool ok = vh_slot_path_for_rom(rom_path, t->slot, path, sizeof(path));
    show_slot(t, machine, ok ? path : nullptr, now_ms);
    return;
  }
  if (!have_path) {
    notify(t, "ROM PATH TOO LONG FOR SLOTS", nullptr, true, now_ms);
    return;
  }
  if (key == VhTimeKey::save) {
    vh_slot_make_thumbnail(game_frame, t->thumbnail);
    char reason[160] = "";
    if (vh_slot_save_file(path, machine, t->since_power_on, t->thumbnail, reason, sizeof(reason))) {
      snprintf(first, sizeof(first), "SAVED SLOT %d", t->slot);
      notify(t, first, nullptr, false, now_ms, t->thumbnail);
    } else {
      fprintf(stderr, "[SLOT] Cannot write %s: %s\n", path, reason);
      snprintf(first, sizeof(first), "SLOT %d NOT SAVED", t->slot);
      // The reason's first clause, as the notice writes it: "IT IS A LINK".
      char why[kVhNoticeLineChars + 1];
      // strcspn counts the characters before the first semicolon, or the whole string when there
      // is none. The buffer size then cuts the text to one notice line, and an empty reason leaves
      // the second line out.
      snprintf(why, sizeof why, "%.*s", static_cast<int>(strcspn(reason, ";")), reason);
      vh_snes_text_upper(why);
      notify(t, first, why[0] ? why : nullptr, true, now_ms);
    }
    return;
  }
  const bool with_battery = key == VhTimeKey::load_all;
  // The frame count and picture are loaded into locals, so a missing or refused file leaves those
  // in `t` unchanged.
  u64 frames = 0;
  u16 thumbnail[kVhThumbPixels];
  const VhSlotStatus status = vh_slot_load_file(path, machine, with_battery, &frames, thumbnail);
  if (status == VhSlotStatus::missing) {
    snprintf(first, sizeof(first), "SLOT %d EMPTY", t->slot);
    notify(t, first, nullptr, false, now_ms);
    return;
  }
  if (status != VhSlotStatus::ok) {
    fprintf(stderr, "[SLOT] Cannot load %s: %s\n", path, vh_slot_status_text(status));
    snprintf(first, sizeof(first), "SLOT %d NOT LOADED", t->slot);
    notify(t, first, vh_slot_status_text(status), true, now_ms);
    return;
  }
  t->since_power_on = frames;
  memcpy(t->thumbnail, thumbnail, sizeof(thumbnail));
  // Comes before the notices below, so that a "REPLAY STOPPED" from here is followed by the result
  // of the load.
  machine_jumped(t, machine, true, now_ms);
  snprintf(first, sizeof(first), "LOADED SLOT %d", t->slot);
  // A result above zero is taken to mean that the cartridge has battery RAM; without it there is
  // nothing to say about the battery save.
  const bool battery = snes_saveBattery(machine, nullptr) > 0;
  const char* second = !battery ? nullptr : with_battery ? "BATTERY SAVE RESTORED" : "BATTERY SAVE KEPT";
  notify(t, first, second, false, now_ms, t->thumbnail);
}

// The reset comes before machine_jumped, so the state recorded is the one after it. A soft reset
// lets the frame count run on; a power cycle starts it at zero.
void vh_time_reset(VhTimeControls* t, Snes* machine, bool power_cycle, u32 now_ms) {
  snes_reset(machine, power_cycle);
  if (power_cycle) t->since_power_on = 0;
  machine_jumped(t, machine, true, now_ms);
  notify(t, power_cycle ? "POWER CYCLED" : "SOFT RESET", nullptr, false, now_ms);
}

// `rewinding` remembers the last frame's key, so the release is handled once, on the first frame
// without it. With no ring the key has no effect and the frame is played as usual.
bool vh_time_rewind(VhTimeControls* t, Snes* machine, bool held, u32* game_frame, u32 now_ms) {
  if (!held || !t->rewind_ready) {
    if (t->rewinding) {
      // Playing on from the frame reached: that state is what the recording goes on from.
      t->rewinding = false;
      t->notice.shown = false;
      vh_rewind_resume(&t->rewind);
      machine_jumped(t, machine, false, now_ms);
    }
    return false;
  }
  // A replay ends on the first held frame, even if the ring has nothing to step back to.
  if (!t->rewinding && t->replaying) {
    t->replaying = false;
    notify(t, "REPLAY STOPPED", nullptr, false, now_ms);
  }
  t->rewinding = true;
  if (vh_rewind_step_back(&t->rewind, machine, game_frame)) {
    // Taken off only when a step succeeded, so the count follows the machine: three steps back
    // from 600 give 597. At the ring's end both stand still while the key is held.
    t->since_power_on--;
    notify(t, "<< REWIND", nullptr, false, now_ms);
  } else {
    notify(t, "<< REWIND", "NO FURTHER BACK", false, now_ms);
  }
  return true;
}

// One call can load embedded states and still supply a frame, so the change in `cursor.states` is
// checked apart from the returned step. The recording must receive such a state before the frame
// that follows it.
VhReplayInput vh_time_replay_input(VhTimeControls* t, Snes* machine, u32 now_ms) {
  if (!t->replaying) return VhReplayInput::player;
  const u32 states_before = t->cursor.states;
  const VhReplayStep step = vh_replay_next(&t->replay, &t->cursor, machine, &t->input);
  if (t->cursor.states != states_before) {
    // The replay loaded a state: the recording and the ring take it as a jump.
    t->jumps++;
    if (t->recording_on) vh_replay_record_state(&t->recording, machine);
    if (t->rewind_ready) vh_rewind_mark(&t->rewind, machine);
  }
  if (step == VhReplayStep::frame) {
    vh_frame_input_apply(machine, &t->input);
    return VhReplayInput::replayed;
  }
  // The end and a failure both stop the replay for good. The end hands this same frame to the
  // player's input, while a failure is returned as `refused` so the caller can tell them apart.
  t->replaying = false;
  notify(t, step == VhReplayStep::end ? "REPLAY ENDED" : "REPLAY FAILED", nullptr,
         step != VhReplayStep::end, now_ms);
  return step == VhReplayStep::failed ? VhReplayInput::refused : VhReplayInput::player;
}

// Gives the watch work RAM as it was before the mouse layer writes to it; vh_time_input_end needs
// this to find those writes.
void vh_time_input_begin(VhTimeControls* t, const Snes* machine) {
  vh_wram_watch_begin(&t->watch, machine->wram);
}

// Both calls fill the one `input`, so the buttons and the work-RAM writes are recorded as parts of
// the same frame.
void vh_time_input_end(VhTimeControls* t, const Snes* machine) {
  vh_frame_input_take(machine, &t->input);
  vh_wram_watch_end(&t->watch, machine->wram, &t->input);
}

// `input` must be complete by now, from vh_time_input_end or from the replay.
void vh_time_before_frame(VhTimeControls* t, Snes* machine) {
  if (t->recording_on) vh_replay_record_frame(&t->recording, machine, &t->input);
}

// Call it for frames that really ran, not while rewinding, or the count and the ring would gain
// frames that were never played.
void vh_time_after_frame(VhTimeControls* t, Snes* machine) {
  t->since_power_on++;
  if (t->rewind_ready) vh_rewind_push(&t->rewind, machine, &t->input);
}

void vh_time_draw(const VhTimeControls* t, u32* canvas, u32 now_ms) {
  vh_notice_draw(&t->notice, canvas, now_ms);
}

// Loads, replays, records and saves in that order. An error returns -1 at once, so a frame that
// fails leaves the recording and the end state unwritten.
int vh_time_run_headless(VhTimeControls* t, Snes* machine, VhSram* sram, int frame_limit,
                         bool frames_given, bool keep_battery_file, u32* game_frame,
                         VhLockstep* lockstep) {
  const VhTimeOptions& o = t->options;
  const VhCartId cart = vh_cart_id(machine);
  bool thumbnail_loaded = false;
  t->since_power_on = 0;
  if (o.load_state_path) {
    // With the battery file in play it is the player's save and wins over the state's copy.
    const VhSlotStatus status = vh_slot_load_file(o.load_state_path, machine, !keep_battery_file,
                                                  &t->since_power_on, t->thumbnail);
    if (status != VhSlotStatus::ok) {
      fprintf(stderr, "[ERROR] Cannot load state %s: %s\n", o.load_state_path,
              vh_slot_status_text(status));
      return -1;
    }
    thumbnail_loaded = true;
    t->jumps++;
  }
  int frame_count = frame_limit;
  if (o.replay_path) {
    const VhSlotStatus status = vh_replay_read_file(o.replay_path, &cart, &t->replay);
    if (status != VhSlotStatus::ok) {
      fprintf(stderr, "[ERROR] Cannot replay %s: %s\n", o.replay_path, vh_replay_status_text(status));
      return -1;
    }
    // An explicit frame count wins over the replay's length: a replay of 1200 frames runs 1200 by
    // default, or 300 if 300 were asked for.
    if (!frames_given) frame_count = static_cast<int>(t->replay.frames);
    t->cursor = VhReplayCursor{};
    t->replaying = true;
    // A replay's battery RAM is the recording's: the player's battery file is left alone.
    if (sram) sram->blocked = true;
  }
  if (o.record_path) {
    vh_replay_record_start(&t->recording, machine, o.load_state_path != nullptr);
    t->recording_on = true;
  }

  // The twin was made from the machine as booted. Past a replay's end the buttons stay as
  // they were: there is no player to take over.
  VhFrameStep step{};
  vh_frame_step_init(&step, machine, t, sram, lockstep, nullptr);
  // With no player to take over, a refused state has to fail the run instead of letting it go on
  // from the wrong state.
  step.replay_refusal_fatal = true;
  for (int frame = 0; frame < frame_count; frame++) {
    // Checked between frames, so the machine is never left halfway through one. A stop seen when
    // `frame` is 250 means frames 0 to 249 ran, and 250 is returned.
    if (t->stop && *t->stop) {
      frame_count = frame;
      t->stopped = true;
      break;
    }
    if (vh_frame_step_run(&step, false, nullptr, 0) == VhFrameResult::failed) return -1;
  }
  // States recorded after the last frame belong to the end point (a recording of a replay
  // keeps them too).
  if (t->replaying && !frames_given && !t->stopped) {
    const u32 states_before = t->cursor.states;
    const VhReplayStep last = vh_replay_next(&t->replay, &t->cursor, machine, &t->input);
    if (t->cursor.states != states_before) {
      t->jumps++;
      if (t->recording_on) vh_replay_record_state(&t->recording, machine);
    }
    if (last == VhReplayStep::failed) {
      fprintf(stderr, "[ERROR] Cannot replay %s: an embedded state was refused\n", o.replay_path);
      return -1;
    }
  }
  char reason[160] = "";
  if (o.record_path && !vh_replay_write_file(&t->recording, o.record_path, reason, sizeof(reason))) {
    fprintf(stderr, "[ERROR] Cannot write recording %s: %s\n", o.record_path, reason);
    return -1;
  }
  if (o.save_state_path) {
    // Without a frame since the load the picture is still the loaded one.
    if (!thumbnail_loaded || frame_count > 0) {
      vh_snes_take_picture(machine, game_frame);
      vh_slot_make_thumbnail(game_frame, t->thumbnail);
    }
    if (!vh_slot_save_file(o.save_state_path, machine, t->since_power_on, t->thumbnail, reason,
                           sizeof(reason))) {
      fprintf(stderr, "[ERROR] Cannot write state %s: %s\n", o.save_state_path, reason);
      return -1;
    }
  }
  return frame_count;
}
