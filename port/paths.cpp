#include "port/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "port/config.h"
#include "port/platform.h"
#include "port/save_slots.h"
#include "port/sram.h"

namespace fs = std::filesystem;

static constexpr const char* kConfigName = "varnhold.ini";
static constexpr const char* kAppFolder = "varnhold";
static constexpr const char* kWindowsAppFolder = "Varnhold";
static constexpr const char* kPipelineScript = "boot_pipeline.py";
// The manifests' place relative to the tools folder's parent, in the source tree and in the
// installed data folder alike.
static constexpr const char* kManifestsSub = "data/vanilla";
// The installed data folder relative to the program's own folder ("<prefix>/bin").
static constexpr const char* kInstalledData = "../share/varnhold";

// `dir` / `name`, both UTF-8, with the system's own separator throughout ("\\" on Windows,
// where "data/vanilla" would otherwise keep its slash beside backslashes).
static std::string joined(const std::string& dir, const std::string& name) {
  return vh_platform_path_text((vh_platform_path(dir) / vh_platform_path(name)).make_preferred());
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

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be
// ignored), else the fallback under HOME.
static std::string base_dir(const std::string& xdg, const std::string& home, const char* fallback) {
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  if (!home.empty()) return joined(home, fallback);
  return std::string();
}

static bool portable_marker(const std::string& ini) {
  if (!is_file(vh_platform_path(ini))) return false;
  VhConfig config;
  vh_config_init_defaults(&config);
  return vh_config_load(&config, ini.c_str()) && config.portable;
}

// The folder holding "tools/boot_pipeline.py" and "data/vanilla" when nothing says otherwise.
static std::string own_data_root(const VhPathsInput& in) {
  // A Windows program's own data lies beside it: the unpacked zip's "tools" and "data"
  // folders (the program's folder is where it was installed, never where it was started).
  if (in.data_beside_program && !in.program_dir.empty() &&
      is_file(vh_platform_path(in.program_dir) / "tools" / kPipelineScript)) {
    return in.program_dir;
  }
  if (!in.program_dir.empty()) {
    const fs::path installed = vh_platform_path(in.program_dir) / kInstalledData;
    if (is_file(installed / "tools" / kPipelineScript)) {
      std::error_code ec;
      const fs::path canonical = fs::weakly_canonical(installed, ec);
      return ec ? vh_platform_path_text(installed) : vh_platform_path_text(canonical);
    }
  }
  // Programs of the build tree (the build folder and its sub-folders) use the sources.
  if (!in.source_dir.empty() && !in.build_dir.empty() && !in.program_dir.empty()) {
    for (fs::path dir = vh_platform_path(in.program_dir); !dir.empty(); dir = dir.parent_path()) {
      if (vh_platform_same_file(vh_platform_path_text(dir), in.build_dir)) return in.source_dir;
      if (dir == dir.parent_path()) break;
    }
  }
  return std::string();
}

void vh_paths_read_build_marker(VhPathsInput* in, std::string (*convert)(const std::string&)) {
  in->build_dir.clear();
  in->source_dir.clear();
  if (in->program_dir.empty()) return;
  fs::path dir = vh_platform_path(in->program_dir);
  for (int up = 0; up <= 2; up++, dir = dir.parent_path()) {
    const std::string folder = vh_platform_path_text(dir);
    FILE* file = vh_platform_fopen(joined(folder, kVhBuildTreeMarker).c_str(), "rb");
    if (file) {
      char text[8192];
      const size_t n = fread(text, 1, sizeof text - 1, file);
      fclose(file);
      text[n] = '\0';
      std::string lines[2];
      int line = 0;
      for (size_t i = 0; i < n && line < 2; i++) {
        if (text[i] == '\n') line++;
        else if (text[i] != '\r') lines[line] += text[i];
      }
      if (convert) {
        lines[0] = convert(lines[0]);
        lines[1] = convert(lines[1]);
      }
      // A marker copied or planted elsewhere names another folder than its own, or lies in a
      // folder that is no configured build tree: ignored.
      if (!lines[1].empty() && vh_platform_same_file(lines[0], folder) &&
          is_file(vh_platform_path(joined(folder, "CMakeCache.txt")))) {
        in->build_dir = lines[0];
        in->source_dir = lines[1];
      }
      return;
    }
    if (dir == dir.parent_path()) break;
  }
}

VhPaths vh_paths_resolve(const VhPathsInput& in) {
  VhPaths p{};
  p.home_dir = in.home.empty() ? in.profile : in.home;
  const std::string cwd_ini = joined(in.working_dir, kConfigName);
  const std::string exe_ini =
      in.program_dir.empty() ? std::string() : joined(in.program_dir, kConfigName);
  p.portable = !exe_ini.empty() && portable_marker(exe_ini);

  if (is_named(vh_platform_path(cwd_ini))) {
    p.config_file = cwd_ini;
    p.config_place = VhConfigPlace::working_folder;
  } else if (!exe_ini.empty() && is_file(vh_platform_path(exe_ini))) {
    p.config_file = exe_ini;
    p.config_place = VhConfigPlace::beside_program;
  } else if (!in.app_data.empty()) {
    // Windows: settings and saves together in the roaming application data folder.
    const std::string folder = joined(in.app_data, kWindowsAppFolder);
    p.config_file = joined(folder, kConfigName);
    p.config_place = VhConfigPlace::user_config;
    p.save_dir = folder;
  } else {
    const std::string config_base = base_dir(in.config_home, in.home, ".config");
    const std::string data_base = base_dir(in.data_home, in.home, ".local/share");
    if (!config_base.empty()) {
      p.config_file = joined(joined(config_base, kAppFolder), kConfigName);
      p.config_place = VhConfigPlace::user_config;
    } else {
      // No home at all: the working folder, as before there were user folders.
      p.config_file = cwd_ini;
      p.config_place = VhConfigPlace::working_folder;
    }
    if (!data_base.empty()) p.save_dir = joined(data_base, kAppFolder);
  }

  std::string root;
  if (!in.tools_env.empty()) {
    p.tools_dir = in.tools_env;
    // The manifests beside a tools folder laid out like ours, else our own.
    const fs::path beside = vh_platform_path(in.tools_env).parent_path() / kManifestsSub;
    if (is_dir(beside)) p.manifests_dir = vh_platform_path_text(fs::absolute(beside).lexically_normal());
  } else if (p.portable) {
    root = in.program_dir;
  }
  if (root.empty() && p.tools_dir.empty()) root = own_data_root(in);
  if (p.tools_dir.empty() && !root.empty()) p.tools_dir = joined(root, "tools");
  if (p.manifests_dir.empty()) {
    if (root.empty()) root = own_data_root(in);
    if (!root.empty()) p.manifests_dir = joined(root, kManifestsSub);
  }
  return p;
}

bool vh_paths_prepare(const VhPaths* paths, bool saves, char* reason, size_t reason_size) {
  if (reason_size) reason[0] = '\0';
  if (saves) return vh_paths_make_private_dirs(paths->save_dir, reason, reason_size);
  if (paths->config_place != VhConfigPlace::user_config) return true;
  const std::string folder = vh_platform_path_text(vh_platform_path(paths->config_file).parent_path());
  return vh_paths_make_private_dirs(folder, reason, reason_size);
}

std::string vh_paths_save_stem(const VhPaths* paths, const char* rom_path) {
  if (paths->save_dir.empty()) return rom_path;
  char beside[1024];
  auto there = [](const char* path) { return is_file(vh_platform_path(path)); };
  if (vh_sram_path_for_rom(rom_path, beside, sizeof beside) && there(beside)) return rom_path;
  for (int slot = 0; slot < kVhSlotCount; slot++) {
    if (vh_slot_path_for_rom(rom_path, slot, beside, sizeof beside) && there(beside)) return rom_path;
  }
  const std::string name = vh_platform_path_text(vh_platform_path(rom_path).filename());
  return joined(paths->save_dir, name.empty() ? std::string("varnhold.sfc") : name);
}

std::string vh_paths_beside_config(const VhPaths* paths, const char* name) {
  return joined(vh_platform_path_text(vh_platform_path(paths->config_file).parent_path()), name);
}

std::string vh_paths_describe(const VhPaths* paths) {
  std::string text = "Files:\n  settings        " + paths->config_file + "\n";
  if (paths->save_dir.empty()) {
    text += "  battery saves   <rom name>.srm (and .srm.id) beside the cartridge image\n";
    text += "  save slots      <rom name>.ss0 ... .ss9 beside the cartridge image\n";
  } else {
    text += "  battery saves   " + joined(paths->save_dir, "<rom name>.srm") + " (and .srm.id)\n";
    text += "  save slots      " + joined(paths->save_dir, "<rom name>.ss0") + " ... .ss9\n";
    text += "                  (saves already beside a cartridge image stay there)\n";
  }
  text += "  gamepad db      " + vh_paths_beside_config(paths, "gamecontrollerdb.txt") + "\n";
  text += "  boot pipeline   " +
          (paths->tools_dir.empty() ? std::string("(not found; set VH_TOOLS_DIR)")
                                    : joined(paths->tools_dir, kPipelineScript)) +
          "\n";
  text += "  manifests       " +
          (paths->manifests_dir.empty() ? std::string("(not found)") : paths->manifests_dir) + "\n";
  return text;
}
