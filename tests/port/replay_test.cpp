// Recording what the machine saw and playing it back, in this process and through the
// program's --replay.
#include "port/replay.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "port/rewind.h"
#include "port/save_slots.h"
#include "runtime/machine.h"
#include "snes/cart.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/demo_machine.h"
#include "support/run_program.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// The shell's frame as the recorder sees it: script buttons, now and then a work-RAM write
// of the kind the mouse layer makes, the input taken, recorded, run, and kept for rewind.
void play_recorded(Snes* machine, VhRecording* rec, VhRewind* rw, int first, int frames) {
  static VhWramWatch watch;
  static VhFrameInput input;
  for (int f = first; f < first + frames; f++) {
    demo_apply_script(machine, f);
    // The watch must begin before the direct write below and end after it, so that the change ends
    // up in input.pokes. The input is taken before vh_wram_watch_end, which adds the pokes to it.
    vh_wram_watch_begin(&watch, machine->wram);
    // Every thirteenth frame writes one byte. Frame 39, for example, writes 273 cut to a byte,
    // 0x11, at 0x1F107, since 39 % 32 is 7.
    if (f % 13 == 0) machine->wram[0x1F100 + f % 32] = static_cast<u8>(f * 7);
    vh_frame_input_take(machine, &input);
    vh_wram_watch_end(&watch, machine->wram, &input);
    // Recorded before the frame runs, because a replay has to hand the same input to the machine
    // at this very point. The rewind push comes after the run and so keeps the state the frame led
    // to.
    vh_replay_record_frame(rec, machine, &input);
    demo_run_frame(machine);
    vh_rewind_push(rw, machine, &input);
  }
}

// A finished session: the encoded recording, and the state of the machine that made it, which
// every replay of the file must reach byte for byte.
struct Recorded {
  std::vector<u8> file;
  std::vector<u8> end_state;
};

// 3,000 frames of the demo with pad input, a slot load at frame 1,000 (of a state saved at
// frame 600) and a rewind of 90 frames at frame 2,000.
Recorded record_session(DemoMachine& m) {
  Snes* machine = m.get();
  VhRecording rec;
  VhRewind rw;
  vh_rewind_init(&rw, 600, 8);
  vh_rewind_reset(&rw, machine);
  vh_replay_record_start(&rec, machine, false);
  play_recorded(machine, &rec, &rw, 0, 600);
  const std::vector<u8> slot = machine_state(machine);
  play_recorded(machine, &rec, &rw, 600, 400);
  // A slot load changes the machine in a way no frame input explains, so the new state itself goes
  // into the recording. Without vh_replay_record_state a replay would run on from the old frame
  // 1,000 and end elsewhere.
  EXPECT_TRUE(vh_slot_apply_state(machine, slot, false));
  vh_rewind_mark(&rw, machine);
  vh_replay_record_state(&rec, machine);
  play_recorded(machine, &rec, &rw, 1000, 1000);
  hexforge_set_snes(machine);
  // Stepping back takes nothing out of the recording. The state reached is recorded as another
  // jump, once the rewind has resumed, and play goes on from there.
  for (int i = 0; i < 90; i++) EXPECT_TRUE(vh_rewind_step_back(&rw, machine, nullptr));
  vh_rewind_resume(&rw);
  vh_replay_record_state(&rec, machine);
  play_recorded(machine, &rec, &rw, 2000, 1000);
  vh_rewind_free(&rw);
  // 600 + 400 + 1,000 + 1,000 frames: the 90 rewound ones still count, and the two recorded states
  // add none.
  EXPECT_EQ(rec.frames, 3000u);
  return {vh_replay_encode(&rec), machine_state(machine)};
}

// Gives each test its own scratch folder and runs the program inside it, so plain file names in
// the arguments are found there. Tests are skipped when the program or the demo image is absent.
class Replay : public ::testing::Test {
 protected:
  ScratchDir dir;
  fs::path demo = VH_DEMO_ROM;
  void SetUp() override {
    if (!fs::exists(program_path()) || !fs::exists(demo)) GTEST_SKIP() << "program or demo not built";
    // A folder-run set-up: battery saves beside the image.
    write_text(dir.path / "varnhold.ini", "");
  }
  ProgramResult run(std::vector<std::string> args) { return run_headless_demo(dir.path, std::move(args)); }
  std::vector<u8> state_in(const char* slot_file) {
    const std::vector<u8> file = read_bytes(dir.path / slot_file);
    std::vector<u8> state;
    // Only the state is wanted, so the other outputs are null. EXPECT is used because googletest's
    // ASSERT macros cannot stand in a function that returns a value; after a failure the caller
    // still gets whatever state holds.
    EXPECT_EQ(vh_slot_decode(file.data(), file.size(), nullptr, nullptr, nullptr, &state),
              VhSlotStatus::ok);
    return state;
  }
};

TEST_F(Replay, HeadlessReplayOfThreeThousandFramesWithALoadAndARewindEndsOnTheSameState) {
  DemoMachine m = boot_demo_machine();
  const Recorded recorded = record_session(m);
  write_bytes(dir.path / "session.vhr", recorded.file);
  // No frame count is passed: the 3,000 in the pass line comes from the recording. The same run
  // also records itself, for the second check below.
  ProgramResult r = run({"--replay=session.vhr", "--save-state=end.st", "--record=again.vhr"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[PASS] Headless execution completed (3000 frames).\n"), std::string::npos) << r.out;
  // Compared as a bool, so that a mismatch prints the message and not two whole machine states.
  EXPECT_TRUE(state_in("end.st") == recorded.end_state) << "the replay ends on another state";
  // Recording a replay keeps its jumps: the new recording ends there too.
  r = run({"--replay=again.vhr", "--save-state=again.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(state_in("again.st") == recorded.end_state) << "the re-recorded replay ends elsewhere";

  // The same recording decoded and played in this process.
  VhReplay replay;
  ASSERT_EQ(vh_replay_decode(recorded.file.data(), recorded.file.size(), nullptr, &replay), VhSlotStatus::ok);
  EXPECT_FALSE(replay.from_state);
  DemoMachine again = boot_demo_machine();
  VhReplayCursor cursor{};
  static VhFrameInput input;
  // vh_replay_next also puts the recorded slot load and rewind into the machine, which is why it
  // takes the machine as well as the input. The input must then be applied before the frame runs,
  // as it was when recorded.
  while (vh_replay_next(&replay, &cursor, again.get(), &input) == VhReplayStep::frame) {
    vh_frame_input_apply(again.get(), &input);
    demo_run_frame(again.get());
  }
  EXPECT_EQ(cursor.frame, 3000u);
  EXPECT_TRUE(machine_state(again.get()) == recorded.end_state);
}

// The replay is given no --load-state: the recording carries its own start state. It counts only
// the 150 recorded frames, not the 200 that led up to them.
TEST_F(Replay, RecordingFromALoadedStateReplaysToTheSameEnd) {
  ProgramResult r = run({"--frames=200", "--save-state=start.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--frames=150", "--load-state=start.st", "--record=from_state.vhr", "--save-state=recorded.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--replay=from_state.vhr", "--save-state=replayed.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(150 frames)"), std::string::npos) << r.out;
  EXPECT_TRUE(state_in("replayed.st") == state_in("recorded.st"));
  VhReplay replay;
  const std::vector<u8> file = read_bytes(dir.path / "from_state.vhr");
  ASSERT_EQ(vh_replay_decode(file.data(), file.size(), nullptr, &replay), VhSlotStatus::ok);
  EXPECT_TRUE(replay.from_state);
}

// Runs the fast search and the plain reference over the same watch and the same memory, and wants
// equal counts, addresses and values in the same order.
TEST(WramWatch, BlockwiseSearchFindsWhatTheByteByByteOneFinds) {
  static VhWramWatch watch;
  static u8 wram[kVhWramSize];
  static VhFrameInput fast, plain;
  // Since 131 is odd, any 256 neighbouring bytes all differ (7, 138, 13, ...), so a value read
  // from a nearby wrong address shows up.
  for (u32 i = 0; i < kVhWramSize; i++) wram[i] = static_cast<u8>(i * 131 + 7);
  struct Case {
    const char* name;
    std::vector<u32> changed;
  };
  std::vector<u32> scattered, too_many, just_enough;
  // The addresses must be distinct: a repeated one would be flipped twice, back to its old value,
  // and the expected count would be wrong. An odd factor modulo a power of two gives no repeats
  // here.
  for (u32 i = 0; i < 40; i++) scattered.push_back((i * 48271u) % kVhWramSize);
  // The <= makes one address more than fits, running down from the last byte in steps of 3.
  // Dropping one entry then gives exactly kVhMaxPokes.
  for (u32 i = 0; i <= u32(kVhMaxPokes); i++) too_many.push_back(kVhWramSize - 1 - i * 3);
  just_enough.assign(too_many.begin(), too_many.end() - 1);
  const Case cases[] = {
      {"nothing written", {}},
      {"first and last byte", {0, kVhWramSize - 1}},
      {"both sides of a block edge", {1023, 1024, 2047}},
      {"scattered", scattered},
      {"as many as fit", just_enough},
      {"one too many", too_many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vh_wram_watch_begin(&watch, wram);
    // XOR with a nonzero value changes the byte whatever it held, and the same XOR at the end of
    // the loop restores it, so each case starts from the same memory.
    for (u32 a : c.changed) wram[a] ^= 0xA5;
    vh_wram_watch_end(&watch, wram, &fast);
    vh_wram_watch_end_reference(&watch, wram, &plain);
    ASSERT_EQ(fast.poke_count, plain.poke_count);
    // Too many writes are reported as -1, not as a shortened list. The loop below then does
    // nothing, so for that case only the counts are compared.
    EXPECT_EQ(plain.poke_count, c.changed.size() > size_t(kVhMaxPokes) ? -1 : int(c.changed.size()));
    for (int i = 0; i < plain.poke_count; i++) {
      EXPECT_EQ(fast.pokes[i].address, plain.pokes[i].address);
      EXPECT_EQ(fast.pokes[i].value, plain.pokes[i].value);
    }
    for (u32 a : c.changed) wram[a] ^= 0xA5;
  }
}

TEST(Recording, ACartridgeWithBatteryRamStartsFromItsState) {
  const std::vector<u8> image = battery_test_cartridge();
  Snes* machine = snes_init();
  ASSERT_TRUE(snes_loadRom(machine, image.data(), static_cast<int>(image.size())));
  snes_reset(machine, true);
  machine->cart->sram[0] = 0x42;  // as a battery file would have it at power-on
  VhRecording rec;
  // No start state is asked for, yet one is stored, because battery RAM is not the same at every
  // power-on. The demo recorded with the same false has from_state unset.
  vh_replay_record_start(&rec, machine, false);
  const std::vector<u8> file = vh_replay_encode(&rec);
  VhReplay replay;
  ASSERT_EQ(vh_replay_decode(file.data(), file.size(), nullptr, &replay), VhSlotStatus::ok);
  EXPECT_TRUE(replay.from_state);
  // Played on a machine whose battery RAM came up empty, the start state brings it back.
  Snes* other = snes_init();
  ASSERT_TRUE(snes_loadRom(other, image.data(), static_cast<int>(image.size())));
  snes_reset(other, true);
  VhReplayCursor cursor{};
  static VhFrameInput input;
  // No frame was recorded, so the first call already returns end, but by then it has loaded the
  // start state.
  EXPECT_EQ(vh_replay_next(&replay, &cursor, other, &input), VhReplayStep::end);
  EXPECT_EQ(other->cart->sram[0], 0x42);
  snes_free(machine);
  snes_free(other);
}

TEST_F(Replay, AReplayLeavesThePlayersBatteryFileAlone) {
  // A battery cartridge whose program adds one to the first battery byte, once.
  std::vector<u8> image = battery_test_cartridge();
  const u8 code[] = {0xAF, 0x00, 0x00, 0x70, 0x1A, 0x8F, 0x00, 0x00, 0x70, 0x80, 0xFE};
  // Only the start of the image is replaced; the rest stays as battery_test_cartridge() built it.
  memcpy(image.data(), code, sizeof(code));
  write_bytes(dir.path / "count.sfc", image);
  auto run_count = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--headless", "--sram", "--frames=5"});
    args.push_back("count.sfc");
    return run_program_in(program_path(), dir.path, args);
  };
  ProgramResult r = run_count({"--record=count.vhr"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<u8> battery = read_bytes(dir.path / "count.srm");
  ASSERT_EQ(battery.size(), 2048u);
  EXPECT_EQ(battery[0], 1);
  // The value tells the outcomes apart: a replay that wrote its own RAM back would leave 1 in the
  // file, and one that started from the player's file would count to 0x51.
  battery[0] = 0x50;  // the player played on and saved since
  write_bytes(dir.path / "count.srm", battery);
  r = run_count({"--replay=count.vhr", "--save-state=replayed.st"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_bytes(dir.path / "count.srm") == battery);
  // The replay itself ran on the recording's battery RAM.
  const std::vector<u8> state = state_in("replayed.st");
  Snes* machine = snes_init();
  // The state is loaded into a machine that already holds the same cartridge. Its first battery
  // byte is 1: the recording's 0 plus the program's one.
  ASSERT_TRUE(snes_loadRom(machine, image.data(), static_cast<int>(image.size())));
  ASSERT_TRUE(snes_loadState(machine, state.data(), static_cast<int>(state.size())));
  EXPECT_EQ(machine->cart->sram[0], 1);
  snes_free(machine);
}

TEST_F(Replay, BadRecordingsAreRefused) {
  DemoMachine m = boot_demo_machine();
  Snes* machine = m.get();
  VhRecording rec;
  vh_replay_record_start(&rec, machine, true);
  static VhFrameInput input;
  vh_frame_input_take(machine, &input);
  input.poke_count = 1;
  input.pokes[0] = VhWramPoke{0x100, 9};
  for (int f = 0; f < 5; f++) vh_replay_record_frame(&rec, machine, &input);
  const std::vector<u8> good = vh_replay_encode(&rec);
  const VhCartId cart = vh_cart_id(machine);
  VhReplay out;
  ASSERT_EQ(vh_replay_decode(good.data(), good.size(), &cart, &out), VhSlotStatus::ok);
  EXPECT_EQ(out.frames, 5u);

  auto with = [&](auto change) {
    std::vector<u8> f = good;
    change(f);
    return f;
  };
  // Sealed recordings whose events are wrong: the stream re-encoded from changed events.
  auto events_changed = [&](auto change) {
    VhRecording bad = rec;
    change(bad);
    return vh_replay_encode(&bad);
  };
  VhRecording other = rec;
  other.cart.crc32 ^= 0x100;
  struct Case {
    const char* name;
    std::vector<u8> file;
    VhSlotStatus status;
  };
  const Case cases[] = {
      {"empty", {}, VhSlotStatus::truncated},
      {"cut", with([](auto& f) { f.resize(f.size() - 3); }), VhSlotStatus::truncated},
      {"a byte flipped", with([](auto& f) { f[60] ^= 4; }), VhSlotStatus::damaged},
      {"not a recording", with([](auto& f) { f[1] = 'X'; }), VhSlotStatus::not_a_slot},
      {"another version", with([](auto& f) { put32(f, 8, kVhReplayVersion + 1); reseal(f); }),
       VhSlotStatus::other_version},
      {"another cartridge", vh_replay_encode(&other), VhSlotStatus::other_cartridge},
      {"frame count that does not match", with([](auto& f) { put32(f, 44, 6); reseal(f); }),
       VhSlotStatus::damaged},
      {"events claiming a gigabyte", with([](auto& f) { put32(f, 48, 1u << 30); reseal(f); }),
       VhSlotStatus::damaged},
      {"unknown event", events_changed([](VhRecording& b) { b.events.push_back('Q'); }), VhSlotStatus::damaged},
      {"event cut short", events_changed([](VhRecording& b) { b.events.pop_back(); }), VhSlotStatus::damaged},
      {"write outside work RAM", events_changed([](VhRecording& b) {
         const size_t last = b.events.size() - 5;  // the last frame's one poke
         b.events[last + 2] = 0x02;                // index $20100
       }), VhSlotStatus::damaged},
      {"start state missing", events_changed([](VhRecording& b) {
         b.events.erase(b.events.begin(), b.events.begin() + 9 + (b.events[5] | b.events[6] << 8 |
                                                                   b.events[7] << 16 | b.events[8] << 24));
       }), VhSlotStatus::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VhReplay r{};
    r.frames = 99;
    EXPECT_EQ(vh_replay_decode(c.file.data(), c.file.size(), &cart, &r), c.status);
    EXPECT_EQ(r.frames, 99u);
  }

  // A frame that declares a gigabyte (in the header and in the frame itself) but holds the
  // few bytes of the real events: refused after as much memory as it really holds. Built by
  // hand: zstd's frame header with a 4-byte content size, then the events as one raw block.
  {
    ASSERT_EQ(good[56 + 0] | good[56 + 1] << 8 | good[56 + 2] << 16 | u32(good[56 + 3]) << 24, 0xFD2FB528u);
    std::vector<u8> events = rec.events;
    std::vector<u8> lie(good.begin(), good.begin() + 56);
    for (u8 b : {0x28, 0xB5, 0x2F, 0xFD, 0x80, 0x50}) lie.push_back(b);  // magic, 4-byte size, 1 MiB window
    for (int i = 0; i < 4; i++) lie.push_back(static_cast<u8>((1u << 30) >> (8 * i)));
    const u32 block = 1u | u32(events.size()) << 3;  // last block, raw
    for (int i = 0; i < 3; i++) lie.push_back(static_cast<u8>(block >> (8 * i)));
    lie.insert(lie.end(), events.begin(), events.end());
    lie.resize(lie.size() + 4);
    put32(lie, 48, 1u << 30);
    put32(lie, 52, static_cast<u32>(lie.size() - 4 - 56));
    reseal(lie);
    // In a child of its own, whose peak memory is its own to measure.
    const pid_t child = fork();
    if (child == 0) {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      VhReplay r{};
      const VhSlotStatus status = vh_replay_decode(lie.data(), lie.size(), &cart, &r);
      getrusage(RUSAGE_SELF, &after);
      const long grown_mb = (after.ru_maxrss - before.ru_maxrss) / 1024;
      _exit(status != VhSlotStatus::damaged ? 2 : grown_mb > 64 ? 3 : 0);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "2: not refused as damaged; 3: a gigabyte was allocated for it";
  }

  // A device named as a recording is refused without reading it.
  EXPECT_EQ(vh_replay_read_file("/dev/zero", &cart, &out), VhSlotStatus::unreadable);

  // Through the program: one line, exit 1, no pass line.
  write_bytes(dir.path / "other.vhr", vh_replay_encode(&other));
  write_bytes(dir.path / "cut.vhr", with([](auto& f) { f.resize(f.size() - 3); }));
  struct ProgramCase {
    const char* file;
    const char* why;
  };
  for (const ProgramCase c : {ProgramCase{"other.vhr", "OTHER CARTRIDGE"}, ProgramCase{"cut.vhr", "TRUNCATED"},
                              ProgramCase{"none.vhr", "NO SUCH FILE"}}) {
    SCOPED_TRACE(c.file);
    ProgramResult r = run({std::string("--replay=") + c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("[ERROR] Cannot replay ") + c.file + ": " + c.why + "\n");
    EXPECT_EQ(r.out.find("[PASS]"), std::string::npos);
  }
}

}  // namespace
