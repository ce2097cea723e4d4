// Where the program finds its own data (the boot pipeline and its manifests) and where the
// player's files live (the settings file, battery saves, save-state slots).
//
// Own data: where VH_TOOLS_DIR says; else, in a portable set-up (a "varnhold.ini" beside the
// program with "[paths] portable = true"), the folders beside the program; else on Windows
// the "tools" and "data" folders beside the program (the unpacked zip); else the
// installed data folder "<prefix>/share/varnhold" next to "<prefix>/bin"; else, for the
// program in the build tree, the source tree it was built from. Never the working folder.
//
// Player's files: a "varnhold.ini" in the working folder, else one beside the program, is
// used where it is, and new saves go beside the cartridge image (as a folder-run set-up
// always had it). Without either, the settings are "$XDG_CONFIG_HOME/varnhold/varnhold.ini"
// and new saves go to "$XDG_DATA_HOME/varnhold/" (~/.config and ~/.local/share when unset);
// on Windows both are in "%APPDATA%\Varnhold".
// Saves that already exist beside an image keep being used.
#pragma once
#include <cstddef>
#include <string>

// Where the settings file was found or will be made.
enum class VhConfigPlace { working_folder, beside_program, user_config };

// What the folders are decided from; `vh_paths_environment` fills it from the process.
struct VhPathsInput {
  std::string working_dir;   // absolute
  std::string program_dir;   // absolute folder of the running program; empty when unknown
  std::string tools_env;     // VH_TOOLS_DIR, empty when unset
  std::string config_home;   // XDG_CONFIG_HOME, empty when unset
  std::string data_home;     // XDG_DATA_HOME, empty when unset
  std::string home;          // HOME, empty when unset
  std::string app_data;      // Windows: APPDATA, the user's roaming folder; empty elsewhere
  std::string profile;       // Windows: USERPROFILE, the user's own folder; empty elsewhere
  std::string build_dir;     // the build tree this program runs in (its marker file), or empty
  std::string source_dir;    // the source tree that build tree was made from
  bool data_beside_program = false;  // Windows: a "tools" folder beside the program is its own data
};

// The file a build tree's top folder holds, naming that folder and the source tree on two
// lines: programs run from the build tree (its top folder or two levels below) find the boot
// pipeline in the sources through it, so no build machine's path is compiled into a program.
constexpr const char* kVhBuildTreeMarker = "varnhold-build-tree.txt";
// Reads the marker at or up to two folders above `program_dir` into `build_dir` and
// `source_dir` of `in` (left empty when there is none, when it names another folder than its
// own, or when that folder holds no CMakeCache.txt). `convert` turns a recorded path into one the system opens (Wine: a Unix path's DOS
// name); null keeps it as it is.
void vh_paths_read_build_marker(VhPathsInput* in, std::string (*convert)(const std::string&));

struct VhPaths {
  std::string config_file;    // the settings file to read and write
  VhConfigPlace config_place;
  std::string save_dir;       // folder for new battery saves and slots; empty: beside the image
  std::string tools_dir;      // folder holding boot_pipeline.py; empty when none was found
  std::string manifests_dir;  // the pipeline's manifests; empty when none were found
  std::string home_dir;       // the user's own folder (HOME, on Windows the profile); may be empty
  bool portable;
};

// The process's working folder, program folder and environment (port/paths_posix.cpp and
// port/paths_win32.cpp hold the two sides).
VhPathsInput vh_paths_environment();
// Creates `dir` and each missing folder above it, readable by the user alone. True when it
// is then a folder (or `dir` is empty); else false with a one-line reason.
bool vh_paths_make_private_dirs(const std::string& dir, char* reason, size_t reason_size);
// Decides every folder from `in`; looks at the file system but creates nothing.
VhPaths vh_paths_resolve(const VhPathsInput& in);
// Creates the settings folder (`saves` false) or the save folder (`saves` true), private to
// the user, when it is ours to make. False with a one-line reason when it cannot be made.
bool vh_paths_prepare(const VhPaths* paths, bool saves, char* reason, size_t reason_size);
// The path the battery save and slot names are derived from for `rom_path`: the image path
// itself when its saves live beside it (no save folder, or a "<rom>.srm" / "<rom>.ssN"
// already there), else "<save_dir>/<image file name>".
std::string vh_paths_save_stem(const VhPaths* paths, const char* rom_path);
// A file beside the settings file ("gamecontrollerdb.txt").
std::string vh_paths_beside_config(const VhPaths* paths, const char* name);
// One line per file for --help: where each of the player's files lives.
std::string vh_paths_describe(const VhPaths* paths);
