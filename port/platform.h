// Operating-system services of the shell, one declaration per concern. port/platform_posix.cpp
// and port/platform_win32.cpp hold the two sides; the build compiles the one of its system.
// Paths and texts are UTF-8 everywhere in the program: the Windows side converts them to
// wide characters at each system call, so any folder name works there too.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "snes/types.h"

// A UTF-8 path as a std::filesystem path, and a path back as UTF-8 text. std::filesystem's
// own narrow conversions use the system's code page on Windows, which has no letter for most
// names outside it: every path the shell lists or joins goes through these two.
std::filesystem::path vh_platform_path(const std::string& utf8);
std::string vh_platform_path_text(const std::filesystem::path& path);
// Whether two names are one file or folder: the same text, or two names the system resolves
// to one (a link, a hard link, another spelling of the path). False when either is empty.
inline bool vh_platform_same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  return a == b || std::filesystem::equivalent(vh_platform_path(a), vh_platform_path(b), ec);
}

// fopen with a UTF-8 path.
FILE* vh_platform_fopen(const char* path, const char* mode);

// The time a file was last written; false when there is no such file.
bool vh_platform_file_time(const char* path, time_t* out);

// What may end a program run by vh_platform_run before it ends by itself: a time limit in
// milliseconds (0: none) and a flag a signal handler sets (null: none).
struct VhRunLimits {
  int timeout_ms;
  const volatile sig_atomic_t* stop;
};
constexpr int kVhRunTimedOut = -1;
constexpr int kVhRunStopped = -2;

// Runs `args[0]` (a path, or a name looked up on PATH) with the other elements as its
// arguments, without a shell, on the same standard streams, and waits for it. The program
// runs in a process group of its own (on Windows a job): when it ends, when the time limit
// passes or when the stop flag is set, whatever it started is ended with it. Returns its exit
// status, 127 when it could not be started, 128 + the signal when it was killed,
// kVhRunTimedOut or kVhRunStopped when the limits ended it.
int vh_platform_run(const std::vector<std::string>& args, const VhRunLimits* limits = nullptr);

// The command that starts a Python 3 interpreter, its program given by an absolute path
// found in an absolute PATH entry (an empty entry or "." would run a python3 planted in the
// working folder): "python3" on POSIX systems; on Windows the first of "py -3", "python3",
// "python". Empty when there is none.
std::vector<std::string> vh_platform_python_command();

// The system's temporary folder: TMPDIR as the user set it, else /tmp; on Windows the
// user's own (TMP, TEMP or the profile's).
std::string vh_platform_temp_root();

// Creates a new folder that only this user can open, under the system's temporary folder,
// with a name starting with `prefix`. False when none could be made.
bool vh_platform_make_private_folder(const char* prefix, std::string* out);

// Removes a folder and everything in it; errors are ignored.
void vh_platform_remove_folder(const std::string& path);

// Reads the regular file at `path` (never following a link, never waiting on a device or a
// pipe) into `out`. Returns 0 on success, -1 when there is no such file, 1 when it holds
// more than `capacity` bytes (`*size` says how many), 2 when it is not a regular file, is
// empty or could not be read whole.
int vh_platform_read_regular_file(const char* path, size_t capacity, std::vector<u8>* out,
                                  long* size);

// Why a new file cannot be written at `path`, or null when it can: no file named, its folder
// missing, not a folder or not writable, or something other than a regular file under the
// name. A short text without the path.
const char* vh_platform_output_problem(const char* path);

// An advisory lock on the existing file `path`, kept until vh_platform_unlock_file. The
// file stays readable and writable by everyone; only a second lock on it fails.
enum class VhLockResult { taken, held_elsewhere, unavailable };
VhLockResult vh_platform_lock_file(const char* path, intptr_t* lock);
void vh_platform_unlock_file(intptr_t lock);

// A stdio stream whose contents end in memory: write to `file` after opening; closing puts
// them in `text` (malloc'd, NUL-ended, the caller frees it) and `length`. Close returns
// false when writing failed (`text` may then be null).
struct VhMemoryStream {
  FILE* file;
  char* text;
  size_t length;
};
bool vh_platform_memory_open(VhMemoryStream* stream);
bool vh_platform_memory_close(VhMemoryStream* stream);

// Shared libraries opened at run time.
void* vh_platform_library_open(const char* name);
void* vh_platform_library_symbol(void* library, const char* name);
const char* vh_platform_library_error();
// The file name of SDL2 on this system.
const char* vh_platform_sdl_library_name();

// Prepares the standard streams at start-up: on Windows a program started from a console
// writes its messages there (UTF-8). One started from Explorer has nowhere to write them:
// its error output is kept, and if the program ends before its window opened, the
// "[ERROR]" lines are shown in a message box (a missing SDL2.dll, a refused option).
void vh_platform_console_init();
// The window is open: from now on the window tells the player what goes wrong.
void vh_platform_window_opened();
// Whether `arg` asks for help in the system's own way besides --help ("/?" on Windows).
bool vh_platform_help_argument(const char* arg);

// The command line as UTF-8 strings (on Windows read from the wide command line; the `argv`
// main received is in the ANSI code page there). The pointers stay valid for the run.
void vh_platform_utf8_arguments(int* argc, char*** argv);

// Whether a folder listing leaves the entry at `path` out, as the system's file manager
// does: a name starting with a dot on POSIX systems; the hidden or system attribute on
// Windows.
bool vh_platform_entry_hidden(const std::filesystem::path& path);
// The drives a file browser offers above a drive's root ("C:", "D:", ...); none on POSIX
// systems, whose one root has no parent.
std::vector<std::string> vh_platform_drives();
