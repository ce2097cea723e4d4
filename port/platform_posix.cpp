// The POSIX side of port/platform.h.
#include "port/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Names are bytes here: the program's text is the system's.
std::filesystem::path vh_platform_path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string vh_platform_path_text(const std::filesystem::path& path) { return path.string(); }

FILE* vh_platform_fopen(const char* path, const char* mode) { return fopen(path, mode); }

bool vh_platform_file_time(const char* path, time_t* out) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  *out = info.st_mtime;
  return true;
}

static long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits up to `ms` for the child; true once it is reaped.
static bool reap_within(pid_t pid, int ms, int* status) {
  const long long end = now_ms() + ms;
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (now_ms() >= end) return false;
    const struct timespec pause = {0, 10 * 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Ends the child's whole process group: asked to stop first, killed when it does not within
// half a second, and reaped. What it left running in the group goes with it.
static void end_group(pid_t pid) {
  int status = 0;
  kill(-pid, SIGTERM);
  if (!reap_within(pid, 500, &status)) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  kill(-pid, SIGKILL);
}

int vh_platform_run(const std::vector<std::string>& args, const VhRunLimits* limits) {
  if (args.empty()) return 127;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child writes to the same streams: flush ours first so the lines stay in order.
  fflush(stdout);
  fflush(stderr);
  // A process group of its own, so that it and everything it starts can be ended together
  // (a Ctrl+C in the terminal reaches us, and we end it); the stop signals at their defaults
  // and none blocked, whatever this process does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const bool has_slash = args[0].find('/') != std::string::npos;
  const int spawned = has_slash ? posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ)
                                : posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return 127;
  const int timeout = limits ? limits->timeout_ms : 0;
  const long long deadline = timeout > 0 ? now_ms() + timeout : 0;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return 127;
    if (limits && limits->stop && *limits->stop) {
      end_group(pid);
      return kVhRunStopped;
    }
    if (deadline && now_ms() >= deadline) {
      end_group(pid);
      return kVhRunTimedOut;
    }
    // A signal cuts the pause short, so a stop is seen at once.
    const struct timespec pause = {0, 10 * 1000000};
    nanosleep(&pause, nullptr);
  }
  // Nothing it started outlives it.
  kill(-pid, SIGKILL);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

std::vector<std::string> vh_platform_python_command() {
  const char* env = getenv("PATH");
  std::string path;
  if (env) {
    path = env;
  } else {
    // No PATH at all: the system's default search path.
    const size_t n = confstr(_CS_PATH, nullptr, 0);
    path.resize(n);
    if (n > 0) confstr(_CS_PATH, path.data(), n);
    path = path.c_str();
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string entry = path.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || entry[0] != '/') continue;
    const std::string candidate = entry + "/python3";
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return {candidate};
    }
  }
  return {};
}

std::string vh_platform_temp_root() {
  const char* env = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Trailing slashes go so that callers can append "/name", but a
  // lone "/" is kept.
  std::string root = (env && *env) ? env : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool vh_platform_make_private_folder(const char* prefix, std::string* out) {
  // mkdtemp makes the folder 0700 under a name nobody could have predicted.
  std::string name = vh_platform_temp_root() + "/" + prefix + ".XXXXXX";
  // mkdtemp replaces the six X characters inside name itself, so name is the real path afterwards;
  // on failure *out is left alone.
  if (!mkdtemp(name.data())) return false;
  *out = name;
  return true;
}

void vh_platform_remove_folder(const std::string& path) {
  // The error_code overload reports failure here instead of throwing, and the result is dropped:
  // removal is best effort.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Returns 0 when read, -1 when the path does not exist, 1 when the file exceeds capacity, and 2
// for everything else, an empty file included. *size is set once the file is known to be regular,
// so it is also valid with result 1.
int vh_platform_read_regular_file(const char* path, size_t capacity, std::vector<u8>* out,
                                  long* size) {
  // Neither a link nor anything that could block (a FIFO would wait for a writer forever):
  // open without following or waiting, then insist on a regular file.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? -1 : 2;
  struct stat info;
  // Checking the open descriptor, not the path, ensures that the file examined is the one read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return 2;
  }
  *size = static_cast<long>(info.st_size);
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > capacity) {
    close(fd);
    return 1;
  }
  bool ok = info.st_size > 0;
  if (ok) {
    out->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (ok && done < out->size()) {
      ssize_t n = read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes before the expected size means the file shrank meanwhile; out then keeps its
      // full size with only part of it filled.
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok ? 0 : 2;
}

bool vh_platform_memory_open(VhMemoryStream* stream) {
  *stream = VhMemoryStream{};
  // The C library keeps the addresses of text and length and updates them on flush and close, so
  // the struct must stay in place while the stream is open.
  stream->file = open_memstream(&stream->text, &stream->length);
  return stream->file != nullptr;
}

bool vh_platform_memory_close(VhMemoryStream* stream) {
  if (!stream->file) return false;
  // Closing settles text and length; the buffer comes from malloc and outlives the stream.
  const bool ok = fclose(stream->file) == 0;
  stream->file = nullptr;
  return ok;
}

void* vh_platform_library_open(const char* name) { return dlopen(name, RTLD_NOW | RTLD_GLOBAL); }

void* vh_platform_library_symbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

const char* vh_platform_library_error() { return dlerror(); }

const char* vh_platform_sdl_library_name() { return "libSDL2-2.0.so.0"; }

void vh_platform_console_init() {}

void vh_platform_utf8_arguments(int*, char***) {}

// The lock lives as long as the descriptor stored in *lock stays open. The file must already
// exist, and a held lock is reported at once rather than waited for. O_CLOEXEC keeps programs
// started meanwhile from inheriting the descriptor and prolonging the lock.
VhLockResult vh_platform_lock_file(const char* path, intptr_t* lock) {
  *lock = -1;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return VhLockResult::unavailable;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    *lock = fd;
    return VhLockResult::taken;
  }
  // Read errno before close, which may overwrite it.
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return held ? VhLockResult::held_elsewhere : VhLockResult::unavailable;
}

void vh_platform_unlock_file(intptr_t lock) {
  if (lock >= 0) close(static_cast<int>(lock));
}

const char* vh_platform_output_problem(const char* path) {
  std::string folder = path;
  const size_t slash = folder.rfind('/');
  // "a/b.wav" gives "a", "/b.wav" gives "/", and "b.wav" gives ".".
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  struct stat info;
  if (!*path || path[strlen(path) - 1] == '/') return "no file named";
  if (stat(folder.c_str(), &info) != 0) return errno == ENOENT ? "its folder does not exist" : strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "its folder is not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0) return "its folder is not writable";
  // A target that does not exist yet is fine; one that does must be a regular file. Null means no
  // problem was found.
  if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return "not a regular file";
  return nullptr;
}

bool vh_platform_entry_hidden(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

std::vector<std::string> vh_platform_drives() { return {}; }

void vh_platform_window_opened() {}

bool vh_platform_help_argument(const char*) { return false; }
