// Save slots, rewind and recording in the real window: keys from xdotool on an Xvfb display,
// then the recording replayed headless must end on the state the window ended on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "port/notice.h"
#include "port/presentation.h"
#include "port/replay.h"
#include "port/save_slots.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/tiny_carts.h"
#include "support/png_io.h"
#include "support/xvfb_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kArtifacts = fs::path(VH_BINARY_DIR) / "test_artifacts" / "windowed_time";

std::vector<u8> state_in(const fs::path& slot_file, u16* thumbnail = nullptr) {
  const std::vector<u8> file = read_bytes(slot_file);
  std::vector<u8> state;
  EXPECT_EQ(vh_slot_decode(file.data(), file.size(), nullptr, nullptr, thumbnail, &state), VhSlotStatus::ok)
      << slot_file;
  return state;
}

// What the player does is answered in the window, failures with their reason: a settings
// file made read-only (F10 still switches the display, and says the setting is not kept),
// and a slot whose file cannot be written.
TEST(WindowedTimeControls, FailuresAreSaidInTheWindowWithTheirReason) {
  XvfbSession session;
  ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n");
  fs::permissions(session.dir / "varnhold.ini", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(session.dir / "game.ss0");  // where slot 0 would be written
  const unsigned long window = session.start_in_window({"--frames=1000000", "game.sfc"}, 20, 20);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  // A notice is up two seconds: the key is pressed again until a screenshot catches it.
  EXPECT_TRUE(session.key_until_shown(window, "key F10",
                                      XvfbSession::shows_notice("SETTINGS NOT SAVED", "THE FILE IS READ-ONLY", true),
                                      kArtifacts / "settings_not_saved.png"));
  EXPECT_TRUE(session.key_until_shown(window, "key F2",
                                      XvfbSession::shows_notice("SLOT 0 NOT SAVED", "NOT A REGULAR FILE", true),
                                      kArtifacts / "slot_not_saved.png"));
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  fs::permissions(session.dir / "varnhold.ini", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(session.file_text("varnhold.ini"), "[boot]\nauto_boot = true\n");
}

// The pause key stops the game (the picture stays as it is), frame advance runs it a frame at
// a time, and the screenshot key writes the game's picture beside the saves.
TEST(WindowedTimeControls, PauseFrameAdvanceAndScreenshot) {
  XvfbSession session;
  ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n");
  const unsigned long window = session.start_in_window({"--frames=1000000", "game.sfc"}, 20, 20);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  const auto picture_shown = XvfbSession::picture_shown;
  ASSERT_TRUE(picture_shown(session.wait_for_screen(window, kArtifacts / "pause_first.png", picture_shown)));
  // Below the notices at the top.
  auto game_part = [](const Image& shot) {
    return std::vector<u32>(shot.pixels.begin() + 80 * kVhCanvasWidth, shot.pixels.end());
  };
  // Paused once the pause's notice is up: from then on the picture stays.
  session.xdotool("key Pause");
  const auto paused_said = XvfbSession::shows_notice("PAUSED", nullptr, false);
  ASSERT_TRUE(paused_said(session.wait_for_screen(window, kArtifacts / "paused.png", paused_said)));
  const Image paused = session.screenshot(window);
  // Still once the notice has gone: two seconds of the program's own time, after which its
  // loop draws the picture again, so a game going on would have run frames by then however
  // slowly the machine goes (a fixed wait could end before any frame came).
  const Image still = session.wait_for_screen(window, kArtifacts / "paused_still.png",
                                              [&](const Image& s) { return !paused_said(s); });
  ASSERT_FALSE(paused.pixels.empty());
  ASSERT_FALSE(still.pixels.empty());
  ASSERT_FALSE(paused_said(still)) << "the pause's notice never went";
  EXPECT_TRUE(game_part(paused) == game_part(still)) << "the game went on while paused";

  session.xdotool("key F12");
  fs::path shot_file;
  auto find_shot = [&] {
    for (const auto& entry : fs::directory_iterator(session.dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("game-", 0) == 0 && entry.path().extension() == ".png") shot_file = entry.path();
    }
    return !shot_file.empty();
  };
  ASSERT_TRUE(eventually(find_shot)) << "no screenshot beside the cartridge: " << session.file_text("stderr.txt");
  Image png;
  ASSERT_TRUE(png_read(shot_file.string(), png));
  EXPECT_EQ(png.width, 256);
  EXPECT_EQ(png.height, 224);

  // Frame advance: each press says so for two seconds from when it is taken, so once the
  // notice has gone every press sent has been taken, and the picture is the last one run.
  session.xdotool("key --delay 80 backslash backslash backslash backslash backslash backslash backslash backslash");
  const auto advance_said = XvfbSession::shows_notice("PAUSED", "FRAME ADVANCE", false);
  ASSERT_TRUE(advance_said(session.wait_for_screen(window, kArtifacts / "advance.png", advance_said)));
  ASSERT_FALSE(advance_said(session.wait_for_screen(window, kArtifacts / "advanced.png",
                                                    [&](const Image& s) { return !advance_said(s); })));
  const Image advanced = session.screenshot(window);
  EXPECT_FALSE(game_part(advanced) == game_part(still)) << "frame advance ran no frame";
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(game_part(session.screenshot(window)) == game_part(advanced)) << "still paused after advancing";
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0);
}

// Plays a session with the settings file's `extra` lines, then replays its recording headless.
void play_and_replay_headless(const std::string& extra) {
  XvfbSession session;
  ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n" + extra);
  const unsigned long window = session.start_in_window(
      {"--frames=1000000", "--record=session.vhr", "--save-state=end.st", "game.sfc"}, 20, 20);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");

  // Once the demo shows its picture, F2 saves slot 0, with a notice that shows the slot's
  // own thumbnail.
  const auto picture_shown = XvfbSession::picture_shown;
  ASSERT_TRUE(picture_shown(session.wait_for_screen(window, kArtifacts / "first_picture.png", picture_shown)));
  session.hold_key("Right", 300ms);
  session.xdotool("key F2");
  ASSERT_TRUE(eventually([&] { return fs::exists(session.dir / "game.ss0"); })) << session.file_text("stderr.txt");
  std::vector<u16> thumb(kVhThumbPixels);
  state_in(session.dir / "game.ss0", thumb.data());
  // The notice may have gone by when the first screenshot is taken on a busy machine: the
  // save is then made again (same slot, same notice, new thumbnail) until one is caught.
  bool seen = false;
  for (int attempt = 0; attempt < 5 && !seen; attempt++) {
    if (attempt > 0) {
      fs::remove(session.dir / "game.ss0");
      session.xdotool("key F2");
      ASSERT_TRUE(eventually([&] { return fs::exists(session.dir / "game.ss0"); }));
      state_in(session.dir / "game.ss0", thumb.data());
    }
    const auto notice_shown = XvfbSession::shows_notice("SAVED SLOT 0", nullptr, false, thumb.data());
    seen = notice_shown(session.wait_for_screen(window, kArtifacts / "saved_notice.png", notice_shown, 3s));
  }
  EXPECT_TRUE(seen) << "no SAVED SLOT 0 notice with the slot's thumbnail on screen";

  // Walk on, load the slot back, walk, rewind a while, walk again.
  session.hold_key("Down", 400ms);
  session.xdotool("key F4");
  session.hold_key("Left", 300ms);
  // The rewind key held until the game says it rewinds, and let go until it has stopped:
  // both ends of the rewind are then in the recording, however slowly the frames came.
  const auto rewound = XvfbSession::shows_notice("<< REWIND", nullptr, false);
  const auto rewound_to_start = XvfbSession::shows_notice("<< REWIND", "NO FURTHER BACK", false);
  const auto rewinding = [&](const Image& s) { return rewound(s) || rewound_to_start(s); };
  session.xdotool("keydown grave");
  EXPECT_TRUE(rewinding(session.wait_for_screen(window, kArtifacts / "rewinding.png", rewinding)));
  std::this_thread::sleep_for(300ms);
  session.xdotool("keyup grave");
  EXPECT_FALSE(rewinding(session.wait_for_screen(window, kArtifacts / "rewound.png",
                                                 [&](const Image& s) { return !rewinding(s); })));
  session.hold_key("Up", 300ms);
  kill(session.program, SIGTERM);  // a close request: the program ends its run normally
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0);
  EXPECT_EQ(session.file_text("stderr.txt").find("[SLOT]"), std::string::npos) << session.file_text("stderr.txt");

  VhReplay replay;
  const std::vector<u8> recording = read_bytes(session.dir / "session.vhr");
  ASSERT_EQ(vh_replay_decode(recording.data(), recording.size(), nullptr, &replay), VhSlotStatus::ok);
  EXPECT_GE(replay.states, 2u) << "the load and the end of the rewind are in the recording";
  EXPECT_GT(replay.frames, 0u);

  const ProgramResult r = run_program_in(program_path(), session.dir,
                                         {"--headless", "--replay=session.vhr", "--save-state=replayed.st", "game.sfc"});
  ASSERT_EQ(r.status, 0) << r.err;
  char pass[96];
  snprintf(pass, sizeof(pass), "[PASS] Headless execution completed (%u frames).", replay.frames);
  EXPECT_NE(r.out.find(pass), std::string::npos) << r.out;
  EXPECT_TRUE(state_in(session.dir / "replayed.st") == state_in(session.dir / "end.st"))
      << "the headless replay ends on another state than the window did";
}

TEST(WindowedTimeControls, SlotsRewindAndARecordingThatReplaysHeadless) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  play_and_replay_headless("");
}

// The frames run ahead for the picture touch nothing that is kept: the slot, the recording
// and the state at exit are the real frames' (a headless replay, which runs none, agrees).
TEST(WindowedTimeControls, RunAheadKeepsSlotsRecordingAndStatesOnTheRealFrames) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  play_and_replay_headless("[video]\nrun_ahead = 3\n");
}

}  // namespace

namespace {

// A folder where the battery file goes: the window says "BATTERY SAVE OFF:" with the reason
// as the game starts. A save the player asked for that fails (here --save-state, whose file
// was replaced meanwhile by one that is no state, --record, whose name became a link, and the
// battery RAM the game changed) fails the run at exit, each said in one line.
TEST(WindowedSaves, BatterySaveOffIsShownAndFailedSavesFailTheRun) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  XvfbSession session;
  ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  write_bytes(session.dir / "count.sfc", battery_counter_cartridge("VH WINDOW COUNT"));
  fs::create_directory(session.dir / "count.srm");
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n");
  const unsigned long window = session.start_in_window(
      {"--frames=1000000", "--save-state=end.vhs", "--record=run.vhr", "count.sfc"}, 20, 20);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");

  const auto shown = XvfbSession::shows_notice("BATTERY SAVE OFF:", "A FOLDER IS IN ITS PLACE", true);
  EXPECT_TRUE(shown(session.wait_for_screen(window, kArtifacts / "battery_save_off.png", shown, 20s)));

  write_text(session.dir / "end.vhs", "my notes, not a state");
  fs::create_symlink("end.vhs", session.dir / "run.vhr");
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  const std::string err = session.file_text("stderr.txt");
  EXPECT_EQ(session.program_status, 1) << err;
  EXPECT_NE(err.find("[SLOT] Cannot write end.vhs: the file there is not a save state"), std::string::npos) << err;
  EXPECT_NE(err.find("[SRAM] count.srm: the game's battery save changed and was not kept: a folder is in its place"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[REPLAY] Cannot write recording run.vhr: it is a link"), std::string::npos) << err;
  EXPECT_EQ(read_text(session.dir / "end.vhs"), "my notes, not a state");
  EXPECT_TRUE(fs::is_directory(session.dir / "count.srm"));
}

// A second copy on the same settings file says so in one line (and on the screen): each then
// saves only what it changed, so neither takes back the other's settings.
TEST(WindowedSaves, ASecondCopyOnTheSameSettingsIsTold) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  XvfbSession session;
  ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nrom_path = game.sfc\nauto_boot = true\n");
  session.start_program({"--frames=1000000"});
  ASSERT_NE(session.find_window(), 0u) << session.file_text("stderr.txt");

  // As the session starts its program: the window's libraries keep what they allocate.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asan_before = asan ? asan : "";
  setenv("ASAN_OPTIONS", (asan_before + (asan ? ":" : "") + "detect_leaks=0").c_str(), 1);
  setenv("DISPLAY", session.display.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const ProgramResult second = run_program_in(program_path(), session.dir, {"--frames=5", "game.sfc"}, 60);
  unsetenv("DISPLAY");
  unsetenv("SDL_AUDIODRIVER");
  if (asan) setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("[CONFIG] Another copy of the program uses " + (session.dir / "varnhold.ini").string() +
                            ": only what this one changes is saved into it\n"),
            std::string::npos)
      << second.err;
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0);
  EXPECT_EQ(session.file_text("stderr.txt").find("Another copy"), std::string::npos);
  // The second copy's one-off cartridge is not remembered; the first's settings stand.
  EXPECT_NE(session.file_text("varnhold.ini").find("rom_path = game.sfc\n"), std::string::npos);
  EXPECT_NE(session.file_text("varnhold.ini").find("auto_boot = true\n"), std::string::npos);
}

}  // namespace
