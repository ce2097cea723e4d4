// Fault injection for the save paths, loaded with LD_PRELOAD into the program under test.
// The save of one file (the temporary whose name contains VH_FAULT_MATCH, then the rename
// and the folder open and sync that follow it) has one of its system calls fail or end the
// process:
//   VH_FAULT_CALL  open | write | fchmod | fsync | close | rename | diropen | dirfsync
//   VH_FAULT_MODE  enospc | eio | kill   (kill: SIGKILL at the call; a write is cut halfway)
//                  short | eintr         (write only: the call does part of its work, or is
//                                         interrupted before any; a save must go on)
// Only the first matching call is hit (VH_FAULT_COUNT=N: the first N, for the modes a save
// must get through); everything else passes straight through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int g_temp_fd = -1;    // the matching save's temporary
static int g_dir_fd = -1;     // the folder opened for its sync
static int g_folder_next;     // the matching save is under way: its folder is opened next
static int g_fired;           // calls hit so far

static const char* env(const char* name) {
  const char* value = getenv(name);
  return value && *value ? value : NULL;
}

static int matches(const char* path) {
  const char* match = env("VH_FAULT_MATCH");
  return path && match && strstr(path, match) != NULL;
}

static int mode_is(const char* name) {
  const char* mode = env("VH_FAULT_MODE");
  return mode && strcmp(mode, name) == 0;
}

// Whether calls are still to be hit (VH_FAULT_COUNT of them, one by default).
static int hits_left(void) {
  const char* count = env("VH_FAULT_COUNT");
  return g_fired < (count ? atoi(count) : 1);
}

// True when `call` is the one to fail: errno is set (or the process ends here).
static int fire(const char* call) {
  const char* wanted = env("VH_FAULT_CALL");
  if (!hits_left() || !wanted || strcmp(wanted, call) != 0) return 0;
  g_fired++;
  if (mode_is("kill")) kill(getpid(), SIGKILL);
  errno = mode_is("eio") ? EIO : mode_is("eintr") ? EINTR : ENOSPC;
  return 1;
}

static int killing(void) { return mode_is("kill"); }

// The next definition of `name` (libc's), looked up once.
#define REAL(name)                          \
  static __typeof__(&name) real_##name;     \
  if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

int mkstemp(char* name) {
  REAL(mkstemp);
  const int match = matches(name);
  if (match && fire("open")) return -1;
  const int fd = real_mkstemp(name);
  if (match && fd >= 0) {
    g_temp_fd = fd;
    g_folder_next = 1;
  }
  return fd;
}

int mkstemp64(char* name) { return mkstemp(name); }

// The folder of the matching save opened for its sync: that open may fail (a folder the
// program may write into but not open, say).
static int folder_open(int flags) {
  if (!g_folder_next || !(flags & O_DIRECTORY)) return 0;
  if (fire("diropen")) {
    g_folder_next = 0;
    return 1;
  }
  return 0;
}

static int open_common(int fd, int flags) {
  if (fd >= 0 && g_folder_next && (flags & O_DIRECTORY)) {
    g_dir_fd = fd;
    g_folder_next = 0;
  }
  return fd;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (folder_open(flags)) return -1;
  return open_common(real_open(path, flags, mode), flags);
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (folder_open(flags)) return -1;
  return open_common(real_open64(path, flags, mode), flags);
}

ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  if (fd == g_temp_fd && env("VH_FAULT_CALL") && strcmp(env("VH_FAULT_CALL"), "write") == 0) {
    // A short write does some of the work and says how much; the writer must go on.
    if (mode_is("short") && size > 1 && hits_left()) {
      g_fired++;
      return real_write(fd, data, size / 2);
    }
    // A process killed while writing leaves the first part written.
    if (killing() && size > 1 && !g_fired) real_write(fd, data, size / 2);
    if (!mode_is("short") && fire("write")) return -1;
  }
  return real_write(fd, data, size);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  if (fd == g_temp_fd && fire("fchmod")) return -1;
  return real_fchmod(fd, mode);
}

int fsync(int fd) {
  REAL(fsync);
  if (fd == g_temp_fd && fire("fsync")) return -1;
  if (fd == g_dir_fd && fire("dirfsync")) return -1;
  return real_fsync(fd);
}

int close(int fd) {
  REAL(close);
  if (fd == g_temp_fd) {
    g_temp_fd = -1;
    if (fire("close")) {
      // The descriptor is gone either way, as after a delayed write error on close.
      const int error = errno;
      real_close(fd);
      errno = error;
      return -1;
    }
  }
  if (fd == g_dir_fd) g_dir_fd = -1;
  return real_close(fd);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  if (matches(from) && fire("rename")) return -1;
  return real_rename(from, to);
}
