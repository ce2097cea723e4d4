#include "port/boot_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <filesystem>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "port/config.h"

extern char** environ;

static constexpr size_t kMinImageLength = 1572864;  // 1.5 MiB
static constexpr size_t kMinCapacity = 2097152;     // 2 MiB

// A private directory per call: no other user can plant or read the files, and two
// processes booting at once never share them.
struct TempDir {
  std::string path;
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The script's path as python3 must take it: a relative folder gets "./" in front, so a
// folder such as "-c" is a folder name and never one of the interpreter's options.
static std::string pipeline_script(const char* tools_dir) {
  std::string dir = tools_dir;
  if (dir[0] != '/') dir = "./" + dir;
  return dir + "/boot_pipeline.py";
}

static bool write_file(const std::string& path, const u8* data, size_t length) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      ok = false;
    } else {
      data += n;
      length -= static_cast<size_t>(n);
    }
  }
  const int error = errno;
  if (close(fd) != 0 && ok) return false;
  errno = error;
  return ok;
}

// The folder for temporary files: TMPDIR as the user set it, else /tmp.
static std::string temp_root() {
  const char* env = getenv("TMPDIR");
  std::string root = (env && *env) ? env : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The one line for a pipeline that did not run (or gave nothing usable); the image as read
// from disk is booted. `problem` receives the reason for the window's notice.
static bool not_run(char* problem, size_t problem_size, const std::string& why) {
  fprintf(stderr, "[BootLoader] Boot pipeline not run: %s; booting the image as read\n", why.c_str());
  if (problem && problem_size > 0) snprintf(problem, problem_size, "%s", why.c_str());
  return false;
}

// Runs python3 directly with an argument vector (no shell, so no text in a path, the
// configuration or the environment can alter the command). Returns the exit status, 127
// when python3 cannot be started and 128 + signal when the pipeline was killed.
static int run_pipeline(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child writes to the same streams: flush ours first so the lines stay in order.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

// Reads the whole pipeline output into `image`. Returns 0 on success, -1 when the file is
// missing, 1 when it is too large, 2 when it could not be read completely, 3 when it is empty.
static int read_output(const std::string& path, size_t capacity, std::vector<u8>* image, long* size) {
  // Neither a link nor anything that could block (a FIFO left by the pipeline would wait for
  // a writer forever): open without following or waiting, then insist on a regular file.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? -1 : 2;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return 2;
  }
  *size = static_cast<long>(info.st_size);
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > capacity) {
    close(fd);
    return 1;
  }
  if (info.st_size == 0) {
    close(fd);
    return 3;
  }
  bool ok = true;
  {
    image->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (ok && done < image->size()) {
      ssize_t n = read(fd, image->data() + done, image->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok ? 0 : 2;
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
    return false;
  }

  TempDir dir;
  const std::string root = temp_root();
  std::string dir_template = root + "/vh_boot.XXXXXX";
  if (!mkdtemp(dir_template.data())) {
    return not_run(problem, problem_size,
                   "cannot create a temporary folder in " + root + ": " + strerror(errno));
  }
  dir.path = dir_template;
  const std::string in_path = dir.path + "/vh_boot_in.sfc";
  const std::string out_path = dir.path + "/vh_boot_out.sfc";
  if (!write_file(in_path, buffer, length)) {
    return not_run(problem, problem_size,
                   "cannot write the image into " + root + ": " + strerror(errno));
  }

  std::vector<std::string> args = {"python3",
                                   pipeline_script(config->tools_dir),
                                   "--rom",
                                   in_path,
                                   "--preset",
                                   config->preset ? config->preset : "vanilla",
                                   "--out",
                                   out_path};
  if (config->manifests_dir && *config->manifests_dir) {
    args.push_back("--manifests");
    args.push_back(config->manifests_dir);
  }
  if (config->enable_magic_fix) args.push_back("--enable-magic-fix");
  if (config->enable_crown_fix) args.push_back("--enable-crown-fix");
  if (config->enable_size_table) args.push_back("--enable-size-table");

  int status = run_pipeline(args);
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
