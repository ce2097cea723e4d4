#include "port/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "port/config.h"
#include "port/save_slots.h"
#include "port/sram.h"

namespace fs = std::filesystem;

static constexpr const char* kConfigName = "varnhold.ini";
static constexpr const char* kAppFolder = "varnhold";
static constexpr const char* kPipelineScript = "boot_pipeline.py";
// The manifests' place relative to the tools folder's parent, in the source tree and in the
// installed data folder alike.
static constexpr const char* kManifestsSub = "data/vanilla";
// The installed data folder relative to the program's own folder ("<prefix>/bin").
static constexpr const char* kInstalledData = "../share/varnhold";

// --- the process (the POSIX side) ---------------------------------------------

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
#ifdef VH_BUILD_TREE
  in.build_dir = VH_BUILD_TREE;
#endif
#ifdef VH_SOURCE_TREE
  in.source_dir = VH_SOURCE_TREE;
#endif
  return in;
}

static bool make_private_dirs(const std::string& dir, char* reason, size_t reason_size) {
  if (dir.empty()) return true;
  // Each missing level in turn, readable by the user alone (what XDG asks of these folders).
  std::string sofar;
  for (const fs::path& part : fs::path(dir)) {
    sofar = (fs::path(sofar) / part).string();
    if (sofar == "/" || part.empty()) continue;
    if (mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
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

// --- deciding ------------------------------------------------------------------

static bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Anything the player put there under that name (a link, a FIFO, a device): the settings are
// then that file's, and reading it says what is wrong with it rather than passing it over.
static bool is_named(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

static bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

static bool same_dir(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be
// ignored), else the fallback under HOME.
static std::string base_dir(const std::string& xdg, const std::string& home, const char* fallback) {
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  if (!home.empty()) return (fs::path(home) / fallback).string();
  return std::string();
}

static bool portable_marker(const std::string& ini) {
  if (!is_file(ini)) return false;
  VhConfig config;
  vh_config_init_defaults(&config);
  return vh_config_load(&config, ini.c_str()) && config.portable;
}

// The folder holding "tools/boot_pipeline.py" and "data/vanilla" when nothing says otherwise.
static std::string own_data_root(const VhPathsInput& in) {
  if (!in.program_dir.empty()) {
    const fs::path installed = fs::path(in.program_dir) / kInstalledData;
    if (is_file(installed / "tools" / kPipelineScript)) {
      std::error_code ec;
      const fs::path canonical = fs::weakly_canonical(installed, ec);
      return ec ? installed.string() : canonical.string();
    }
  }
  // Programs of the build tree (the build folder and its sub-folders) use the sources.
  if (!in.source_dir.empty() && !in.build_dir.empty() && !in.program_dir.empty()) {
    for (fs::path dir = in.program_dir; !dir.empty(); dir = dir.parent_path()) {
      if (same_dir(dir.string(), in.build_dir)) return in.source_dir;
      if (dir == dir.parent_path()) break;
    }
  }
  return std::string();
}

VhPaths vh_paths_resolve(const VhPathsInput& in) {
  VhPaths p{};
  const std::string cwd_ini = (fs::path(in.working_dir) / kConfigName).string();
  const std::string exe_ini =
      in.program_dir.empty() ? std::string() : (fs::path(in.program_dir) / kConfigName).string();
  p.portable = !exe_ini.empty() && portable_marker(exe_ini);

  if (is_named(cwd_ini)) {
    p.config_file = cwd_ini;
    p.config_place = VhConfigPlace::working_folder;
  } else if (!exe_ini.empty() && is_file(exe_ini)) {
    p.config_file = exe_ini;
    p.config_place = VhConfigPlace::beside_program;
  } else {
    const std::string config_base = base_dir(in.config_home, in.home, ".config");
    const std::string data_base = base_dir(in.data_home, in.home, ".local/share");
    if (!config_base.empty()) {
      p.config_file = (fs::path(config_base) / kAppFolder / kConfigName).string();
      p.config_place = VhConfigPlace::user_config;
    } else {
      // No home at all: the working folder, as before there were user folders.
      p.config_file = cwd_ini;
      p.config_place = VhConfigPlace::working_folder;
    }
    if (!data_base.empty()) p.save_dir = (fs::path(data_base) / kAppFolder).string();
  }

  std::string root;
  if (!in.tools_env.empty()) {
    p.tools_dir = in.tools_env;
    // The manifests beside a tools folder laid out like ours, else our own.
    const fs::path beside = fs::path(in.tools_env).parent_path() / kManifestsSub;
    if (is_dir(beside)) p.manifests_dir = fs::absolute(beside).lexically_normal().string();
  } else if (p.portable) {
    root = in.program_dir;
  }
  if (root.empty() && p.tools_dir.empty()) root = own_data_root(in);
  if (p.tools_dir.empty() && !root.empty()) p.tools_dir = (fs::path(root) / "tools").string();
  if (p.manifests_dir.empty()) {
    if (root.empty()) root = own_data_root(in);
    if (!root.empty()) p.manifests_dir = (fs::path(root) / kManifestsSub).string();
  }
  return p;
}

bool vh_paths_prepare(const VhPaths* paths, bool saves, char* reason, size_t reason_size) {
  if (reason_size) reason[0] = '\0';
  if (saves) return make_private_dirs(paths->save_dir, reason, reason_size);
  if (paths->config_place != VhConfigPlace::user_config) return true;
  return make_private_dirs(fs::path(paths->config_file).parent_path().string(), reason, reason_size);
}

std::string vh_paths_save_stem(const VhPaths* paths, const char* rom_path) {
  if (paths->save_dir.empty()) return rom_path;
  char beside[1024];
  if (vh_sram_path_for_rom(rom_path, beside, sizeof beside) && is_file(beside)) return rom_path;
  for (int slot = 0; slot < kVhSlotCount; slot++) {
    if (vh_slot_path_for_rom(rom_path, slot, beside, sizeof beside) && is_file(beside)) return rom_path;
  }
  const std::string name = fs::path(rom_path).filename().string();
  return (fs::path(paths->save_dir) / (name.empty() ? std::string("varnhold.sfc") : name)).string();
}

std::string vh_paths_beside_config(const VhPaths* paths, const char* name) {
  return (fs::path(paths->config_file).parent_path() / name).string();
}

std::string vh_paths_describe(const VhPaths* paths) {
  std::string text = "Files:\n  settings        " + paths->config_file + "\n";
  if (paths->save_dir.empty()) {
    text += "  battery saves   <rom name>.srm beside the cartridge image\n";
    text += "  save slots      <rom name>.ss0 ... .ss9 beside the cartridge image\n";
  } else {
    text += "  battery saves   " + paths->save_dir + "/<rom name>.srm\n";
    text += "  save slots      " + paths->save_dir + "/<rom name>.ss0 ... .ss9\n";
    text += "                  (saves already beside a cartridge image stay there)\n";
  }
  text += "  gamepad db      " + vh_paths_beside_config(paths, "gamecontrollerdb.txt") + "\n";
  text += "  boot pipeline   " +
          (paths->tools_dir.empty() ? std::string("(not found; set VH_TOOLS_DIR)")
                                    : paths->tools_dir + "/" + kPipelineScript) +
          "\n";
  text += "  manifests       " +
          (paths->manifests_dir.empty() ? std::string("(not found)") : paths->manifests_dir) + "\n";
  return text;
}
