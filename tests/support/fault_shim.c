// Fault injection for the save paths, loaded with LD_PRELOAD into the program under test.
// The save of one file (the temporary whose name contains VH_FAULT_MATCH, then the rename
// and the folder sync that follow it) has one of its system calls fail or end the process:
//   VH_FAULT_CALL  open | write | fsync | close | rename | dirfsync
//   VH_FAULT_MODE  enospc | eio | kill   (kill: SIGKILL at the call; a write is cut halfway)
// Only the first matching call is hit; everything else passes straight through.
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
static int g_fired;

static const char* env(const char* name) {
  const char* value = getenv(name);
  return value && *value ? value : NULL;
}

static int matches(const char* path) {
  const char* match = env("VH_FAULT_MATCH");
  return path && match && strstr(path, match) != NULL;
}

// True when `call` is the one to fail: errno is set (or the process ends here).
static int fire(const char* call) {
  const char* wanted = env("VH_FAULT_CALL");
  if (g_fired || !wanted || strcmp(wanted, call) != 0) return 0;
  g_fired = 1;
  const char* mode = env("VH_FAULT_MODE");
  if (mode && strcmp(mode, "kill") == 0) kill(getpid(), SIGKILL);
  errno = mode && strcmp(mode, "eio") == 0 ? EIO : ENOSPC;
  return 1;
}

static int killing(void) {
  const char* mode = env("VH_FAULT_MODE");
  return mode && strcmp(mode, "kill") == 0;
}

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
  return open_common(real_open64(path, flags, mode), flags);
}

ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  if (fd == g_temp_fd && !g_fired && env("VH_FAULT_CALL") && strcmp(env("VH_FAULT_CALL"), "write") == 0) {
    // A process killed while writing leaves the first part written.
    if (killing() && size > 1) real_write(fd, data, size / 2);
    if (fire("write")) return -1;
  }
  return real_write(fd, data, size);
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
