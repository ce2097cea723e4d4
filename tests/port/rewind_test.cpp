// The rewind ring against the straightforward past: every frame's whole state and picture
// kept by the test itself.
#include "port/rewind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "port/frame.h"
#include "port/save_slots.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/demo_machine.h"

namespace {

constexpr size_t kPicturePixels = size_t{kGameFrameWidth} * kGameFrameHeight;

struct Past {
  std::vector<u32> state_crc;    // by ring frame number
  std::vector<u32> picture_crc;  // the picture the frame that made the state showed
};

u32 state_crc(Snes* machine) {
  const std::vector<u8> s = machine_state(machine);
  return vh_crc32(s.data(), s.size());
}
u32 picture_crc(const Snes* machine) {
  std::vector<u32> picture(kPicturePixels);
  vh_snes_take_picture(machine, picture.data());
  return vh_crc32(picture.data(), picture.size() * 4);
}

// Plays `frames` frames of the script from script frame `first`, as the shell does: buttons
// set, a few work-RAM writes watched, the frame run, the ring told. Every eleventh frame
// writes a byte (as the mouse layer would); `overflow_at` writes more than the input holds.
void play(Snes* machine, VhRewind* rw, Past* past, int first, int frames, int overflow_at = -1) {
  static VhWramWatch watch;
  static VhFrameInput input;
  for (int f = first; f < first + frames; f++) {
    demo_apply_script(machine, f);
    vh_wram_watch_begin(&watch, machine->wram);
    if (f % 11 == 0) machine->wram[0x1F000 + f % 64] = static_cast<u8>(f);
    if (f == overflow_at) {
      for (int i = 0; i < kVhMaxPokes + 10; i++) machine->wram[0x1E000 + i] ^= 0x5A;
    }
    vh_frame_input_take(machine, &input);
    vh_wram_watch_end(&watch, machine->wram, &input);
    demo_run_frame(machine);
    vh_rewind_push(rw, machine, &input);
    past->state_crc.resize(rw->now + 1);
    past->picture_crc.resize(rw->now + 1);
    past->state_crc[rw->now] = state_crc(machine);
    past->picture_crc[rw->now] = picture_crc(machine);
  }
}

// Steps back `steps` frames (or until the ring ends), checking each state and picture
// against the past; returns the steps taken.
int go_back(Snes* machine, VhRewind* rw, const Past& past, int steps) {
  std::vector<u32> picture(kPicturePixels);
  int taken = 0;
  for (; taken < steps; taken++) {
    bool pictured = false;
    const u64 before = rw->now;
    if (!vh_rewind_step_back(rw, machine, picture.data(), &pictured)) break;
    EXPECT_EQ(rw->now, before - 1);
    EXPECT_EQ(state_crc(machine), past.state_crc[rw->now]) << "state of frame " << rw->now;
    if (pictured) {
      EXPECT_EQ(vh_crc32(picture.data(), picture.size() * 4), past.picture_crc[rw->now])
          << "picture of frame " << rw->now;
    }
    if (::testing::Test::HasFailure()) return -1;
  }
  return taken;
}

TEST(Rewind, ReachesTheStateOfNFramesAgoExactly) {
  DemoMachine m = boot_demo_machine();
  if (!m) GTEST_SKIP() << "demo cartridge not built";
  Snes* machine = m.get();
  constexpr int kDepth = 120, kInterval = 8;
  VhRewind rw;
  ASSERT_TRUE(vh_rewind_init(&rw, kDepth, kInterval));
  vh_rewind_reset(&rw, machine);
  Past past;
  past.state_crc.push_back(state_crc(machine));
  past.picture_crc.push_back(0);

  play(machine, &rw, &past, 0, 40);
  const std::vector<u8> old_state = machine_state(machine);
  play(machine, &rw, &past, 40, 110);
  // A state load in the middle: frame 150 becomes an old state again.
  ASSERT_TRUE(snes_loadState(machine, old_state.data(), static_cast<int>(old_state.size())));
  vh_rewind_mark(&rw, machine);
  past.state_crc[rw.now] = state_crc(machine);
  play(machine, &rw, &past, 150, 150, /*overflow_at=*/230);
  ASSERT_EQ(rw.now, 300u);
  EXPECT_GE(vh_rewind_available(&rw), u64(kDepth));
  EXPECT_LE(vh_rewind_available(&rw), u64(kDepth + kInterval));

  // Back 70 frames, past the frame whose input did not fit.
  ASSERT_EQ(go_back(machine, &rw, past, 70), 70);
  // Play on from there, without the overflowing writes this time: a new past.
  play(machine, &rw, &past, 230, 30);
  ASSERT_EQ(rw.now, 260u);
  // And back again, all the way: through the new frames, the old ones and the load.
  // The ring still reaches as far into the past as it did at frame 300.
  const u64 reachable = vh_rewind_available(&rw);
  EXPECT_GE(reachable, u64(260 - (300 - kDepth)));
  EXPECT_EQ(u64(go_back(machine, &rw, past, 1000)), reachable);
  EXPECT_FALSE(vh_rewind_step_back(&rw, machine, nullptr));
  vh_rewind_free(&rw);
}

}  // namespace
