// The frame step with run-ahead, on the demo cartridge with pad input through its scenes: the
// picture shown after real frame t is the one a plain machine shows after frame t + N with
// frame t's input held, and everything else (sound, states, the real picture, the recording)
// is what a run without run-ahead gives.
#include "port/frame_step.h"

#include <gtest/gtest.h>

#include <vector>

#include "port/config.h"
#include "port/frame.h"
#include "port/replay.h"
#include "port/time_controls.h"
#include "runtime/machine.h"
#include "runtime/recomp_compat.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/demo_machine.h"

namespace {

constexpr int kSelect = 2;
constexpr int kFrames = 260;
constexpr int kSoundSamples = 534;

// The demo's walking script with Select every 40 frames: all five scenes and back within
// the run.
u16 buttons_at(int frame) {
  u16 buttons = demo_script_buttons(frame);
  if (frame % 40 == 25) buttons |= 1u << kSelect;
  return buttons;
}

void hold(Snes* machine, u16 buttons) {
  for (int b = 0; b < 16; b++) snes_setButtonState(machine, 1, b, (buttons >> b) & 1);
}

using Picture = std::vector<u32>;

// What one run leaves after each real frame.
struct Timeline {
  std::vector<std::vector<u8>> states;
  std::vector<Picture> real_pictures;   // the step's game_frame
  std::vector<Picture> shown_pictures;  // what the picture hook got
  std::vector<std::vector<i16>> sounds;
  std::vector<u8> recording;
};

struct Capture {
  int frame;
  Timeline* run;
};

Timeline run_steps(int run_ahead) {
  Timeline run;
  DemoMachine m = boot_demo_machine();
  if (!m) return run;
  Snes* machine = m.get();
  static VhTimeControls t;
  vh_time_init(&t, VhTimeOptions{});
  vh_time_on_boot(&t, machine, nullptr, 0);
  vh_replay_record_start(&t.recording, machine, false);
  t.recording_on = true;
  Picture game_frame(kGameFrameWidth * kGameFrameHeight);
  VhFrameStep step{};
  vh_frame_step_init(&step, machine, &t, nullptr, nullptr, game_frame.data());
  step.run_ahead = run_ahead;
  struct Hooks {
    static void input(void* context, Snes* machine, bool) {
      hold(machine, buttons_at(static_cast<Capture*>(context)->frame));
    }
    static void sound(void* context, Snes* machine) {
      std::vector<i16> samples(kSoundSamples * 2);
      snes_setSamples(machine, samples.data(), kSoundSamples);
      static_cast<Capture*>(context)->run->sounds.push_back(samples);
    }
    static void picture(void* context, Snes*, u32* shown) {
      static_cast<Capture*>(context)->run->shown_pictures.emplace_back(
          shown, shown + kGameFrameWidth * kGameFrameHeight);
    }
  };
  Capture capture{0, &run};
  const VhFrameHooks hooks{&capture, Hooks::input, Hooks::sound, Hooks::picture};
  hexforge_set_snes(machine);
  for (capture.frame = 0; capture.frame < kFrames; capture.frame++) {
    EXPECT_EQ(vh_frame_step_run(&step, false, &hooks, 0), VhFrameResult::ran);
    run.states.push_back(machine_state(machine));
    run.real_pictures.push_back(game_frame);
  }
  run.recording = vh_replay_encode(&t.recording);
  vh_time_free(&t);
  return run;
}

TEST(FrameStepRunAhead, ShowsTheFrameAheadAndKeepsEverythingElseOnTheRealTimeline) {
  const Timeline plain = run_steps(0);
  if (plain.states.empty()) GTEST_SKIP() << "demo cartridge not built";
  ASSERT_EQ(plain.shown_pictures, plain.real_pictures);

  for (int n = 1; n <= kVhRunAheadMax; n++) {
    SCOPED_TRACE(testing::Message() << "run-ahead " << n);
    const Timeline run = run_steps(n);
    ASSERT_EQ(run.states.size(), plain.states.size());
    // The real timeline: no state, sound, real picture or recorded byte differs.
    for (int f = 0; f < kFrames; f++) {
      ASSERT_TRUE(run.states[f] == plain.states[f]) << "state after frame " << f;
      ASSERT_TRUE(run.sounds[f] == plain.sounds[f]) << "sound of frame " << f;
      ASSERT_TRUE(run.real_pictures[f] == plain.real_pictures[f]) << "picture of frame " << f;
    }
    EXPECT_TRUE(run.recording == plain.recording);
    // The picture shown: a plain machine from frame f's state, frame f's buttons held for n
    // more frames.
    DemoMachine checker = boot_demo_machine();
    Snes* ahead_machine = checker.get();
    for (int f = 0; f < kFrames; f++) {
      ASSERT_TRUE(snes_loadState(ahead_machine, plain.states[f].data(),
                                 static_cast<int>(plain.states[f].size())));
      for (int i = 0; i < n; i++) {
        hold(ahead_machine, buttons_at(f));
        snes_runFrame(ahead_machine);
      }
      Picture expected(kGameFrameWidth * kGameFrameHeight);
      vh_snes_take_picture(ahead_machine, expected.data());
      ASSERT_TRUE(run.shown_pictures[f] == expected) << "picture shown after frame " << f;
    }
  }
}

}  // namespace
