// vh-capture, run as a program on the demo cartridge: outputs, exit codes, argument errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/png_io.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(VH_BINARY_DIR) + "/tools/vh-capture";

// A `status` of -1 means the tool gave no exit code; it can't be mistaken for a real one, since
// those run from 0 to 255.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// A file that can't be opened reads as an empty string, so tests check the exit status before
// comparing contents.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Gives each test a directory of its own, holding the captured stdout and stderr next to the files
// the tool writes, and removes it afterwards.
class VhCapture : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTool)) << kTool << " not built";
    ASSERT_TRUE(fs::exists(VH_DEMO_ROM)) << VH_DEMO_ROM << " not built";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep test processes running at the same time out of each
    // other's files.
    dir = fs::temp_directory_path() / ("vh_capture_test_" + std::to_string(getpid()) + "_" +
                                       info->name());
    // Process ids are reused, so a directory left by a run that never reached TearDown could still
    // be here.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  ToolRun run(const std::string& args) {
    ToolRun r;
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    // `args` goes in unquoted so that the shell splits it into words; paths inside it must
    // therefore hold no blanks or shell characters. Empty standard input keeps the tool from
    // waiting on a terminal.
    const std::string cmd = "'" + kTool + "' " + args + " >'" + out.string() + "' 2>'" +
                            err.string() + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code: WEXITSTATUS means something only after
    // a normal exit.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  std::string path(const char* name) { return (dir / name).string(); }
};

// Each char goes through u8 first, because a signed char such as 0xFF would widen to 0xFFFFFFFF
// and spoil the upper bytes. Bytes 28 7D 00 00 give 0x7D28, which is 32040. `s` must reach at
// least to `at + 3`.
u32 le32(const std::string& s, size_t at) {
  return u32(u8(s[at])) | u32(u8(s[at + 1])) << 8 | u32(u8(s[at + 2])) << 16 |
         u32(u8(s[at + 3])) << 24;
}
u32 le16(const std::string& s, size_t at) { return u32(u8(s[at])) | u32(u8(s[at + 1])) << 8; }

TEST_F(VhCapture, WritesPictureAndSoundOfTheRun) {
  const int frames = 40;
  ToolRun r = run(std::string(VH_DEMO_ROM) + " --frames=" + std::to_string(frames) +
              " --png=" + path("out.png") + " --wav=" + path("out.wav"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;

  Image img;
  ASSERT_TRUE(png_read(path("out.png"), img));
  EXPECT_EQ(img.width, 256);
  EXPECT_EQ(img.height, 224);
  size_t lit = 0;
  // The mask drops the top byte, so a black pixel counts as dark whatever that byte holds.
  for (u32 p : img.pixels) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, img.pixels.size() / 2) << "the demo's picture is mostly black";

  const std::string wav = slurp(path("out.wav"));
  // Each video frame brings 534 stereo samples of 4 bytes: 40 * 534 * 4 = 85440 bytes, or 85484
  // with the 44-byte header. At 60 frames a second, 534 samples make the 32040 Hz checked below.
  const u32 data_bytes = frames * 534 * 4;
  ASSERT_EQ(wav.size(), 44 + data_bytes);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, hence 36 rather than 44.
  EXPECT_EQ(le32(wav, 4), 36 + data_bytes);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);     // fmt chunk size
  EXPECT_EQ(le16(wav, 20), 1u);      // PCM
  EXPECT_EQ(le16(wav, 22), 2u);      // stereo
  EXPECT_EQ(le32(wav, 24), 32040u);
  EXPECT_EQ(le32(wav, 28), 32040u * 4);
  EXPECT_EQ(le16(wav, 32), 4u);
  EXPECT_EQ(le16(wav, 34), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), data_bytes);
  size_t nonzero = 0;
  for (size_t i = 44; i < wav.size(); i++) nonzero += wav[i] != 0;
  EXPECT_GT(nonzero, data_bytes / 4) << "sound data is silent";
}

TEST_F(VhCapture, PadWordsReachPlayerOne) {
  // Holding Right (button 7) from frame 10 moves the demo's sprites; the same run without
  // it, or with the press only after the last frame, gives a different picture.
  const std::string base = std::string(VH_DEMO_ROM) + " --frames=40 --png=";
  ASSERT_EQ(run(base + path("idle.png")).status, 0);
  ASSERT_EQ(run(base + path("late.png") + " --pad=80@40").status, 0);
  ASSERT_EQ(run(base + path("right.png") + " --pad=80@10").status, 0);
  ASSERT_EQ(run(base + path("released.png") + " --pad=80@10 --pad=0@10").status, 0);
  // Files are compared byte for byte, so equality relies on equal pixels being encoded the same
  // way each time.
  const std::string idle = slurp(path("idle.png"));
  EXPECT_EQ(slurp(path("late.png")), idle);
  EXPECT_NE(slurp(path("right.png")), idle);
  EXPECT_EQ(slurp(path("released.png")), idle) << "a later --pad for the same frame wins";
}

// The native routines of the build run as in the shell, and give the interpreter's picture;
// --no-native runs the ROM code throughout.
TEST_F(VhCapture, RunsTheNativeRoutinesUnlessSwitchedOff) {
  const std::string base = std::string(VH_DEMO_ROM) + " --frames=120 --png=";
  ToolRun native = run(base + path("native.png"));
  ToolRun plain = run(base + path("plain.png") + " --no-native");
  ASSERT_EQ(native.status, 0) << native.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(native.out.find("vh-capture: native routines entered "), std::string::npos) << native.out;
  // Without at least one entry into native code, the equal pictures below would prove nothing
  // about it.
  EXPECT_EQ(native.out.find("entered 0 times"), std::string::npos) << native.out;
  EXPECT_NE(plain.out.find("vh-capture: native routines off"), std::string::npos) << plain.out;
  EXPECT_EQ(slurp(path("native.png")), slurp(path("plain.png")));
}

TEST_F(VhCapture, RejectsBadArgumentsWithOneLine) {
  // This file exists and opens, so its case gets past "cannot open ROM" and fails on loading
  // instead.
  std::ofstream(path("tiny.sfc"), std::ios::binary) << std::string(100, '\0');
  const std::string rom = VH_DEMO_ROM, png = " --png=" + path("x.png");
  // `reason` is searched for anywhere in stderr, so the rest of the message may change freely. The
  // two unwritable outputs come with valid arguments and a short run of 2 frames.
  struct Case {
    std::string args;
    const char* reason;
  } cases[] = {
      {"", "usage"},
      {rom + " --frames=10", "usage"},
      {rom + png, "usage"},
      {rom + png + " --frames=0", "--frames"},
      {rom + png + " --frames=12x", "--frames"},
      {rom + png + " --frames=-5", "--frames"},
      {rom + png + " --frames=10 --pad=80", "--pad"},
      {rom + png + " --frames=10 --pad=zz@1", "--pad"},
      {rom + png + " --frames=10 --pad=1000@1", "--pad"},
      {rom + png + " --frames=10 --pad=80@", "--pad"},
      {rom + png + " --frames=10 --bogus", "unknown option"},
      {rom + " " + rom + png + " --frames=10", "more than one ROM"},
      {path("missing.sfc") + png + " --frames=10", "cannot open ROM"},
      {path("tiny.sfc") + png + " --frames=10", "cannot load ROM"},
      {rom + " --frames=2 --png=" + path("no/such/dir/x.png"), "cannot write PNG"},
      {rom + png + " --frames=2 --wav=" + path("no/such/dir/x.wav"), "cannot write WAV"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << " -> " << r.err;
    // The first newline must also be the last character. With an empty stderr both sides would be
    // npos, which is why the reason is checked first.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  }
}

}  // namespace
