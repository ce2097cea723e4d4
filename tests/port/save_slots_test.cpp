// Save-state slot files: the format, its checks, the battery rule, and the headless flags.
#include <algorithm>
#include "port/save_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "port/frame.h"
#include "snes/cart.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/demo_machine.h"
#include "support/run_program.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Reduces the picture the machine shows now to a slot thumbnail. Taking it again without running a
// frame gives the same pixels, which the round trip relies on.
std::vector<u16> picture_thumbnail(Snes* machine) {
  std::vector<u32> frame(kGameFrameWidth * kGameFrameHeight);
  vh_snes_take_picture(machine, frame.data());
  std::vector<u16> thumb(kVhThumbPixels);
  vh_slot_make_thumbnail(frame.data(), thumb.data());
  return thumb;
}

// A demo machine some way into its script, and its slot file.
struct SavedDemo {
  DemoMachine machine;
  std::vector<u8> file;
};

// Runs script frames 0 to frames - 1, so a caller that plays on continues with script frame
// `frames`. If the demo cannot boot, the machine is null and the file empty; callers test the
// machine before using either.
SavedDemo saved_demo(int frames) {
  SavedDemo s{boot_demo_machine(), {}};
  if (!s.machine) return s;
  for (int f = 0; f < frames; f++) {
    demo_apply_script(s.machine.get(), f);
    demo_run_frame(s.machine.get());
  }
  // State and thumbnail are taken with no frame between them, so both show the same moment.
  const std::vector<u8> state = machine_state(s.machine.get());
  const std::vector<u16> thumb = picture_thumbnail(s.machine.get());
  s.file = vh_slot_encode(VhSlotHeader{vh_cart_id(s.machine.get()), u64(frames)}, thumb.data(),
                          state.data(), state.size());
  return s;
}

TEST(SlotFile, RoundTripContinuesTheGameIdentically) {
  SavedDemo saved = saved_demo(200);
  if (!saved.machine) GTEST_SKIP() << "demo cartridge not built";
  Snes* a = saved.machine.get();
  ASSERT_FALSE(saved.file.empty());

  // Reproducible: the same state encodes to the same bytes.
  const std::vector<u8> state = machine_state(a);
  const std::vector<u16> thumb = picture_thumbnail(a);
  EXPECT_TRUE(vh_slot_encode(VhSlotHeader{vh_cart_id(a), 200}, thumb.data(), state.data(),
                             state.size()) == saved.file);

  VhSlotHeader header{};
  std::vector<u16> thumb_back(kVhThumbPixels);
  std::vector<u8> state_back;
  // Passing the cartridge id makes the decoder compare it with the one in the file; the headless
  // test passes null and checks the file alone.
  const VhCartId cart = vh_cart_id(a);
  ASSERT_EQ(vh_slot_decode(saved.file.data(), saved.file.size(), &cart, &header, thumb_back.data(),
                           &state_back),
            VhSlotStatus::ok);
  EXPECT_EQ(header.frames, 200u);
  EXPECT_EQ(memcmp(header.cart.title, "VARNHOLD DEMO", 13), 0);
  EXPECT_TRUE(thumb_back == thumb);
  EXPECT_TRUE(state_back == state);

  // A fresh machine given the slot plays on exactly like the one that saved it: state,
  // picture and sound.
  DemoMachine b = boot_demo_machine();
  ASSERT_TRUE(vh_slot_apply_state(b.get(), state_back, true));
  // Sound is interleaved stereo, so 534 samples take 534 * 2 values.
  std::vector<i16> sound_a(534 * 2), sound_b(534 * 2);
  // Both machines get the same script input and run in lockstep for 120 frames, so a piece of
  // state the slot left out has time to show as a difference.
  for (int f = 200; f < 320; f++) {
    demo_apply_script(a, f);
    demo_apply_script(b.get(), f);
    demo_run_frame(a);
    demo_run_frame(b.get());
    snes_setSamples(a, sound_a.data(), 534);
    snes_setSamples(b.get(), sound_b.data(), 534);
    // The output window is a fixed 534 samples and a frame makes 533 or 534 (32,040 Hz over
    // 60.1 frames): a frame that made 533 opens the window with the last sample of the frame
    // before, which the output ring (not part of the saved state) holds only on the machine
    // that played it. So the first frame after the load skips that one stereo sample.
    const size_t from = f == 200 ? 2 : 0;
    ASSERT_TRUE(std::equal(sound_a.begin() + long(from), sound_a.end(), sound_b.begin() + long(from))) << "frame " << f;
  }
  EXPECT_TRUE(machine_state(b.get()) == machine_state(a));
  EXPECT_TRUE(picture_thumbnail(b.get()) == picture_thumbnail(a));
}

TEST(SlotFile, ThumbnailAveragesTwoByTwoBlocks) {
  std::vector<u32> frame(kGameFrameWidth * kGameFrameHeight, 0xFF000000u);
  // Top-left block: two pure reds and two blacks; block (1,0): all one grey; last block white.
  frame[0] = frame[kGameFrameWidth] = 0xFFFF0000u;
  for (int i : {2, 3, kGameFrameWidth + 2, kGameFrameWidth + 3}) frame[i] = 0xFF404040u;
  // Rows 222-223 and columns 254-255 are the last block of a 256 by 224 picture, so they end up in
  // the last thumbnail pixel.
  for (int i : {kGameFrameWidth * 222 + 254, kGameFrameWidth * 222 + 255,
                kGameFrameWidth * 223 + 254, kGameFrameWidth * 223 + 255}) {
    frame[i] = 0xFFFFFFFFu;
  }
  std::vector<u16> thumb(kVhThumbPixels);
  vh_slot_make_thumbnail(frame.data(), thumb.data());
  EXPECT_EQ(thumb[0], 16);                              // (255 + 255) / 4 = 128 -> 16, red only
  // Red sits in the low five bits, green in the next five, blue above them. 0x40 is 64, and 64 / 8
  // = 8.
  EXPECT_EQ(thumb[1], 8 | 8 << 5 | 8 << 10);            // 0x40 -> 8 in every channel
  EXPECT_EQ(thumb[kVhThumbPixels - 1], 0x7FFF);         // white stays white
  EXPECT_EQ(vh_slot_thumb_color(0x7FFF), 0xFFFFFFFFu);
  // Going back to eight bits repeats the top bits at the bottom: 16 becomes 16 * 8 + 16 / 4 = 132
  // = 0x84, and 31 becomes 248 + 7 = 255, so white stays full white. Red returns to bits 16-23 and
  // alpha is set.
  EXPECT_EQ(vh_slot_thumb_color(16), 0xFF840000u);
}

TEST(SlotFile, BadFilesAreRefusedAndTheMachineIsUntouched) {
  SavedDemo saved = saved_demo(120);
  if (!saved.machine) GTEST_SKIP() << "demo cartridge not built";
  Snes* machine = saved.machine.get();
  // Play on, so that a load that went through would show.
  for (int f = 120; f < 150; f++) demo_run_frame(machine);
  const std::vector<u8> before = machine_state(machine);
  const std::vector<u8>& good = saved.file;

  // Each change works on its own copy of the good file, so cases don't build on one another and
  // `good` is still intact for the load at the end.
  auto with = [&](auto change) {
    std::vector<u8> f = good;
    change(f);
    return f;
  };
  // The state itself comes from this machine and would load; only the cartridge id in the header
  // is foreign.
  std::vector<u8> other_cart_state = machine_state(machine);
  VhCartId other = vh_cart_id(machine);
  other.crc32 ^= 1;
  const std::vector<u16> thumb(kVhThumbPixels, 0);
  // Encoding does not look inside the state, so these bytes get a valid seal and are turned down
  // only when the machine is asked to take them.
  std::vector<u8> junk_state(5000, 0xA5);

  struct Case {
    const char* name;
    std::vector<u8> file;
    VhSlotStatus status;
  };
  // A changed byte without reseal must fail as damaged. With reseal the checksum fits again, so
  // the case reaches the later checks: version, title, state size. The two five-byte cases differ
  // because a shortened file that still begins like the magic counts as truncated, while other
  // text is no slot at all.
  const Case cases[] = {
      {"empty: no slot at all", {}, VhSlotStatus::not_a_slot},
      {"five bytes of text", {'h', 'e', 'l', 'l', 'o'}, VhSlotStatus::not_a_slot},
      {"cut inside the magic", with([](auto& f) { f.resize(5); }), VhSlotStatus::truncated},
      {"cut inside the header", with([](auto& f) { f.resize(40); }), VhSlotStatus::truncated},
      {"cut inside the state", with([](auto& f) { f.resize(f.size() / 2); }), VhSlotStatus::truncated},
      {"last byte missing", with([](auto& f) { f.pop_back(); }), VhSlotStatus::truncated},
      {"bytes after the end", with([](auto& f) { f.push_back(0); }), VhSlotStatus::damaged},
      {"a state byte flipped", with([](auto& f) { f[f.size() - 20] ^= 0x10; }), VhSlotStatus::damaged},
      {"a thumbnail byte flipped", with([](auto& f) { f[70] ^= 1; }), VhSlotStatus::damaged},
      {"the frame count changed", with([](auto& f) { f[40] ^= 1; }), VhSlotStatus::damaged},
      {"not a slot file", with([](auto& f) { f[0] = 'X'; }), VhSlotStatus::not_a_slot},
      {"another format version", with([](auto& f) { put32(f, 8, kVhSlotVersion + 1); reseal(f); }),
       VhSlotStatus::other_version},
      {"another cartridge",
       vh_slot_encode(VhSlotHeader{other, 1}, thumb.data(), other_cart_state.data(), other_cart_state.size()),
       VhSlotStatus::other_cartridge},
      {"another title", with([](auto& f) { f[16] = 'X'; reseal(f); }), VhSlotStatus::other_cartridge},
      {"sealed but lying about the state size", with([](auto& f) { put32(f, 56, 1234); reseal(f); }),
       VhSlotStatus::damaged},
      {"sealed, decodes, but no machine state",
       vh_slot_encode(VhSlotHeader{vh_cart_id(machine), 1}, thumb.data(), junk_state.data(), junk_state.size()),
       VhSlotStatus::refused},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("slot.ss0");
    write_bytes(path, c.file);
    // 77 is a marker: a failed load must leave the caller's frame count as it was.
    u64 frames = 77;
    EXPECT_EQ(vh_slot_load_file(path.c_str(), machine, true, &frames, nullptr), c.status);
    EXPECT_EQ(frames, 77u);
    // The whole state is compared after each refusal. For the junk state, which passes the file
    // checks, this also means that a failed load leaves nothing half applied.
    EXPECT_TRUE(machine_state(machine) == before);
  }
  EXPECT_EQ(vh_slot_load_file(dir.file("none.ss1").c_str(), machine, true, nullptr, nullptr),
            VhSlotStatus::missing);
  // The good file itself goes in.
  const std::string path = dir.file("good.ss2");
  write_bytes(path, good);
  u64 frames = 0;
  EXPECT_EQ(vh_slot_load_file(path.c_str(), machine, true, &frames, nullptr), VhSlotStatus::ok);
  EXPECT_EQ(frames, 120u);
  // The file holds frame 120 and the machine stood 30 frames later, so a load that really happened
  // must change the state.
  EXPECT_FALSE(machine_state(machine) == before);
}

TEST(SlotFile, BatteryRamIsKeptUnlessTheLoadAsksForIt) {
  const std::vector<u8> image = battery_test_cartridge();
  Snes* machine = snes_init();
  ASSERT_TRUE(snes_loadRom(machine, image.data(), static_cast<int>(image.size())));
  snes_reset(machine, true);
  ASSERT_EQ(machine->cart->sramSize, 2048);
  // These two values go into the file: one in battery RAM, one in work RAM. Both are overwritten
  // before each load, so what is found afterwards tells where it came from.
  machine->cart->sram[5] = 0x11;
  machine->wram[100] = 0x22;
  ScratchDir dir;
  const std::string path = dir.file("battery.ss0");
  const std::vector<u16> thumb(kVhThumbPixels, 0);
  char reason[160] = "";
  ASSERT_TRUE(vh_slot_save_file(path.c_str(), machine, 9, thumb.data(), reason, sizeof reason)) << reason;

  struct Case {
    bool restore_battery;
    u8 battery_after;
  };
  // Both cases load the same file. Keeping leaves the newer 0x33 in battery RAM; restoring brings
  // back the saved 0x11.
  for (const Case c : {Case{false, 0x33}, Case{true, 0x11}}) {
    SCOPED_TRACE(c.restore_battery ? "restore" : "keep");
    machine->cart->sram[5] = 0x33;  // the game saved since
    // Set again in each round, because the load before has already put 0x22 back and the check
    // below would pass without a load.
    machine->wram[100] = 0x44;
    ASSERT_EQ(vh_slot_load_file(path.c_str(), machine, c.restore_battery, nullptr, nullptr),
              VhSlotStatus::ok);
    EXPECT_EQ(machine->wram[100], 0x22);  // the rest of the machine went back
    EXPECT_EQ(machine->cart->sram[5], c.battery_after);
  }
  snes_free(machine);
}

// The slot number is a single digit, 0 to 9. It replaces the extension, or is appended where the
// name has none.
TEST(SlotFile, PathsBesideTheBatterySave) {
  char out[64];
  ASSERT_TRUE(vh_slot_path_for_rom("dir/game.sfc", 3, out, sizeof out));
  EXPECT_STREQ(out, "dir/game.ss3");
  ASSERT_TRUE(vh_slot_path_for_rom("game", 9, out, sizeof out));
  EXPECT_STREQ(out, "game.ss9");
  EXPECT_FALSE(vh_slot_path_for_rom("game.sfc", 10, out, sizeof out));
  EXPECT_FALSE(vh_slot_path_for_rom("game.sfc", -1, out, sizeof out));
  // "a-rather-long-name.ss0" needs 22 characters and a terminator; with room for 8 the call must
  // fail rather than give a shortened path.
  EXPECT_FALSE(vh_slot_path_for_rom("a-rather-long-name.sfc", 0, out, 8));
}

// The length 9 leaves out the terminator. 0xCBF43926 is the well-known check value of the CRC-32
// that zip and PNG use.
TEST(SlotFile, Crc32OfTheCheckString) { EXPECT_EQ(vh_crc32("123456789", 9), 0xCBF43926u); }

// Runs the real program as a child process. Googletest builds a new fixture for each test, so each
// has its own scratch folder, and the bare file names in the arguments are found there afterwards.
class HeadlessStates : public ::testing::Test {
 protected:
  ScratchDir dir;
  fs::path demo = VH_DEMO_ROM;
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests need no check of their own.
    if (!fs::exists(program_path()) || !fs::exists(demo)) GTEST_SKIP() << "program or demo not built";
  }
  ProgramResult run(std::vector<std::string> args) { return run_headless_demo(dir.path, std::move(args)); }
};

// The count is of the frames run by this process, not of the game's total: a run of 300 frames
// after loading frame 600 reports 300.
std::string pass_line(int frames) {
  return "[PASS] Headless execution completed (" + std::to_string(frames) + " frames).\n";
}

TEST_F(HeadlessStates, SixHundredSavedThenThreeHundredMoreEqualsNineHundredStraight) {
  ProgramResult r = run({"--frames=600", "--save-state=600.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The frame count is part of the file, so the continued run must add its 300 to the loaded 600
  // for its file to equal the straight run's.
  r = run({"--frames=300", "--load-state=600.st", "--save-state=900a.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(pass_line(300)), std::string::npos) << r.out;
  r = run({"--frames=900", "--save-state=900b.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<u8> a = read_bytes(dir.path / "900a.st"), b = read_bytes(dir.path / "900b.st");
  // Two empty files would compare equal, so the first must be shown to hold something.
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "the continued run's file differs from the straight one";
  VhSlotHeader header{};
  ASSERT_EQ(vh_slot_decode(a.data(), a.size(), nullptr, &header, nullptr, nullptr), VhSlotStatus::ok);
  EXPECT_EQ(header.frames, 900u);
  // Loading and saving with no frame between gives the loaded file back, thumbnail included.
  r = run({"--frames=0", "--load-state=600.st", "--save-state=again.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_bytes(dir.path / "again.st") == read_bytes(dir.path / "600.st"));
}

TEST_F(HeadlessStates, AStateThatCannotBeLoadedEndsTheRunWithOneLine) {
  ProgramResult r = run({"--frames=10", "--save-state=good.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<u8> good = read_bytes(dir.path / "good.st");
  // Only the last 9 bytes go; the magic and header stay whole, so the file is recognised as a
  // state and reported as truncated.
  std::vector<u8> cut(good.begin(), good.begin() + static_cast<long>(good.size()) - 9);
  write_bytes(dir.path / "cut.st", cut);
  write_bytes(dir.path / "notes.st", {'h', 'e', 'l', 'l', 'o'});
  // A state of another cartridge: the same demo image with one byte of code changed.
  std::vector<u8> other_image = read_bytes(demo);
  // XOR with 0xFF changes the byte whatever it was, so the image is sure to differ from the demo.
  other_image[0x7000] ^= 0xFF;
  write_bytes(dir.path / "other.sfc", other_image);
  // Called directly because run() plays the demo image, and this state has to come from the
  // changed one.
  r = run_program_in(program_path(), dir.path,
                     {"--headless", "--frames=1", "--save-state=other.st", "other.sfc"});
  ASSERT_EQ(r.status, 0) << r.err;

  struct Case {
    const char* file;
    const char* why;
  };
  for (const Case c : {Case{"missing.st", "NO SUCH FILE"}, Case{"cut.st", "TRUNCATED"},
                       Case{"notes.st", "NOT A SAVE STATE"}, Case{"other.st", "OTHER CARTRIDGE"}}) {
    SCOPED_TRACE(c.file);
    // A save is requested too, so that the missing out.st below proves the run ended before saving
    // instead of playing on from a fresh start.
    r = run({"--frames=5", std::string("--load-state=") + c.file, "--save-state=out.st"});
    EXPECT_EQ(r.status, 1);
    // The whole error output is compared, so a second line or a different wording fails as well.
    EXPECT_EQ(r.err, std::string("[ERROR] Cannot load state ") + c.file + ": " + c.why + "\n");
    EXPECT_EQ(r.out.find("[PASS]"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path / "out.st"));
  }
}

}  // namespace
