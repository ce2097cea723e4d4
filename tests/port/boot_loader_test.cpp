#include "port/boot_loader.h"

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
#include <vector>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "port/config.h"
#include "port/platform.h"

#include "support/run_program.h"
#include "support/test_files.h"
#include "support/xvfb_session.h"

namespace fs = std::filesystem;

namespace {

// The buffer is 2 MiB and the image 1.5 MiB, which leaves 524,288 bytes for the result to grow
// into. The fake script spells the capacity out as a number in two of its modes, so a change here
// must be made there too.
constexpr size_t kCapacity = 2097152;
constexpr size_t kImage = 1572864;

// Stands in for tools/boot_pipeline.py. FAKE_LOG receives the arguments (one per line) and
// the permission bits of the folder holding the input; FAKE_MODE picks what it does.
const char kFakePipeline[] = R"PY(
import os, signal, stat, sys
args = sys.argv[1:]
def arg(name):
    return args[args.index(name) + 1]
with open(os.environ["FAKE_LOG"], "w") as log:
    log.write("\n".join(args) + "\n")
    log.write("dirmode=%o\n" % stat.S_IMODE(os.stat(os.path.dirname(arg("--rom"))).st_mode))
mode = os.environ.get("FAKE_MODE", "invert")
data = open(arg("--rom"), "rb").read()
if mode == "invert":
    open(arg("--out"), "wb").write(bytes(b ^ 0xFF for b in data[:4096]) + data[4096:] + b"tail")
elif mode == "junk_then_ok":
    sys.stdout.write("\x01\x02 garbage \xff line\n" * 50)
    open(arg("--out"), "wb").write(data)
elif mode == "exit3":
    sys.exit(3)
elif mode == "crash":
    os.kill(os.getpid(), signal.SIGSEGV)
elif mode == "junk_no_output":
    sys.stderr.write("Traceback (most recent call last):\n  junk\n")
elif mode == "oversized":
    open(arg("--out"), "wb").write(b"\xAB" * (2097152 + 1))
elif mode == "empty":
    open(arg("--out"), "wb").close()
elif mode == "directory":
    os.mkdir(arg("--out"))
elif mode == "fifo":
    os.mkfifo(arg("--out"))
elif mode == "symlink":
    open(arg("--out") + ".real", "wb").write(data)
    os.symlink(arg("--out") + ".real", arg("--out"))
elif mode == "exact_capacity":
    open(arg("--out"), "wb").write(b"\xCD" * 2097152)
elif mode == "hang":
    # A child of its own, then both wait for good, ignoring the polite stop: only the
    # killing of the whole group ends them. Their ids go to FAKE_LOG's pids file.
    import subprocess
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    child = subprocess.Popen([sys.executable, "-c", "import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\ntime.sleep(600)"])
    open(os.environ["FAKE_LOG"] + ".pids", "w").write("%d %d\n" % (os.getpid(), child.pid))
    import time
    time.sleep(600)
)PY";

// The split drops each line break and yields no empty entry after the last one, so the log gives
// one entry per argument as long as no argument holds a line break itself.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// Runs a test body from another working directory and always comes back.
struct WorkingDir {
  // This initialiser runs before the constructor's body, so it holds the folder from before the
  // change. The destructor goes back there even when a failed ASSERT leaves the test early.
  fs::path saved = fs::current_path();
  explicit WorkingDir(const fs::path& to) { fs::current_path(to); }
  ~WorkingDir() { fs::current_path(saved); }
};

struct Outcome {
  bool ok;
  size_t out_length;
  std::string out;
  std::string err;
  std::string problem;  // the window's notice
};

// The tools folder every request names (the fixture's fake pipeline).
std::string g_tools_dir;

class BootLoader : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::vector<u8> buffer = std::vector<u8>(kCapacity);
  // A copy of the whole buffer, zeros past the image included, so comparing the two also catches a
  // write beyond the image's end.
  std::vector<u8> original;
  fs::path log;

  void SetUp() override {
    // The shifted term makes blocks differ: i * 13 alone repeats every 256 bytes, but byte 0 is 0
    // while byte 2048 is 1 (2048 * 13 is a multiple of 256, plus 2048 >> 11). Data put back at a
    // wrong block offset would therefore show.
    for (size_t i = 0; i < kImage; i++) buffer[i] = static_cast<u8>(i * 13 + (i >> 11));
    original = buffer;
    fs::create_directory(dir.path / "tools");
    std::ofstream(dir.path / "tools" / "boot_pipeline.py") << kFakePipeline;
    log = dir.path / "args.log";
    g_tools_dir = (dir.path / "tools").string();
    // The script reads both variables from the environment it inherits, so they must be set before
    // the loader starts it. Tests that need another behaviour overwrite FAKE_MODE after this.
    setenv("FAKE_LOG", log.c_str(), 1);
    setenv("FAKE_MODE", "invert", 1);
  }
  void TearDown() override {
    unsetenv("FAKE_LOG");
    unsetenv("FAKE_MODE");
  }

  Outcome apply(const BootConfig& boot, size_t length = kImage, size_t capacity = kCapacity) {
    Outcome o{};
    o.out_length = 12345;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    char problem[160] = "stale";
    o.ok = vh_boot_loader_apply(buffer.data(), length, capacity, &o.out_length, &boot, problem, sizeof problem);
    o.problem = problem;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }

  // The script opens its log for writing from scratch, so this shows the latest run only, and a
  // missing log means that no run took place since it was last removed.
  std::vector<std::string> logged_args() { return lines_of(read_text(log)); }
};

// The tools folder is read from g_tools_dir at the time of the call, so a test that wants another
// folder changes that string before it builds its request.
BootConfig request(const char* preset, const char* manifests, bool magic = false,
                   bool crown = false, bool size = false) {
  return BootConfig{preset, manifests, g_tools_dir.c_str(), magic, crown, size};
}

const BootConfig kVanillaRequest = request("vanilla", "data/vanilla");

TEST_F(BootLoader, PatchedImageReplacesTheBuffer) {
  Outcome o = apply(request("vanilla", "data/vanilla"));
  ASSERT_TRUE(o.ok) << o.err;
  // The fake's "invert" mode flips the first 4,096 bytes and appends the four letters "tail":
  // 1,572,864 + 4 = 1,572,868, the number in the message below. The three checks cover the changed
  // head, the untouched middle and the growth past the old end.
  EXPECT_EQ(o.out_length, kImage + 4);
  for (size_t i = 0; i < 4096; i++) ASSERT_EQ(buffer[i], static_cast<u8>(original[i] ^ 0xFF)) << i;
  EXPECT_TRUE(std::equal(buffer.begin() + 4096, buffer.begin() + kImage, original.begin() + 4096));
  EXPECT_EQ(std::string(buffer.begin() + kImage, buffer.begin() + kImage + 4), "tail");
  EXPECT_EQ(o.out,
            "[BootLoader] Invoking Layered Boot Pipeline before CPU reset...\n"
            "[BootLoader] Successfully prepared ROM buffer (1572868 bytes, 0 runtime overhead)\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(BootLoader, CommandLineAndPrivateFiles) {
  struct Case {
    const char* name;
    BootConfig boot;
    std::vector<std::string> tail;  // what follows --out <path>
    const char* preset;
  };
  // Shell metacharacters must reach the pipeline as plain text in one argument.
  const char* hostile = "data/van illa; touch pwned $(touch pwned2) `touch pwned3` \"'";
  const Case cases[] = {
      {"community with every fix", request("vanilla", "data/vanilla", true, true, true),
       {"--manifests", "data/vanilla", "--enable-magic-fix", "--enable-crown-fix",
        "--enable-size-table"},
       "vanilla"},
      {"crown fix only", request("tolm_071", "data/vanilla", false, true, false),
       {"--manifests", "data/vanilla", "--enable-crown-fix"}, "tolm_071"},
      {"class expansion", request("class_expansion", "data/vanilla"), {"--manifests", "data/vanilla"},
       "class_expansion"},
      {"no preset, no manifest folder", request(nullptr, nullptr, false, false, true),
       {"--enable-size-table"}, "vanilla"},
      {"hostile manifest folder", request("vanilla", hostile), {"--manifests", hostile}, "vanilla"},
  };
  // The hostile folder name would create its files relative to the working folder, so the test
  // works from the scratch folder and looks for them there before leaving it.
  WorkingDir in_scratch(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = apply(c.boot);
    ASSERT_TRUE(o.ok) << o.err;
    std::vector<std::string> args = logged_args();
    // Six entries come first (--rom, --preset and --out, each with its value) and the folder's
    // mode comes last, which makes seven besides the case's own tail.
    ASSERT_EQ(args.size(), 7 + c.tail.size());
    EXPECT_EQ(args[0], "--rom");
    EXPECT_EQ(args[2], "--preset");
    EXPECT_EQ(args[3], c.preset);
    EXPECT_EQ(args[4], "--out");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.end() - 1), c.tail);
    // Only the owner may enter the folder that holds the image.
    EXPECT_EQ(args.back(), "dirmode=700");
    fs::path in(args[1]), out(args[5]);
    EXPECT_EQ(in.filename(), "vh_boot_in.sfc");
    EXPECT_EQ(out.filename(), "vh_boot_out.sfc");
    EXPECT_EQ(in.parent_path(), out.parent_path());
    EXPECT_NE(in.parent_path(), fs::path("/tmp"));
    EXPECT_FALSE(fs::exists(in.parent_path())) << "the private folder must be removed";
    // The run flipped the head of the image; the next case starts from the same bytes as this one.
    buffer = original;
  }
  EXPECT_FALSE(fs::exists("pwned") || fs::exists("pwned2") || fs::exists("pwned3")) << "the command went through a shell";
}

// An image far smaller than the game's is another cartridge: left alone without a word (a
// line at every start about a buffer's capacity only misled). Bad arguments say so.
TEST_F(BootLoader, SmallImagesAndInvalidArgumentsTouchNothing) {
  const BootConfig boot = request("vanilla", "data/vanilla");
  const std::string message = "[BootLoader] Invalid arguments: buffer must have capacity >= 2MB\n";
  struct Case {
    const char* name;
    bool null_buffer;
    size_t length;
    size_t capacity;
    bool null_out;
    bool null_request;
    std::string err;
  };
  const Case cases[] = {
      {"1 MiB image", false, 1048576, kCapacity, false, false, ""},
      {"one byte short of 1.5 MiB", false, kImage - 1, kCapacity, false, false, ""},
      {"capacity below 2 MiB", false, kImage, kCapacity - 1, false, false, message},
      {"image longer than the capacity", false, kCapacity + 1, kCapacity, false, false, message},
      {"no buffer", true, kImage, kCapacity, false, false, message},
      {"no length variable", false, kImage, kCapacity, true, false, message},
      {"no request", false, kImage, kCapacity, false, true, message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both start values are markers: the length must stay 777, while the reason must be emptied,
    // since a refusal of this kind leaves nothing to show in the window.
    size_t out_length = 777;
    char problem[160] = "stale";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The case with a length of capacity + 1 claims one byte more than the buffer owns, so it must
    // be refused before anything reads the image.
    bool ok = vh_boot_loader_apply(c.null_buffer ? nullptr : buffer.data(), c.length, c.capacity,
                                   c.null_out ? nullptr : &out_length, c.null_request ? nullptr : &boot,
                                   problem, sizeof problem);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, "");
    EXPECT_STREQ(problem, "");
    EXPECT_EQ(out_length, 777u);
    EXPECT_FALSE(fs::exists(log)) << "the pipeline must not run";
  }
  EXPECT_EQ(buffer, original);
}

// The temporary folder is made where TMPDIR says; when it cannot be, one line says the
// pipeline did not run and why, and the caller gets the reason for the window.
TEST_F(BootLoader, TemporaryFolderFollowsTmpdirAndItsFailureIsSaid) {
  fs::create_directory(dir.path / "tmp");
  setenv("TMPDIR", (dir.path / "tmp").c_str(), 1);
  Outcome o = apply(request("vanilla", "data/vanilla"));
  EXPECT_TRUE(o.ok) << o.err;
  std::vector<std::string> args = logged_args();
  ASSERT_GE(args.size(), 2u);
  // The input lies two levels down: TMPDIR, then the private folder, then the file.
  EXPECT_EQ(fs::path(args[1]).parent_path().parent_path(), dir.path / "tmp");
  // Without this the log of the first run would make the check after the second one fail.
  fs::remove(log);

  buffer = original;
  const std::string missing = (dir.path / "no_such_folder").string();
  setenv("TMPDIR", missing.c_str(), 1);
  char problem[160] = "";
  size_t out_length = 12345;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = vh_boot_loader_apply(buffer.data(), kImage, kCapacity, &out_length,
                                       &kVanillaRequest,
                                       problem, sizeof problem);
  // The text is not needed, but the capture has to be ended before another can start.
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("TMPDIR");
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "[BootLoader] Boot pipeline not run: cannot create a temporary folder in " +
                     missing + ": No such file or directory; booting the image as read\n");
  EXPECT_EQ(std::string(problem),
            "cannot create a temporary folder in " + missing + ": No such file or directory");
  EXPECT_EQ(out_length, 12345u);
  EXPECT_FALSE(fs::exists(log)) << "the pipeline must not run";
  EXPECT_EQ(buffer, original);
}

TEST_F(BootLoader, FailingPipelinesLeaveTheImage) {
  struct Case {
    const char* mode;
    const char* error;  // expected standard error ("" for none)
  };
  // A death by signal is reported as 128 plus its number, so SIGSEGV (11) gives 139. The "symlink"
  // case has a complete image behind the link and is refused all the same.
  const Case cases[] = {
      {"exit3", "[BootLoader] Error executing boot_pipeline pass (exit code 3)\n"},
      {"crash", "[BootLoader] Error executing boot_pipeline pass (exit code 139)\n"},
      {"junk_no_output", "Traceback (most recent call last):\n  junk\n"
                         "[BootLoader] Boot pipeline not run: the pipeline wrote no image; booting "
                         "the image as read\n"},
      {"oversized",
       "[BootLoader] Error: Assembled ROM size 2097153 exceeds buffer capacity 2097152\n"},
      {"empty", "[BootLoader] Boot pipeline not run: the pipeline wrote an empty image; booting "
                "the image as read\n"},
      {"directory", "[BootLoader] Error reading back assembled ROM\n"},
      // Opening a FIFO for reading would wait for a writer forever; a link is not followed.
      {"fifo", "[BootLoader] Error reading back assembled ROM\n"},
      {"symlink", "[BootLoader] Error reading back assembled ROM\n"},
  };
  const std::string invoke = "[BootLoader] Invoking Layered Boot Pipeline before CPU reset...\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setenv("FAKE_MODE", c.mode, 1);
    Outcome o = apply(request("vanilla", "data/vanilla"));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.out_length, 12345u);
    EXPECT_EQ(o.out, invoke);
    EXPECT_EQ(o.err, c.error);
    EXPECT_TRUE(buffer == original) << "the image must stay as read from disk";
    // The fake writes its log before it acts on the mode, so the arguments are known even after a
    // crash.
    std::vector<std::string> args = logged_args();
    ASSERT_GE(args.size(), 2u);
    // The private folder must go although some modes leave a folder, a FIFO or a second file in
    // it.
    EXPECT_FALSE(fs::exists(fs::path(args[1]).parent_path()));
  }
}

// Whether process `pid` is gone (a zombie waiting for its parent counts as gone).
bool process_gone(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

volatile sig_atomic_t g_test_stop = 0;

// Whether the fake pipeline has written both ids (its own and its child's) to `path`.
bool pids_written(const fs::path& path) { return read_text(path).find('\n') != std::string::npos; }

// For a program started in `dir`: the fake pipeline, set to hang, in its tools folder, and a
// "game.sfc" large enough to be handed to it. The environment stays set for the program to
// start next (forget_hung_pipeline clears it); the log the pipeline writes is returned.
fs::path plant_hung_pipeline(const fs::path& dir) {
  fs::create_directories(dir / "tools");
  std::ofstream(dir / "tools" / "boot_pipeline.py") << kFakePipeline;
  std::vector<u8> image = read_bytes(VH_DEMO_ROM);
  image.resize(kImage, 0);
  write_bytes(dir / "game.sfc", image);
  const fs::path log = dir / "args.log";
  setenv("VH_TOOLS_DIR", (dir / "tools").c_str(), 1);
  setenv("FAKE_LOG", log.c_str(), 1);
  setenv("FAKE_MODE", "hang", 1);
  return log;
}

void forget_hung_pipeline() {
  unsetenv("VH_TOOLS_DIR");
  unsetenv("FAKE_LOG");
  unsetenv("FAKE_MODE");
}

// Waits (30 s at the most) for the ids the hung pipeline writes beside `log`.
bool hung_pipeline_ids(const fs::path& log, pid_t* pipeline, pid_t* child) {
  const fs::path file = log.string() + ".pids";
  for (int i = 0; i < 3000 && !pids_written(file); i++) usleep(10000);
  std::istringstream ids(read_text(file));
  return static_cast<bool>(ids >> *pipeline >> *child);
}

// Once the program that ran the pipeline has ended: the pipeline's group is gone (reaped
// within 30 s) and so is its private folder, the one of the input named in `log`.
void expect_pipeline_cleared(pid_t pipeline, pid_t child, const fs::path& log) {
  for (int i = 0; i < 3000 && !(process_gone(pipeline) && process_gone(child)); i++) usleep(10000);
  EXPECT_TRUE(process_gone(pipeline) && process_gone(child)) << "the pipeline outlived the program";
  const std::vector<std::string> args = lines_of(read_text(log));
  ASSERT_GE(args.size(), 2u);
  EXPECT_FALSE(fs::exists(fs::path(args[1]).parent_path())) << "the private folder must be removed";
}

// A hung pipeline is ended by the time limit or at once by a stop signal, with the child it
// started (the whole process group, though both ignore SIGTERM); its folder is removed
// and the image is booted as read.
TEST_F(BootLoader, HungPipelineEndsWithItsGroupOnTimeOrSignal) {
  setenv("FAKE_MODE", "hang", 1);
  const fs::path pids_file = log.string() + ".pids";
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "stop signal" : "time limit");
    // The group is only seen killed once the pipeline has started its child: a machine too
    // loaded to get that far within the time limit has the run made again with twice the
    // limit. The stop signal comes once the child runs, the moment a player's could come.
    for (int limit = 1;; limit *= 2) {
      fs::remove(pids_file);
      setenv("VH_PIPELINE_TIMEOUT", by_signal ? "600" : std::to_string(limit).c_str(), 1);
      g_test_stop = 0;
      vh_boot_loader_set_stop_flag(&g_test_stop);
      std::thread stopper;
      if (by_signal) {
        // The handler of the program sets the flag; here that of a signal sent to this thread.
        struct sigaction action {};
        action.sa_handler = [](int) { g_test_stop = 1; };
        sigaction(SIGALRM, &action, nullptr);
        stopper = std::thread([caller = pthread_self(), &pids_file] {
          for (int i = 0; i < 6000 && !pids_written(pids_file); i++) usleep(10000);
          pthread_kill(caller, SIGALRM);
        });
      }
      const auto start = std::chrono::steady_clock::now();
      Outcome o = apply(request("vanilla", "data/vanilla"));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (stopper.joinable()) stopper.join();
      vh_boot_loader_set_stop_flag(nullptr);
      signal(SIGALRM, SIG_DFL);
      unsetenv("VH_PIPELINE_TIMEOUT");
      if (!by_signal && !pids_written(pids_file) && limit < 64) {
        buffer = original;
        continue;
      }
      const std::string reason =
          by_signal ? "stopped by a signal" : "it ran longer than " + std::to_string(limit) + " s and was stopped";
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.out_length, 12345u);
      EXPECT_EQ(o.err, "[BootLoader] Boot pipeline not run: " + reason + "; booting the image as read\n");
      // The pipeline sleeps ten minutes.
      EXPECT_LT(seconds, limit + 120.0) << "the pipeline was waited for";
      EXPECT_EQ(buffer, original);
      std::istringstream pids(read_text(pids_file));
      pid_t pipeline = 0, child = 0;
      ASSERT_TRUE(pids >> pipeline >> child) << "the fake pipeline never started its child";
      // The group is killed before the call returns; the child, reparented, is reaped by init.
      EXPECT_TRUE(process_gone(pipeline));
      for (int i = 0; i < 3000 && !process_gone(child); i++) usleep(10000);
      EXPECT_TRUE(process_gone(child)) << "the pipeline's child outlived it";
      std::vector<std::string> args = logged_args();
      ASSERT_GE(args.size(), 2u);
      EXPECT_FALSE(fs::exists(fs::path(args[1]).parent_path())) << "the private folder must be removed";
      break;
    }
  }
}

// An empty PATH entry (or ".") is the working folder: a python3 planted there must not run.
TEST_F(BootLoader, InterpreterIsNeverTakenFromTheWorkingFolder) {
  const fs::path planted = dir.path / "python3";
  std::ofstream(planted) << "#!/bin/sh\ntouch \"" << (dir.path / "planted-ran").string() << "\"\nexit 0\n";
  fs::permissions(planted, fs::perms::owner_all);
  const std::string saved = getenv("PATH") ? getenv("PATH") : "";
  WorkingDir in_scratch(dir.path);
  for (const std::string& path : {":" + saved, ".:" + saved, saved + ":", "python-is-here:" + saved}) {
    SCOPED_TRACE(path);
    if (path.rfind("python-is-here", 0) == 0) {
      fs::create_directories(dir.path / "python-is-here");
      fs::copy_file(planted, dir.path / "python-is-here" / "python3", fs::copy_options::overwrite_existing);
    }
    setenv("PATH", path.c_str(), 1);
    Outcome o = apply(request("vanilla", "data/vanilla"));
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(o.ok) << o.err;  // the real interpreter, found further along
    EXPECT_FALSE(fs::exists(dir.path / "planted-ran"));
    buffer = original;
  }
  std::vector<std::string> command = vh_platform_python_command();
  ASSERT_EQ(command.size(), 1u);
  EXPECT_EQ(command[0].front(), '/');
}

// The window's road: a SIGTERM while a hung pipeline runs ends the program at once (not after
// the pipeline), the pipeline's group and its folder with it.
TEST(BootLoaderWindowed, StopSignalDuringThePipelineEndsTheProgramAtOnce) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  XvfbSession session;
  ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  const fs::path log = plant_hung_pipeline(session.dir);
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n");
  // The time limit far beyond the wait for the program's exit below: a program that waited
  // for the pipeline would still run when that wait ends.
  setenv("VH_PIPELINE_TIMEOUT", "3600", 1);
  session.start_program({"--frames=1000000", "game.sfc"});
  forget_hung_pipeline();
  unsetenv("VH_PIPELINE_TIMEOUT");
  pid_t pipeline = 0, child = 0;
  ASSERT_TRUE(hung_pipeline_ids(log, &pipeline, &child)) << session.file_text("stderr.txt");
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(120))) << "the signal waited for the pipeline";
  EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
  EXPECT_NE(session.file_text("stderr.txt").find("Boot pipeline not run: stopped by a signal"), std::string::npos)
      << session.file_text("stderr.txt");
  expect_pipeline_cleared(pipeline, child, log);
}

// The headless road, whose stop signals keep their default action: a SIGTERM during a hung
// pipeline still ends the program by that signal, but the pipeline's group and its folder
// go first.
TEST(BootLoaderProgram, HeadlessStopSignalEndsThePipelineFirst) {
  ScratchDir dir;
  const fs::path log = plant_hung_pipeline(dir.path);
  const pid_t program = start_program_in(program_path(), dir.path, {"--headless", "--frames=1", "game.sfc"},
                                         dir.path / "out.txt", dir.path / "err.txt", 60);
  forget_hung_pipeline();
  pid_t pipeline = 0, child = 0;
  ASSERT_TRUE(hung_pipeline_ids(log, &pipeline, &child)) << read_text(dir.path / "err.txt");
  kill(program, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  // The headless road's own handler ends the run as a stop signal does at any other time:
  // saves written, a "[STOPPED]" line, exit 128 + the signal (the alarm would give SIGALRM).
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << ": " << read_text(dir.path / "err.txt");
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << read_text(dir.path / "err.txt");
  EXPECT_NE(read_text(dir.path / "err.txt").find("[STOPPED]"), std::string::npos) << read_text(dir.path / "err.txt");
  EXPECT_NE(read_text(dir.path / "err.txt").find("Boot pipeline not run: stopped by a signal"), std::string::npos)
      << read_text(dir.path / "err.txt");
  expect_pipeline_cleared(pipeline, child, log);
}

TEST_F(BootLoader, PipelineOutputEdgeCases) {
  setenv("FAKE_MODE", "junk_then_ok", 1);
  Outcome o = apply(request("vanilla", "data/vanilla"));
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.out_length, kImage);
  EXPECT_EQ(buffer, original);

  // Exactly 2,097,152 bytes still fit; one byte more is the "oversized" failure above.
  setenv("FAKE_MODE", "exact_capacity", 1);
  o = apply(request("vanilla", "data/vanilla"));
  EXPECT_TRUE(o.ok) << o.err;
  EXPECT_EQ(o.out_length, kCapacity);
  EXPECT_EQ(buffer, std::vector<u8>(kCapacity, 0xCD));
}

// The tools folder is named but holds no script, so python3 does start and reports the failure
// itself; its own words precede the loader's line, hence the search instead of an exact match.
TEST_F(BootLoader, MissingPipelineScript) {
  fs::remove(dir.path / "tools" / "boot_pipeline.py");
  Outcome o = apply(request("vanilla", "data/vanilla"));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.out_length, 12345u);
  // python3 reports a missing script with status 2.
  EXPECT_NE(o.err.find("[BootLoader] Error executing boot_pipeline pass (exit code 2)\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(buffer, original);
}

// Without a tools folder nothing runs: in particular not a "tools/boot_pipeline.py" of the
// working folder, which may be a downloaded folder with a planted script.
TEST_F(BootLoader, NoToolsFolderRunsNothing) {
  WorkingDir in_scratch(dir.path);
  for (const char* tools : {static_cast<const char*>(nullptr), ""}) {
    BootConfig boot = request("vanilla", "data/vanilla");
    boot.tools_dir = tools;
    Outcome o = apply(boot);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.out_length, 12345u);
    EXPECT_EQ(o.err, "[BootLoader] Error: boot_pipeline.py not found (set VH_TOOLS_DIR to its folder)\n");
    EXPECT_EQ(o.problem, "boot_pipeline.py not found") << "the window's notice";
    EXPECT_FALSE(fs::exists(log)) << "the working folder's script ran";
    EXPECT_EQ(buffer, original);
  }
}

TEST_F(BootLoader, ToolsFolderNamedLikeAnOptionIsStillAFolder) {
  // "-c" handed to python3 as "-c/boot_pipeline.py" would be read as an option.
  fs::create_directory(dir.path / "-c");
  fs::copy_file(dir.path / "tools" / "boot_pipeline.py", dir.path / "-c" / "boot_pipeline.py");
  // The relative name "-c" resolves only from the folder that contains it.
  WorkingDir in_scratch(dir.path);
  BootConfig boot = request("vanilla", "data/vanilla");
  boot.tools_dir = "-c";
  Outcome o = apply(boot);
  EXPECT_TRUE(o.ok) << o.err;
  EXPECT_TRUE(fs::exists(log));
}

TEST_F(BootLoader, ShippedPipelinePassesVanillaThrough) {
  const fs::path source = VH_SOURCE_DIR;
  // Set before the requests are built, as request() reads it. The buffer is not restored between
  // presets because each must hand back the same bytes, the first two even with the magic fix
  // asked for.
  g_tools_dir = (source / "tools").string();
  const std::string manifests = (source / "data" / "vanilla").string();
  for (const char* preset : {"vanilla", "tolm_071", "class_expansion"}) {
    SCOPED_TRACE(preset);
    Outcome o = apply(request(preset, manifests.c_str(), std::string(preset) != "class_expansion"));
    EXPECT_TRUE(o.ok) << o.err;
    EXPECT_EQ(o.out_length, kImage);
    EXPECT_EQ(buffer, original);
  }
}

}  // namespace
