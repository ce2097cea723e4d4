// Runs the built program as a child process, the way a person or CI starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <random>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "port/replay.h"
#include "port/save_slots.h"
#include "support/run_program.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const fs::path kProgram = program_path();

using RunResult = ProgramResult;

RunResult run_program(const fs::path& cwd, const std::vector<std::string>& args) {
  return run_program_in(kProgram, cwd, args);
}

// A 32 KiB LoROM cartridge whose reset code loops on itself: the smallest image the
// cartridge loader takes.
std::vector<unsigned char> looping_cartridge(size_t size = 32768) {
  std::vector<unsigned char> rom(size, 0xEA);
  const size_t h = 0x7FC0;
  memcpy(&rom[h], "VH LOOP TEST         ", 21);
  rom[h + 21] = 0x20;  // LoROM, slow
  rom[h + 22] = 0x00;  // ROM only
  rom[h + 23] = 0x08;
  rom[h + 24] = 0x00;
  rom[h + 25] = 0x01;
  rom[h + 28] = 0x00;
  rom[h + 29] = 0x00;
  rom[h + 30] = 0xFF;
  rom[h + 31] = 0xFF;
  rom[0x7FFC] = 0x00;  // reset vector $8000
  rom[0x7FFD] = 0x80;
  rom[0] = 0x78;  // SEI
  rom[1] = 0x80;  // BRA -2 (to itself)
  rom[2] = 0xFE;
  for (size_t i = 0x8000; i < size; i++) rom[i] = rom[i & 0x7FFF];
  return rom;
}


// A test cartridge is not the image the built-in routines were translated from, so the
// runtime reports them disabled; that line is not what these tests are about.
std::string without_recomp_notice(const std::string& err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(pos, 9, "[RECOMP] ") != 0) out += err.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

std::string pass_line(int frames) {
  return "[PASS] Headless execution completed (" + std::to_string(frames) + " frames).\n";
}

class Program : public ::testing::Test {
 protected:
  ScratchDir dir;
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "program not built: " << kProgram;
    write_bytes(dir.path / "loop.sfc", looping_cartridge());
    // A folder run: settings and saves stay in this folder.
    write_bytes(dir.path / "varnhold.ini", {});
  }
};

TEST_F(Program, DemoCartridgeRunsHeadless) {
  const fs::path demo = VH_DEMO_ROM;
  if (!fs::exists(demo)) GTEST_SKIP() << "demo cartridge not built: " << demo;
  RunResult r = run_program(dir.path, {"--headless", "--frames=30", demo.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[BootLoader] Successfully prepared ROM buffer ("), std::string::npos) << r.out;
  ASSERT_GE(r.out.size(), pass_line(30).size());
  EXPECT_EQ(r.out.substr(r.out.size() - pass_line(30).size()), pass_line(30)) << r.out;
  EXPECT_EQ(r.err, "");
}

// SDL and the fifty libraries behind it cost more to load than the whole headless start-up;
// the program opens SDL only when the windowed road starts, so the binary must not ask the
// dynamic loader for it.
TEST(ProgramLinkage, SdlIsNotALoadTimeDependency) {
  const std::string command = "readelf -d '" + kProgram.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) listing.append(chunk, n);
  ASSERT_EQ(pclose(pipe), 0) << listing;
  ASSERT_NE(listing.find("(NEEDED)"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("libSDL2"), std::string::npos) << listing;
}

TEST_F(Program, CommandLine) {
  fs::copy_file(dir.path / "loop.sfc", dir.path / "-x.sfc");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int frames;
  };
  const Case cases[] = {
      {"headless alone runs 180 frames", {"--headless", "loop.sfc"}, 180},
      {"frames before headless keeps its value", {"--frames=7", "--headless", "loop.sfc"}, 7},
      {"frames=0 before headless gives 180", {"--frames=0", "--headless", "loop.sfc"}, 180},
      {"frames=0 after headless runs none", {"--headless", "--frames=0", "loop.sfc"}, 0},
      {"--rom= works like a bare path", {"--headless", "--frames=2", "--rom=loop.sfc"}, 2},
      {"later path wins", {"--headless", "--frames=2", "missing.sfc", "--rom=loop.sfc"}, 2},
      {"--fullscreen is an option of the window, and no harm headless",
       {"--fullscreen", "--headless", "--frames=3", "loop.sfc"}, 3},
      {"after -- every argument is a path", {"--headless", "--frames=3", "--", "-x.sfc"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_program(dir.path, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(pass_line(c.frames)), std::string::npos) << r.out;
    // Images under 1.5 MiB boot as they are, without a word from the boot pipeline.
    EXPECT_EQ(without_recomp_notice(r.err), "");
  }
}

// An option there is not (a misspelling, a stray dash) is refused as a command-line program
// refuses one: a line naming it, exit status 2, nothing run.
TEST_F(Program, UnknownOptionsAreRefused) {
  for (const char* option : {"--fulscreen", "-x", "--rom"}) {
    SCOPED_TRACE(option);
    RunResult r = run_program(dir.path, {"--headless", option, "--frames=3", "loop.sfc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("[ERROR] Unknown option ") + option + " (varnhold --help lists the options)\n");
    EXPECT_EQ(r.out.find("[PASS]"), std::string::npos) << r.out;
  }
}

// A number or a path the run cannot use is refused before the first frame, in one line, and
// nothing is written.
TEST_F(Program, UnusableOptionsAreRefusedBeforeTheFirstFrame) {
  fs::create_directory(dir.path / "folder");
  const std::string frames_rule = "is not a number of frames (a whole number from 0 to 2147483647)\n";
  struct Case {
    std::string option;
    std::string err;
  };
  const Case cases[] = {
      {"--frames=-1", "[ERROR] --frames='-1' " + frames_rule},
      {"--frames=1e9", "[ERROR] --frames='1e9' " + frames_rule},
      {"--frames=x", "[ERROR] --frames='x' " + frames_rule},
      {"--frames=", "[ERROR] --frames='' " + frames_rule},
      {"--frames=2147483648", "[ERROR] --frames='2147483648' " + frames_rule},
      {"--verify=+5", "[ERROR] --verify='+5' " + frames_rule},
      {"--verify-interpreted=x", "[ERROR] --verify-interpreted='x' " + frames_rule},
      {"--record=/no/such/dir/r.vhr",
       "[ERROR] --record=/no/such/dir/r.vhr cannot be written: its folder does not exist\n"},
      {"--record=folder", "[ERROR] --record=folder cannot be written: not a regular file\n"},
      {"--save-state=loop.sfc/s.vhs",
       "[ERROR] --save-state=loop.sfc/s.vhs cannot be written: its folder is not a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // A state to write after the run shows that none ran (unless the option is that state).
    std::vector<std::string> args = {"--headless", c.option, "loop.sfc"};
    if (c.option.rfind("--save-state=", 0) != 0) args.push_back("--save-state=after.vhs");
    RunResult r = run_program(dir.path, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir.path / "after.vhs")) << "a refused run wrote its state";
  }
}

TEST_F(Program, BadRomFiles) {
  std::vector<unsigned char> junk(65536);
  unsigned seed = 12345;
  for (unsigned char& b : junk) b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
  std::vector<unsigned char> truncated = looping_cartridge();
  truncated.resize(20000);
  write_bytes(dir.path / "empty.sfc", {});
  write_bytes(dir.path / "oversized.sfc", std::vector<unsigned char>(2097153, 0x11));
  write_bytes(dir.path / "truncated.sfc", truncated);
  write_bytes(dir.path / "tiny.sfc", {0x78});
  write_bytes(dir.path / "junk.sfc", junk);
  fs::create_directory(dir.path / "folder.sfc");
  const std::string long_name(600, 'n');

  struct Case {
    std::string path;
    int status;
    std::string err;
    std::string out;  // expected somewhere in standard output
  };
  const std::string open_failed = "[ERROR] Failed to open ROM: ";
  const std::string too_small = ": ROM too small (%; a cartridge holds at least 32768)\n";
  auto small = [&](const std::string& name, const std::string& bytes) {
    std::string text = too_small;
    return open_failed + name + text.replace(text.find('%'), 1, bytes);
  };
  const Case cases[] = {
      {"missing.sfc", 1, open_failed + "missing.sfc: no such file\n", ""},
      {"empty.sfc", 1, open_failed + "empty.sfc: the file is empty\n", ""},
      {"oversized.sfc", 1, open_failed + "oversized.sfc: ROM too large (2097153 bytes; at most 2097152)\n", ""},
      {"folder.sfc", 1, open_failed + "folder.sfc: a folder, not a file\n", ""},
      // Never cut to the 511 bytes the settings hold: that would name another file.
      {long_name, 1, open_failed + long_name + ": the path is longer than 511 bytes\n", ""},
      {"truncated.sfc", 1, small("truncated.sfc", "20000 bytes"), ""},
      {"tiny.sfc", 1, small("tiny.sfc", "1 byte"), ""},
      // Garbage that the loader accepts still runs: whatever it executes, the machine
      // must come through the frames.
      {"junk.sfc", 0, "", pass_line(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    RunResult r = run_program(dir.path, {"--headless", "--frames=5", c.path});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(without_recomp_notice(r.err), c.err);
    if (c.status != 0) {
      EXPECT_EQ(r.out.find("[PASS]"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  // A cartridge the player may not read (root reads anything).
  if (geteuid() != 0) {
    write_bytes(dir.path / "locked.sfc", looping_cartridge());
    fs::permissions(dir.path / "locked.sfc", fs::perms::none);
    RunResult r = run_program(dir.path, {"--headless", "--frames=5", "locked.sfc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, open_failed + "locked.sfc: no permission to read it\n");
  }
}

TEST_F(Program, ConfigurationFileSuppliesTheRomAndIsNotWritten) {
  const std::string ini = "[boot]\nrom_path = loop.sfc\n[audio]\nmute = yes\n";
  std::ofstream(dir.path / "varnhold.ini") << ini;
  RunResult r = run_program(dir.path, {"--headless", "--frames=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(pass_line(1)), std::string::npos);

  r = run_program(dir.path, {"--headless", "--frames=1", "missing.sfc"});
  EXPECT_EQ(r.err, "[ERROR] Failed to open ROM: missing.sfc: no such file\n");
  EXPECT_EQ(read_text(dir.path / "varnhold.ini"), ini);
}

// The pipeline is the program's own (here: of the sources it was built from), wherever it is
// started: a folder holding a planted "tools/boot_pipeline.py" and manifests does not get
// them run.
TEST_F(Program, LargeImageGoesThroughTheShippedPipeline) {
  write_bytes(dir.path / "big.sfc", looping_cartridge(2097152));
  fs::create_directories(dir.path / "tools");
  fs::create_directories(dir.path / "data" / "vanilla");
  write_text(dir.path / "tools" / "boot_pipeline.py",
             "import pathlib, sys\npathlib.Path('planted_ran').write_text(' '.join(sys.argv))\n");
  write_text(dir.path / "data" / "vanilla" / "vanilla.json", "{\"patches\": [\"missing.ips\"]}");
  RunResult r = run_program(dir.path, {"--headless", "--frames=2", "big.sfc"});
  EXPECT_FALSE(fs::exists(dir.path / "planted_ran")) << read_text(dir.path / "planted_ran");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[BootLoader] Invoking Layered Boot Pipeline before CPU reset...\n"
                       "boot_pipeline: preset vanilla, 2097152 bytes written\n"
                       "[BootLoader] Successfully prepared ROM buffer (2097152 bytes, 0 runtime "
                       "overhead)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(pass_line(2)), std::string::npos);

  // Without the pipeline the image read from disk still boots.
  fs::create_directories(dir.path / "empty");
  setenv("VH_TOOLS_DIR", (dir.path / "empty").c_str(), 1);
  r = run_program(dir.path, {"--headless", "--frames=2", "big.sfc"});
  unsetenv("VH_TOOLS_DIR");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[BootLoader] Error executing boot_pipeline pass (exit code 2)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find(pass_line(2)), std::string::npos);
}

// A LoROM cartridge with 2 KiB of battery RAM whose program, once per frame from vertical
// blank on, fills the whole battery RAM with its frame count. The fill ends long before the
// next vertical blank, so at every frame boundary (where the shell takes the battery RAM)
// all 2048 bytes are equal: a complete battery file is one value throughout.
std::vector<unsigned char> counting_battery_cartridge() {
  std::vector<unsigned char> rom = looping_cartridge();
  rom[0x7FC0 + 22] = 0x02;  // ROM + RAM + battery
  rom[0x7FC0 + 24] = 0x01;  // 2 KiB
  const unsigned char program[] = {
      0x78,                    // SEI
      0x18, 0xFB,              // CLC; XCE           native mode, 8-bit A and X
      0xA9, 0x80,              // LDA #$80
      0x8D, 0x00, 0x42,        // STA $4200          NMI on
      0xCB,                    // loop: WAI
      0xE6, 0x00,              // INC $00            frame count
      0xA5, 0x00,              // LDA $00
      0xC2, 0x10,              // REP #$10
      0xA2, 0xFF, 0x07,        // LDX #$07FF
      0x9F, 0x00, 0x00, 0x70,  // fill: STA $700000,X
      0xCA,                    // DEX
      0x10, 0xF9,              // BPL fill
      0xE2, 0x10,              // SEP #$10
      0x80, 0xEB,              // BRA loop
      0x40,                    // nmi: RTI
  };
  memcpy(rom.data(), program, sizeof(program));
  rom[0x7FEA] = 0x00 + sizeof(program) - 1;  // native NMI vector -> the RTI
  rom[0x7FEB] = 0x80;
  return rom;
}

// Empty when the battery file is whole (2048 equal bytes); otherwise what is wrong with it.
std::string battery_file_fault(const fs::path& path) {
  std::vector<u8> data = read_bytes(path);
  if (data.size() != 2048) return "size " + std::to_string(data.size());
  for (u8 b : data) {
    if (b != data[0]) return "mixed contents";
  }
  return "";
}

TEST_F(Program, BatteryFileIsWholeWhenTheProgramIsKilledWhileSaving) {
  write_bytes(dir.path / "count.sfc", counting_battery_cartridge());
  write_bytes(dir.path / "count.srm", std::vector<u8>(2048, 0xA5));
  const fs::path out = dir.path / ".stdout", err = dir.path / ".stderr";
  // 7300 frames: the periodic save (every 3600 frames) falls near the middle of the run, and
  // the final one at its end.
  const std::vector<std::string> args = {"--headless", "--sram", "--frames=7300", "count.sfc"};
  auto start = std::chrono::steady_clock::now();
  RunResult whole = run_program(dir.path, args);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(battery_file_fault(dir.path / "count.srm"), "");
  ASSERT_NE(read_bytes(dir.path / "count.srm")[0], 0xA5) << "the run never saved";

  // Kills at random moments of the second half of a run (around the periodic save and the
  // final one, as far as the first run's pace tells), and one as soon as the periodic save
  // has replaced the file: the property is checked on new files too, whatever the machine's
  // load made of the moments.
  std::mt19937 random(20261215);
  std::uniform_real_distribution<double> when(0.4 * seconds, seconds);
  for (int run = 0; run < 7; run++) {
    const bool after_periodic_save = run == 6;
    write_bytes(dir.path / "count.srm", std::vector<u8>(2048, 0xA5));
    pid_t pid = start_program_in(kProgram, dir.path, args, out, err);
    if (after_periodic_save) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (read_bytes(dir.path / "count.srm") == std::vector<u8>(2048, 0xA5) &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(when(random)));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(battery_file_fault(dir.path / "count.srm"), "") << "run " << run;
    if (after_periodic_save) {
      EXPECT_NE(read_bytes(dir.path / "count.srm")[0], 0xA5) << "the periodic save never came";
    }
  }
}

// A FIFO (or a device) wherever the program reads a file the player can name: one line, and
// the program goes on or ends; it never waits. The alarm ends a program that hangs.
TEST_F(Program, FilesThatCannotBeReadNeverHoldTheProgram) {
  write_bytes(dir.path / "count.sfc", counting_battery_cartridge());
  for (const char* name : {"fifo.sfc", "count.srm", "fifo.vhs", "fifo.vhr"}) {
    ASSERT_EQ(mkfifo((dir.path / name).c_str(), 0644), 0) << name;
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // expected in standard error
  };
  const Case cases[] = {
      {"ROM", {"--headless", "--frames=2", "fifo.sfc"}, 1, "[ERROR] Failed to open ROM: fifo.sfc: not a regular file (a FIFO, a device or a socket)\n"},
      // The game changes its battery RAM, which cannot be kept: the run fails.
      {"battery file", {"--headless", "--sram", "--frames=2", "count.sfc"}, 1,
       "[SRAM] count.srm: battery save off: it is not a regular file (a FIFO or a device); the file is "
       "left untouched\n"},
      {"state", {"--headless", "--frames=2", "--load-state=fifo.vhs", "loop.sfc"}, 1,
       "[ERROR] Cannot load state fifo.vhs: UNREADABLE\n"},
      {"recording", {"--headless", "--frames=2", "--replay=fifo.vhr", "loop.sfc"}, 1,
       "[ERROR] Cannot replay fifo.vhr: UNREADABLE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_program_in(kProgram, dir.path, c.args, 20);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }

  // The settings file: a FIFO, or a link to an endless device, even for --help.
  for (const char* kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    fs::remove(dir.path / "varnhold.ini");
    if (std::string(kind) == "fifo") ASSERT_EQ(mkfifo((dir.path / "varnhold.ini").c_str(), 0644), 0);
    else fs::create_symlink("/dev/zero", dir.path / "varnhold.ini");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--headless", "--frames=2", "loop.sfc"}}) {
      RunResult r = run_program_in(kProgram, dir.path, args, 20);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(without_recomp_notice(r.err),
                "[CONFIG] " + (dir.path / "varnhold.ini").string() + " not read: not a regular file\n");
    }
  }
}

// A full-size image behind a 512-byte copier header is the image: the header goes before the
// size is checked.
TEST_F(Program, FullSizeImageWithACopierHeaderBoots) {
  std::vector<unsigned char> image(512, 0);
  const std::vector<unsigned char> rom = looping_cartridge(2097152);
  image.insert(image.end(), rom.begin(), rom.end());
  write_bytes(dir.path / "headed.smc", image);
  RunResult r = run_program(dir.path, {"--headless", "--frames=2", "headed.smc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(pass_line(2)), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Failed to open ROM"), std::string::npos) << r.err;
}

// A battery save that did not reach the disk fails the headless run: no pass line, exit 1.
TEST_F(Program, HeadlessRunFailsWhenTheBatterySaveFails) {
  write_bytes(dir.path / "count.sfc", counting_battery_cartridge());
  const std::vector<u8> old(2048, 0xA5);
  write_bytes(dir.path / "count.srm", old);
  ASSERT_EQ(chmod((dir.path / "count.srm").c_str(), 0444), 0);
  RunResult r = run_program(dir.path, {"--headless", "--sram", "--frames=3", "count.sfc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("[PASS]"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[SRAM] Cannot write count.srm: the file is read-only"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(dir.path / "count.srm"), old);
  chmod((dir.path / "count.srm").c_str(), 0644);
}

// Two programs on the same cartridge: the second warns in one line and runs all the same.
TEST_F(Program, ASecondCopyOnTheSameCartridgeWarns) {
  write_bytes(dir.path / "count.sfc", counting_battery_cartridge());
  const fs::path out = dir.path / "first.out", err = dir.path / "first.err";
  const pid_t first = start_program_in(kProgram, dir.path,
                                       {"--headless", "--sram", "--frames=100000000", "count.sfc"}, out, err, 60);
  // The first copy holds its lock once its battery file is attached.
  const int probe = open((dir.path / "count.sfc").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  for (int i = 0; i < 6000 && flock(probe, LOCK_EX | LOCK_NB) == 0; i++) {
    flock(probe, LOCK_UN);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(probe);
  RunResult second = run_program(dir.path, {"--headless", "--sram", "--frames=2", "count.sfc"});
  kill(first, SIGTERM);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(pass_line(2)), std::string::npos) << second.out;
  EXPECT_EQ(without_recomp_notice(second.err),
            "[SRAM] ANOTHER COPY IS RUNNING: SAVES MAY BE OVERWRITTEN: another copy of the program "
            "keeps count.srm\n");
  // Alone again: no warning.
  RunResult third = run_program(dir.path, {"--headless", "--sram", "--frames=2", "count.sfc"});
  EXPECT_EQ(without_recomp_notice(third.err), "");
}

}  // namespace

namespace {

// Entries of `dir` that are temporaries of a save (hidden, other than the test's own files).
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && name != ".stdout" && name != ".stderr") found.push_back(name);
  }
  return found;
}

// The cartridge, the player's notes and everything else given where a save goes: the save is
// refused before the first frame, in one line, and nothing is replaced or written through.
TEST_F(Program, SavesNeverReplaceTheCartridgeNorWriteThroughALink) {
  write_text(dir.path / "notes.txt", "my notes");
  fs::create_symlink("notes.txt", dir.path / "link.vhs");
  fs::create_symlink("notes.txt", dir.path / "link.vhr");
  const std::vector<u8> cartridge = read_bytes(dir.path / "loop.sfc");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"--headless", "--frames=2", "--save-state=loop.sfc", "loop.sfc"},
       "[ERROR] --save-state=loop.sfc cannot be written: the file there is not a save state; left unchanged\n"},
      {{"--headless", "--frames=2", "--record=loop.sfc", "loop.sfc"},
       "[ERROR] --record=loop.sfc cannot be written: the file there is not a recording; left unchanged\n"},
      {{"--headless", "--frames=2", "--save-state=link.vhs", "loop.sfc"},
       "[ERROR] --save-state=link.vhs cannot be written: it is a link; no save is written through one, so it is left unchanged\n"},
      {{"--headless", "--frames=2", "--record=link.vhr", "loop.sfc"},
       "[ERROR] --record=link.vhr cannot be written: it is a link; no save is written through one, so it is left unchanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    RunResult r = run_program(dir.path, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_recomp_notice(r.err), c.err);
    EXPECT_EQ(read_bytes(dir.path / "loop.sfc"), cartridge);
    EXPECT_EQ(read_text(dir.path / "notes.txt"), "my notes");
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.vhs"));
  }

  // The capture tool likewise.
  const fs::path capture = fs::path(VH_BINARY_DIR) / "tools" / "vh-capture";
  if (fs::exists(capture)) {
    for (const char* out : {"--png=loop.sfc", "--png=link.vhs"}) {
      SCOPED_TRACE(out);
      RunResult r = run_program_in(capture, dir.path, {"loop.sfc", "--frames=1", out});
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("left unchanged"), std::string::npos) << r.err;
      EXPECT_EQ(read_bytes(dir.path / "loop.sfc"), cartridge);
      EXPECT_EQ(read_text(dir.path / "notes.txt"), "my notes");
    }
  }

  // A cartridge named like a battery file is not its own battery file: the run fails (its
  // battery RAM cannot be kept) and the image stays.
  const std::vector<unsigned char> counting = counting_battery_cartridge();
  write_bytes(dir.path / "x.srm", counting);
  RunResult r = run_program(dir.path, {"--headless", "--sram", "--frames=3", "x.srm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[SRAM] x.srm: battery save off: it is the cartridge image itself"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_bytes(dir.path / "x.srm"), counting);
  EXPECT_TRUE(temporaries_in(dir.path).empty());
}

// One run as root ("sudo varnhold") keeps the player's battery file and settings the
// player's: replaced files keep their owner, so the next run as the player can save again.
TEST_F(Program, ARunAsRootLeavesThePlayersFilesThePlayers) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
  constexpr uid_t kPlayer = 4242;
  write_bytes(dir.path / "count.sfc", counting_battery_cartridge());
  write_bytes(dir.path / "count.srm", std::vector<u8>(2048, 0xA5));
  for (const char* name : {"count.srm", "varnhold.ini"}) {
    ASSERT_EQ(chown((dir.path / name).c_str(), kPlayer, kPlayer), 0);
  }
  RunResult r = run_program(dir.path, {"--headless", "--sram", "--frames=3", "count.sfc"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(read_bytes(dir.path / "count.srm")[0], 0xA5) << "the run saved nothing";
  struct stat st;
  ASSERT_EQ(stat((dir.path / "count.srm").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kPlayer);
  EXPECT_EQ(st.st_gid, kPlayer);
}

// Waits until process `pid` has a handler for `signal_number` (its "SigCgt" mask in /proc);
// the minute's ceiling only bounds a hang, as a loaded machine may start the program slowly.
bool catches(pid_t pid, int signal_number) {
  for (int i = 0; i < 12000; i++) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0 &&
          (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1) & 1) != 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// SIGTERM or SIGHUP at any moment of a headless run ends it the way closing the window ends
// the game: the frames run so far are recorded, the state after them saved, the battery file
// written, no temporary left, and the exit status says which signal ended it. The recording
// replays to the very state saved.
TEST_F(Program, ASignalEndsAHeadlessRunWithEverythingWritten) {
  write_bytes(dir.path / "count.sfc", counting_battery_cartridge());
  const fs::path out = dir.path / ".stdout", err = dir.path / ".stderr";
  std::mt19937 random(20270104);
  std::uniform_real_distribution<double> when(0.0, 0.5);
  for (int run = 0; run < 8; run++) {
    const int signal_number = run % 2 ? SIGHUP : SIGTERM;
    SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(signal_number));
    for (const char* name : {"end.vhs", "run.vhr", "replayed.vhs"}) fs::remove(dir.path / name);
    // Not one value throughout, as every battery RAM the game writes is: a file still holding
    // it after the game's frames lost their changes (a single value could be one the count
    // reaches).
    std::vector<u8> before(2048);
    for (size_t i = 0; i < before.size(); i++) before[i] = static_cast<u8>(i * 7 + 1);
    write_bytes(dir.path / "count.srm", before);
    const pid_t pid = start_program_in(kProgram, dir.path,
                                       {"--headless", "--sram", "--frames=100000000", "--save-state=end.vhs",
                                        "--record=run.vhr", "count.sfc"},
                                       out, err, 120);
    // The moment is random from when the program catches the signal (before that, the
    // system's default ends it, as for any program still loading).
    if (!catches(pid, signal_number)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "the program never caught signal " << signal_number;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(when(random)));
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string errors = read_text(err);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << errors;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number) << errors;
    int frames = -1;
    const size_t at = errors.find("[STOPPED] Headless run ended by signal ");
    ASSERT_NE(at, std::string::npos) << errors;
    ASSERT_EQ(sscanf(errors.c_str() + at, "[STOPPED] Headless run ended by signal %*d after %d frames", &frames), 1);
    EXPECT_EQ(read_text(out).find("[PASS]"), std::string::npos);

    const std::vector<u8> recording = read_bytes(dir.path / "run.vhr");
    VhReplay replay;
    ASSERT_EQ(vh_replay_decode(recording.data(), recording.size(), nullptr, &replay), VhSlotStatus::ok);
    EXPECT_EQ(replay.frames, static_cast<u32>(frames));
    const std::vector<u8> state = read_bytes(dir.path / "end.vhs");
    VhSlotHeader header{};
    std::vector<u8> saved;
    ASSERT_EQ(vh_slot_decode(state.data(), state.size(), nullptr, &header, nullptr, &saved), VhSlotStatus::ok);
    EXPECT_EQ(header.frames, static_cast<u64>(frames));
    if (frames > 1) {
      EXPECT_EQ(battery_file_fault(dir.path / "count.srm"), "") << "the battery changes were lost or torn";
    } else {
      EXPECT_TRUE(read_bytes(dir.path / "count.srm") == before || battery_file_fault(dir.path / "count.srm").empty());
    }
    EXPECT_TRUE(temporaries_in(dir.path).empty()) << temporaries_in(dir.path)[0];

    RunResult again = run_program(dir.path, {"--headless", "--replay=run.vhr", "--save-state=replayed.vhs", "count.sfc"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<u8> replayed_file = read_bytes(dir.path / "replayed.vhs");
    std::vector<u8> replayed;
    ASSERT_EQ(vh_slot_decode(replayed_file.data(), replayed_file.size(), nullptr, nullptr, nullptr, &replayed),
              VhSlotStatus::ok);
    EXPECT_TRUE(replayed == saved) << "the recording does not lead to the state saved";
  }
}

}  // namespace
