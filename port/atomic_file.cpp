#include "port/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <dirent.h>
#include <sys/file.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static void set_reason(char* reason, size_t reason_size, const char* what, int error) {
  if (!reason || reason_size == 0) return;
  if (error != 0) snprintf(reason, reason_size, "%s: %s", what, strerror(error));
  else snprintf(reason, reason_size, "%s", what);
}

// Follows a chain of symbolic links to the name that is finally written. A dangling link
// resolves to the name it points at, so the first save creates the file there.
static bool resolve_links(const char* path, std::string* out) {
  std::string current = path;
  for (int depth = 0; depth < 40; depth++) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = current;
      return true;
    }
    char target[PATH_MAX];
    ssize_t n = readlink(current.c_str(), target, sizeof(target) - 1);
    if (n < 0) return false;
    target[n] = '\0';
    if (target[0] == '/') {
      current = target;
    } else {
      size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
  }
  errno = ELOOP;
  return false;
}

static std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

static bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A temporary of ours: "." + the file's name + "." + the six letters mkstemp chose.
static bool is_our_temporary(const char* entry, const std::string& base) {
  const size_t n = strlen(entry);
  if (n != base.size() + 8 || entry[0] != '.' || memcmp(entry + 1, base.data(), base.size()) != 0 ||
      entry[base.size() + 1] != '.') {
    return false;
  }
  for (size_t i = base.size() + 2; i < n; i++) {
    if (!isalnum(static_cast<unsigned char>(entry[i]))) return false;
  }
  return true;
}

// Temporaries beside the file that a save cut short left behind (SIGKILL, a power cut):
// ours by name and owner, a while old, and no longer locked by a living writer. Nothing
// else in the folder is looked at.
static void remove_stale_temporaries(const std::string& folder, const std::string& base) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const int dir_fd = dirfd(dir);
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (!is_our_temporary(entry->d_name, base)) continue;
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || now - st.st_mtime < kVhStaleTemporarySeconds) {
      continue;
    }
    const int fd = openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat same;
    // Its writer holds the lock until the rename: a free lock means nobody will finish it.
    if (fstat(fd, &same) == 0 && same.st_ino == st.st_ino && same.st_dev == st.st_dev &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dir_fd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(dir);
}

// What a save of a rule meets at a link: one it may not write through, or one to no file.
static constexpr const char* kLinkRefused = "it is a link; no save is written through one, so it is left unchanged";
static constexpr const char* kLinkToNothing = "it is a link to no file; left unchanged";

// Whether `path` is a link a save of `rule` must not write through (`reason` then says so).
static bool refuses_link(const char* path, const VhWriteRule* rule, char* reason, size_t reason_size) {
  struct stat link;
  if (!rule || rule->follow_links || lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  set_reason(reason, reason_size, kLinkRefused, 0);
  return true;
}

// The existing file against the rule: a regular file of the rule's kind (or empty).
// `reason` is set on a refusal.
static VhWriteStatus check_existing(const std::string& target, const VhWriteRule* rule,
                                    struct stat* seen, char* reason, size_t reason_size) {
  const int fd = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    set_reason(reason, reason_size, "cannot read it to see what it is; left unchanged", errno);
    return VhWriteStatus::refused;
  }
  VhWriteStatus status = VhWriteStatus::written;
  if (fstat(fd, seen) != 0 || !S_ISREG(seen->st_mode)) {
    set_reason(reason, reason_size, "not a regular file", 0);
    status = VhWriteStatus::failed;
  } else if (seen->st_size > 0 && rule->is_own) {
    std::vector<unsigned char> head(std::min(rule->head, static_cast<size_t>(seen->st_size)));
    size_t done = 0;
    while (done < head.size()) {
      const ssize_t n = read(fd, head.data() + done, head.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (!rule->is_own(head.data(), done, static_cast<unsigned long long>(seen->st_size), rule->context)) {
      char what[128];
      snprintf(what, sizeof what, "the file there is not %s; left unchanged", rule->kind);
      set_reason(reason, reason_size, what, 0);
      status = VhWriteStatus::refused;
    }
  }
  close(fd);
  return status;
}

// The owner the new file gets: the old file's, or for a file root makes, its folder's (the
// player's own folder stays the player's after one "sudo"). -1: leave it as made.
static void owner_for(bool existed, const struct stat& old, const std::string& folder, uid_t* uid,
                      gid_t* gid) {
  *uid = static_cast<uid_t>(-1);
  *gid = static_cast<gid_t>(-1);
  if (existed) {
    if (old.st_uid != geteuid()) *uid = old.st_uid;
    if (old.st_gid != getegid()) *gid = old.st_gid;
    return;
  }
  struct stat dir;
  if (geteuid() == 0 && stat(folder.c_str(), &dir) == 0 && dir.st_uid != 0) {
    *uid = dir.st_uid;
    *gid = dir.st_gid;
  }
}

VhWriteStatus vh_atomic_write_file(const char* path, const void* data, size_t size, char* reason,
                                   size_t reason_size, const VhWriteRule* rule) {
  if (!path || !*path || (!data && size > 0)) {
    set_reason(reason, reason_size, "no file name", 0);
    return VhWriteStatus::failed;
  }
  std::string target = path;
  if (refuses_link(path, rule, reason, reason_size)) return VhWriteStatus::refused;
  if (!resolve_links(path, &target)) {
    set_reason(reason, reason_size, "cannot follow the link", errno);
    return VhWriteStatus::failed;
  }

  mode_t mode;
  struct stat old;
  const bool existed = lstat(target.c_str(), &old) == 0;
  // A link that may be followed leads to a file of the kind; one to nothing would have the
  // save make a file wherever the link points (a shell's start-up file that is not there yet).
  if (rule && !existed && target != path) {
    set_reason(reason, reason_size, kLinkToNothing, 0);
    return VhWriteStatus::refused;
  }
  if (existed) {
    if (!S_ISREG(old.st_mode)) {
      set_reason(reason, reason_size, "not a regular file", 0);
      return VhWriteStatus::failed;
    }
    // No write bit means the user made it read-only: honoured even when running as root,
    // who could otherwise write anything.
    if ((old.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) {
      set_reason(reason, reason_size, "the file is read-only; left unchanged", 0);
      return VhWriteStatus::read_only;
    }
    if (rule) {
      const VhWriteStatus checked = check_existing(target, rule, &old, reason, reason_size);
      if (checked != VhWriteStatus::written) return checked;
    }
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  std::string folder = folder_of(target);
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  remove_stale_temporaries(folder, base);
  std::string temp = folder + "/." + base + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    set_reason(reason, reason_size, "cannot create a file in its folder", errno);
    return VhWriteStatus::failed;
  }
  // Held until the descriptor closes: a save in progress is never taken for a stale one.
  flock(fd, LOCK_EX | LOCK_NB);
  uid_t uid;
  gid_t gid;
  owner_for(existed, old, folder, &uid, &gid);
  bool ok = write_all(fd, data, size);
  int error = errno;
  const char* what = "cannot write";
  if (ok && (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) && fchown(fd, uid, gid) != 0) {
    error = errno;
    // Only root can give a file away; anyone else keeps at least the group, if a member.
    if (geteuid() == 0) {
      ok = false;
      what = "cannot keep its owner";
    } else if (gid != static_cast<gid_t>(-1)) {
      fchown(fd, static_cast<uid_t>(-1), gid);
    }
  }
  if (ok && fchmod(fd, mode) != 0) {
    ok = false;
    error = errno;
    what = "cannot keep its permissions";
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // Whatever was checked is still what the name holds (nothing swapped in meanwhile).
  struct stat now;
  const bool exists_now = lstat(target.c_str(), &now) == 0;
  if (ok && rule && (exists_now != existed || (existed && (now.st_dev != old.st_dev || now.st_ino != old.st_ino)))) {
    unlink(temp.c_str());
    set_reason(reason, reason_size, "the file changed while it was saved; left as it is now", 0);
    return VhWriteStatus::refused;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    set_reason(reason, reason_size, what, error);
    return VhWriteStatus::failed;
  }
  // The rename lives in the folder's entry: sync it too, or a power cut can bring back the
  // old name (or none) although the data blocks reached the disk.
  // A folder that cannot be opened or synced is reported: the new file is in place, but a
  // power cut could still take it away, and the caller will write it again.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    set_reason(reason, reason_size, "cannot open its folder to sync it", errno);
    return VhWriteStatus::failed;
  }
  const bool synced = fsync(dir) == 0 || errno == EINVAL;  // some file systems cannot
  const int sync_error = errno;
  close(dir);
  if (!synced) {
    set_reason(reason, reason_size, "cannot sync its folder", sync_error);
    return VhWriteStatus::failed;
  }
  return VhWriteStatus::written;
}

VhWriteStatus vh_atomic_write_check(const char* path, const VhWriteRule* rule, char* reason,
                                    size_t reason_size) {
  struct stat st;
  if (!path || !*path || !rule) return VhWriteStatus::written;
  if (refuses_link(path, rule, reason, reason_size)) return VhWriteStatus::refused;
  if (stat(path, &st) != 0) {
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      set_reason(reason, reason_size, kLinkToNothing, 0);
      return VhWriteStatus::refused;
    }
    return VhWriteStatus::written;
  }
  return check_existing(path, rule, &st, reason, reason_size);
}

VhReadStatus vh_read_file(const char* path, size_t max_size, std::vector<unsigned char>* out,
                          char* reason, size_t reason_size) {
  out->clear();
  if (!path || !*path) {
    set_reason(reason, reason_size, "no file name", 0);
    return VhReadStatus::failed;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    set_reason(reason, reason_size, "cannot open", error);
    // A FIFO opened for writing by nobody opens fine non-blocking; ENXIO and friends are
    // the devices that refuse.
    return error == ENOENT ? VhReadStatus::missing : VhReadStatus::failed;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    set_reason(reason, reason_size, "cannot open", errno);
    close(fd);
    return VhReadStatus::failed;
  }
  if (!S_ISREG(info.st_mode)) {
    set_reason(reason, reason_size,
               S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file", 0);
    close(fd);
    return VhReadStatus::not_regular;
  }
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_size) {
    char what[96];
    snprintf(what, sizeof(what), "too large (%lld bytes, at most %zu)",
             static_cast<long long>(info.st_size), max_size);
    set_reason(reason, reason_size, what, 0);
    close(fd);
    return VhReadStatus::too_large;
  }
  // The file may still grow while it is read: reading goes on to its end, one byte past the
  // cap at most, so the cap holds whatever it does.
  const size_t want = static_cast<size_t>(info.st_size);
  out->resize(want < max_size ? want + 1 : max_size + 1);
  size_t done = 0;
  for (;;) {
    if (done == out->size()) {
      if (done > max_size) break;
      out->resize(std::min(max_size + 1, done + done / 2 + 4096));
    }
    ssize_t n = read(fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      out->clear();
      set_reason(reason, reason_size, "cannot read", error);
      return VhReadStatus::failed;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done > max_size) {
    out->clear();
    set_reason(reason, reason_size, "too large (it grew while read)", 0);
    return VhReadStatus::too_large;
  }
  out->resize(done);
  return VhReadStatus::ok;
}
