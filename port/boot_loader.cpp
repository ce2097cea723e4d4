#include "port/boot_loader.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "port/atomic_file.h"
#include "port/config.h"
#include "port/platform.h"
#include "runtime/env.h"

static constexpr size_t kMinImageLength = 1572864;  // 1.5 MiB
static constexpr size_t kMinCapacity = 2097152;     // 2 MiB

// A private directory per call: no other user can plant or read the files, and two
// processes booting at once never share them.
struct TempDir {
  std::string path;
  ~TempDir() {
    if (!path.empty()) vh_platform_remove_folder(path);
  }
};

// The script's path as python3 must take it: a relative folder gets "./" in front, so a
// folder such as "-c" is a folder name and never one of the interpreter's options.
static std::string pipeline_script(const char* tools_dir) {
  std::string dir = tools_dir;
#ifdef _WIN32
  const bool absolute = dir[0] == '/' || dir[0] == '\\' || (dir.size() > 1 && dir[1] == ':');
#else
  const bool absolute = dir[0] == '/';
#endif
  if (!absolute) dir = "./" + dir;
  return dir + "/boot_pipeline.py";
}

// The pipeline may take this long (seconds) before it is stopped and the image booted as
// read; VH_PIPELINE_TIMEOUT sets another limit for a slow machine.
static constexpr long kDefaultTimeLimit = 60;
static constexpr long kMaxTimeLimit = 3600;

static const volatile sig_atomic_t* s_stop_flag = nullptr;
static constexpr const char* kStoppedBySignal = "stopped by a signal";

void vh_boot_loader_set_stop_flag(const volatile sig_atomic_t* flag) { s_stop_flag = flag; }

// Without a stop flag from the program, a stop signal that would end the process (its
// default action) is caught while the pipeline runs: the pipeline's group is ended and its
// folder removed first, then the signal is raised again with its old action, and the
// process ends as it would have, leaving nothing behind.
static volatile sig_atomic_t s_own_stop = 0;
static void on_own_stop(int signal_number) { s_own_stop = signal_number; }

#ifdef _WIN32
static constexpr int kStopSignals[] = {SIGINT, SIGTERM};
#else
static constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};
#endif

// The stop signals caught while the pipeline runs, and the actions they had before.
struct OwnStop {
  bool caught[3];
#ifndef _WIN32
  struct sigaction old[3];
#endif
};

// Catches each stop signal still at its default action.
static void catch_own_stop(OwnStop* own) {
  *own = OwnStop{};
  s_own_stop = 0;
  for (size_t i = 0; i < std::size(kStopSignals); i++) {
#ifdef _WIN32
    void (*previous)(int) = std::signal(kStopSignals[i], on_own_stop);
    own->caught[i] = previous == SIG_DFL;
    if (!own->caught[i]) std::signal(kStopSignals[i], previous);
#else
    struct sigaction action {};
    action.sa_handler = on_own_stop;
    sigemptyset(&action.sa_mask);
    if (sigaction(kStopSignals[i], nullptr, &own->old[i]) == 0 && own->old[i].sa_handler == SIG_DFL) {
      own->caught[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
#endif
  }
}

// Puts the old actions back.
static void release_own_stop(const OwnStop* own) {
  for (size_t i = 0; i < std::size(kStopSignals); i++) {
    if (!own->caught[i]) continue;
#ifdef _WIN32
    std::signal(kStopSignals[i], SIG_DFL);
#else
    sigaction(kStopSignals[i], &own->old[i], nullptr);
#endif
  }
}

static int time_limit_ms() {
  const long seconds = env_decimal_in("VH_PIPELINE_TIMEOUT", kDefaultTimeLimit, 1, kMaxTimeLimit);
  return static_cast<int>(seconds * 1000);
}

// The one line for a pipeline that did not run (or gave nothing usable); the image as read
// from disk is booted. `problem` receives the reason for the window's notice.
static bool not_run(char* problem, size_t problem_size, const std::string& why) {
  fprintf(stderr, "[BootLoader] Boot pipeline not run: %s; booting the image as read\n", why.c_str());
  if (problem && problem_size > 0) snprintf(problem, problem_size, "%s", why.c_str());
  return false;
}

// Reads the whole pipeline output into `image`. Returns 0 on success, -1 when the file is
// missing, 1 when it is too large, 2 when it could not be read completely, 3 when it is empty.
static int read_output(const std::string& path, size_t capacity, std::vector<u8>* image, long* size) {
  *size = -1;
  const int status = vh_platform_read_regular_file(path.c_str(), capacity, image, size);
  return status == 2 && *size == 0 ? 3 : status;
}

bool vh_boot_loader_apply(u8* buffer, size_t length, size_t capacity, size_t* out_length,
                          const BootConfig* config, char* problem, size_t problem_size) {
  if (problem && problem_size > 0) problem[0] = '\0';
  if (!buffer || capacity < kMinCapacity || !out_length || !config || length > capacity) {
    fprintf(stderr, "[BootLoader] Invalid arguments: buffer must have capacity >= 2MB\n");
    return false;
  }
  // The pipeline patches the game's own image; anything this much smaller is another
  // cartridge and boots as it is, without a word.
  if (length < kMinImageLength) return false;
  printf("[BootLoader] Invoking Layered Boot Pipeline before CPU reset...\n");
  // The folder comes from the program's own data (port/paths.h), never from where it was
  // started: a script planted in a downloaded folder must not run.
  if (!config->tools_dir || !*config->tools_dir) {
    fprintf(stderr, "[BootLoader] Error: boot_pipeline.py not found (set VH_TOOLS_DIR to its folder)\n");
    // The window says so too: the chosen fixes are not in the game that boots.
    if (problem && problem_size > 0) snprintf(problem, problem_size, "boot_pipeline.py not found");
    return false;
  }

  TempDir dir;
  if (!vh_platform_make_private_folder("vh_boot", &dir.path)) {
    return not_run(problem, problem_size,
                   "cannot create a temporary folder in " + vh_platform_temp_root() + ": " + strerror(errno));
  }
  const std::string in_path = dir.path + "/vh_boot_in.sfc";
  const std::string out_path = dir.path + "/vh_boot_out.sfc";
  char reason[160] = "";
  if (vh_atomic_write_file(in_path.c_str(), buffer, length, reason, sizeof reason) != VhWriteStatus::written) {
    return not_run(problem, problem_size, "cannot write the image into " + dir.path + ": " + reason);
  }

  // Python runs the pipeline directly with an argument vector (no shell, so no text in a
  // path, the configuration or the environment can alter the command). Without an
  // interpreter the image stays unpatched.
  std::vector<std::string> args = vh_platform_python_command();
  if (args.empty()) return not_run(problem, problem_size, "no Python 3 (py -3, python3 or python) on PATH");
  std::vector<std::string> rest = {pipeline_script(config->tools_dir),
                                   "--rom",
                                   in_path,
                                   "--preset",
                                   config->preset ? config->preset : "vanilla",
                                   "--out",
                                   out_path};
  args.insert(args.end(), rest.begin(), rest.end());
  if (config->manifests_dir && *config->manifests_dir) {
    args.push_back("--manifests");
    args.push_back(config->manifests_dir);
  }
  if (config->enable_magic_fix) args.push_back("--enable-magic-fix");
  if (config->enable_crown_fix) args.push_back("--enable-crown-fix");
  if (config->enable_size_table) args.push_back("--enable-size-table");

  if (s_stop_flag && *s_stop_flag) return not_run(problem, problem_size, kStoppedBySignal);
  const int limit = time_limit_ms();
  int status = 0;
  if (s_stop_flag) {
    const VhRunLimits limits = {limit, s_stop_flag};
    status = vh_platform_run(args, &limits);
  } else {
    OwnStop own;
    catch_own_stop(&own);
    const VhRunLimits limits = {limit, &s_own_stop};
    status = vh_platform_run(args, &limits);
    release_own_stop(&own);
    if (s_own_stop) {
      vh_platform_remove_folder(dir.path);
      dir.path.clear();
      not_run(problem, problem_size, kStoppedBySignal);
      fflush(stderr);
      raise(s_own_stop);
      return false;
    }
  }
  if (status == kVhRunTimedOut) {
    return not_run(problem, problem_size,
                   "it ran longer than " + std::to_string(limit / 1000) + " s and was stopped");
  }
  if (status == kVhRunStopped) return not_run(problem, problem_size, kStoppedBySignal);
  if (status != 0) {
    fprintf(stderr, "[BootLoader] Error executing boot_pipeline pass (exit code %d)\n", status);
    if (problem && problem_size > 0) {
      snprintf(problem, problem_size, "the pipeline failed (exit code %d)", status);
    }
    return false;
  }

  // The output goes to a buffer of its own and replaces the image only once it was read
  // whole, so a failed or short read never leaves a half-patched ROM behind.
  std::vector<u8> image;
  long size = 0;
  switch (read_output(out_path, capacity, &image, &size)) {
    case -1:
      return not_run(problem, problem_size, "the pipeline wrote no image");
    case 1:
      fprintf(stderr, "[BootLoader] Error: Assembled ROM size %ld exceeds buffer capacity %zu\n",
              size, capacity);
      if (problem && problem_size > 0) snprintf(problem, problem_size, "the patched image is too large");
      return false;
    case 2:
      fprintf(stderr, "[BootLoader] Error reading back assembled ROM\n");
      if (problem && problem_size > 0) snprintf(problem, problem_size, "the patched image cannot be read");
      return false;
    case 3:
      return not_run(problem, problem_size, "the pipeline wrote an empty image");
    default:
      break;
  }
  memcpy(buffer, image.data(), image.size());
  *out_length = image.size();
  printf("[BootLoader] Successfully prepared ROM buffer (%zu bytes, 0 runtime overhead)\n",
         image.size());
  return true;
}
