// The POSIX side of port/paths.h: the process's folders and environment, and making the
// user's folders.
#include "port/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Gathers the inputs that vh_paths_resolve decides from, and makes the folders that
// vh_paths_prepare asks for. An unset variable reads the same as an empty one. app_data and
// profile stay empty here, so without a varnhold.ini in place the XDG variables and HOME decide.
static std::string env_text(const char* name) {
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}

VhPathsInput vh_paths_environment() {
  VhPathsInput in;
  std::error_code ec;
  in.working_dir = fs::current_path(ec).string();
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) in.program_dir = exe.parent_path().string();
  in.tools_env = env_text("VH_TOOLS_DIR");
  in.config_home = env_text("XDG_CONFIG_HOME");
  in.data_home = env_text("XDG_DATA_HOME");
  in.home = env_text("HOME");
  vh_paths_read_build_marker(&in, nullptr);
  return in;
}

bool vh_paths_make_private_dirs(const std::string& dir, char* reason, size_t reason_size) {
  if (dir.empty()) return true;
  // Each missing level in turn, readable by the user alone (what XDG asks of these folders).
  // A folder root makes inside the player's home is the player's, like the files saved in it:
  // one run as root leaves nothing the player's next run cannot write.
  std::string sofar;
  struct stat parent {};
  bool have_parent = false;
  for (const fs::path& part : fs::path(dir)) {
    const std::string above = sofar;
    sofar = (fs::path(sofar) / part).string();
    if (sofar == "/" || part.empty()) continue;
    if (!above.empty()) have_parent = stat(above.c_str(), &parent) == 0;
    if (mkdir(sofar.c_str(), 0700) == 0) {
      if (geteuid() == 0 && have_parent && parent.st_uid != 0 && chown(sofar.c_str(), parent.st_uid, parent.st_gid) != 0) {
        snprintf(reason, reason_size, "cannot give %s to its folder's owner: %s", sofar.c_str(), strerror(errno));
        return false;
      }
    } else if (errno != EEXIST) {
      snprintf(reason, reason_size, "cannot create %s: %s", sofar.c_str(), strerror(errno));
      return false;
    }
  }
  struct stat info;
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    snprintf(reason, reason_size, "%s is not a folder", dir.c_str());
    return false;
  }
  return true;
}
