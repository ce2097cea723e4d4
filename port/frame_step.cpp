#include "port/frame_step.h"

#include <cstdio>

#include "port/config.h"
#include "port/frame.h"
#include "port/replay.h"
#include "port/sram.h"
#include "port/time_controls.h"
#include "runtime/lockstep.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

void vh_frame_step_init(VhFrameStep* s, Snes* machine, VhTimeControls* time, VhSram* sram,
                        VhLockstep* lockstep, u32* game_frame) {
  s->machine = machine;
  s->time = time;
  s->sram = sram;
  s->lockstep = lockstep;
  s->game_frame = game_frame;
}

// The machine's frame; verified, the twin first follows any jump since the last one.
static bool run_machine_frame(VhFrameStep* s) {
  if (!s->lockstep) {
    snes_runFrame(s->machine);
    return true;
  }
  const bool synced = s->time->jumps == s->synced_jumps || lockstep_resync(s->lockstep);
  s->synced_jumps = s->time->jumps;
  return synced && lockstep_frame(s->lockstep);
}

// The picture `ahead` frames on with the input held, shown through the picture hook; the
// machine is then put back as the real frame left it.
static bool run_ahead_picture(VhFrameStep* s, int ahead, const VhFrameHooks& h) {
  Snes* machine = s->machine;
  const int size = snes_saveState(machine, nullptr);
  if (s->kept_state.size() < static_cast<size_t>(size)) s->kept_state.resize(size);
  if (s->ahead_frame.empty()) {
    s->ahead_frame.resize(static_cast<size_t>(kGameFrameWidth) * kGameFrameHeight);
  }
  snes_saveState(machine, s->kept_state.data());
  const int output_size = snes_saveOutput(machine, nullptr);
  if (s->kept_output.size() < static_cast<size_t>(output_size)) s->kept_output.resize(output_size);
  snes_saveOutput(machine, s->kept_output.data());
  if (ahead > kVhRunAheadMax) ahead = kVhRunAheadMax;
  for (int i = 0; i < ahead; i++) {
    // The same input as the real frame: its buttons, and the mouse layer's writes again.
    vh_frame_input_apply(machine, &s->time->input);
    snes_runFrame(machine);
  }
  vh_snes_take_picture(machine, s->ahead_frame.data());
  if (h.picture) h.picture(h.context, machine, s->ahead_frame.data());
  if (!snes_loadState(machine, s->kept_state.data(), size)) {
    fprintf(stderr, "[ERROR] The state kept for run-ahead was refused\n");
    return false;
  }
  snes_loadOutput(machine, s->kept_output.data());
  return true;
}

VhFrameResult vh_frame_step_run(VhFrameStep* s, bool rewind_held, const VhFrameHooks* hooks,
                                u32 now_ms) {
  static const VhFrameHooks kNoHooks{};
  const VhFrameHooks& h = hooks ? *hooks : kNoHooks;
  Snes* machine = s->machine;
  VhTimeControls* t = s->time;
  // The rewind key held: a frame backwards, shown without sound.
  if (vh_time_rewind(t, machine, rewind_held, s->game_frame, now_ms)) {
    if (h.picture && s->game_frame) h.picture(h.context, machine, s->game_frame);
    return VhFrameResult::rewound;
  }
  // A replayed frame takes its input from the recording, not from the player.
  const VhReplayInput from = vh_time_replay_input(t, machine, now_ms);
  if (from == VhReplayInput::refused) {
    if (s->replay_refusal_fatal) {
      fprintf(stderr, "[ERROR] Cannot replay %s: an embedded state was refused\n",
              t->options.replay_path);
      return VhFrameResult::failed;
    }
    fprintf(stderr, "[REPLAY] An embedded state was refused\n");
  }
  const bool replayed = from == VhReplayInput::replayed;
  vh_time_input_begin(t, machine);
  if (h.input) h.input(h.context, machine, replayed);
  if (!replayed) vh_time_input_end(t, machine);
  vh_time_before_frame(t, machine);
  const bool ok = run_machine_frame(s);
  vh_time_after_frame(t, machine);
  const bool flushed = !s->sram || vh_sram_frame(s->sram, machine);
  if (s->sram && s->sram->another_copy_found) {
    // Two copies started before either saved: the second learns of the first at its save.
    s->sram->another_copy_found = false;
    vh_notice_show(&t->notice, kVhAnotherCopyLines[0], kVhAnotherCopyLines[1], true, nullptr, now_ms);
  }
  if (!flushed) {
    // Shown at every failed attempt, once a minute while the disk still refuses.
    char off[96];
    if (vh_sram_off_notice(s->sram, off, sizeof off)) {
      vh_notice_show(&t->notice, kVhSramOffTitle, off, true, nullptr, now_ms);
    } else {
      vh_notice_show(&t->notice, "BATTERY SAVE FAILED", s->sram->failure, true, nullptr, now_ms);
    }
  }
  if (h.sound) h.sound(h.context, machine);
  bool shown = true;
  if (s->game_frame) {
    vh_snes_take_picture(machine, s->game_frame);
    const int ahead = s->lockstep ? 0 : s->run_ahead;
    if (ahead > 0) {
      shown = run_ahead_picture(s, ahead, h);
    } else if (h.picture) {
      h.picture(h.context, machine, s->game_frame);
    }
  }
  return ok && shown ? VhFrameResult::ran : VhFrameResult::failed;
}
