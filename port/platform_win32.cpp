// The Windows side of port/platform.h. Every call into the system takes wide characters,
// converted from the program's UTF-8 at the boundary.
// rand_s (the system's cryptographic generator) is declared only on request.
#define _CRT_RAND_S
#include "port/platform.h"

#include <cstdlib>
#include <cstring>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

static std::wstring widen(const char* text) {
  if (!text || !*text) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

static std::string narrow(const wchar_t* text) {
  if (!text || !*text) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// A path holds wide characters on Windows: built from them and read back as them, never
// through the code page.
std::filesystem::path vh_platform_path(const std::string& utf8) {
  return std::filesystem::path(widen(utf8.c_str()));
}

std::string vh_platform_path_text(const std::filesystem::path& path) { return narrow(path.c_str()); }

FILE* vh_platform_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

bool vh_platform_file_time(const char* path, time_t* out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return false;
  // 100 ns steps since 1601 to seconds since 1970.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  *out = static_cast<time_t>(ticks / 10000000ull - 11644473600ull);
  return true;
}

// One argument as the C runtime's command-line parser reads it back: quoted when it is empty
// or holds a blank or a quote; a quote escaped with a backslash, and the backslashes before
// a quote (or before the closing quote) doubled.
static void append_quoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    if (c == L'"') *line += std::wstring(backslashes * 2 + 1, L'\\');
    else *line += std::wstring(backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  *line += std::wstring(backslashes * 2, L'\\');
  *line += L'"';
}

// The full path of a program on PATH (".exe" added when the name has no extension).
static bool find_program(const std::wstring& name, std::wstring* out) {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH * 4, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) return false;
  DWORD attributes = GetFileAttributesW(buffer);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  *out = buffer;
  return true;
}

int vh_platform_run(const std::vector<std::string>& args, const VhRunLimits* limits) {
  if (args.empty()) return 127;
  std::wstring program;
  if (!find_program(widen(args[0].c_str()), &program)) return 127;
  std::wstring line;
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) line += L' ';
    append_quoted(&line, widen(args[i].c_str()));
  }
  fflush(stdout);
  fflush(stderr);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE streams[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                       GetStdHandle(STD_ERROR_HANDLE)};
  // Only the three standard streams are handed down, and only those that exist.
  HANDLE inherit[3];
  DWORD inherit_count = 0;
  for (HANDLE h : streams) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    bool seen = false;
    for (DWORD i = 0; i < inherit_count; i++) seen = seen || inherit[i] == h;
    if (!seen && SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
      inherit[inherit_count++] = h;
  }
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buffer(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
  bool have_list = inherit_count > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                   UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                             inherit_count * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup_ex{};
  startup_ex.StartupInfo = startup;
  startup_ex.StartupInfo.cb = sizeof(startup_ex);
  if (have_list) {
    startup_ex.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup_ex.StartupInfo.hStdInput = streams[0];
    startup_ex.StartupInfo.hStdOutput = streams[1];
    startup_ex.StartupInfo.hStdError = streams[2];
    startup_ex.lpAttributeList = attrs;
  }
  // Without a console of our own (started from Explorer) the child gets none either: no
  // window flashing up for the pipeline.
  // Started suspended inside a job that ends everything in it when closed: the program and
  // whatever it starts end together, on a time limit, a stop, or when we exit.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
  if (GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info));
  }
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, have_list ? TRUE : FALSE,
                                flags, nullptr, nullptr, &startup_ex.StartupInfo, &process);
  if (have_list) DeleteProcThreadAttributeList(attrs);
  if (!started) {
    if (job) CloseHandle(job);
    return 127;
  }
  if (job && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(process.hThread);
  const int timeout = limits ? limits->timeout_ms : 0;
  const ULONGLONG deadline = timeout > 0 ? GetTickCount64() + static_cast<ULONGLONG>(timeout) : 0;
  int result = 0;
  for (;;) {
    if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
      DWORD code = 127;
      if (!GetExitCodeProcess(process.hProcess, &code)) code = 127;
      result = static_cast<int>(code);
      break;
    }
    const bool stop = limits && limits->stop && *limits->stop;
    if (stop || (deadline && GetTickCount64() >= deadline)) {
      if (job) TerminateJobObject(job, 1);
      else TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 5000);
      result = stop ? kVhRunStopped : kVhRunTimedOut;
      break;
    }
  }
  if (job) CloseHandle(job);  // ends whatever it left running
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

// The first `name`.exe in an absolute PATH entry: a relative entry (or the current folder,
// which the system's own search also looks in) could hold a planted interpreter.
static bool find_on_absolute_path(const wchar_t* name, std::wstring* out) {
  const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return false;
  std::wstring path(n, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(start, end - start);
    start = end + 1;
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    const bool drive = entry.size() >= 3 && entry[1] == L':' && (entry[2] == L'\\' || entry[2] == L'/');
    const bool unc = entry.size() >= 3 && (entry[0] == L'\\' || entry[0] == L'/') && (entry[1] == L'\\' || entry[1] == L'/');
    if (!drive && !unc) continue;
    while (!entry.empty() && (entry.back() == L'\\' || entry.back() == L'/')) entry.pop_back();
    const std::wstring candidate = entry + L"\\" + name + L".exe";
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *out = candidate;
      return true;
    }
  }
  return false;
}

std::vector<std::string> vh_platform_python_command() {
  std::wstring found;
  // The launcher first: it is what python.org's installer puts on PATH.
  if (find_on_absolute_path(L"py", &found)) return {narrow(found.c_str()), "-3"};
  if (find_on_absolute_path(L"python3", &found)) return {narrow(found.c_str())};
  if (find_on_absolute_path(L"python", &found)) return {narrow(found.c_str())};
  return {};
}

std::string vh_platform_temp_root() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return std::string();
  while (n > 3 && (base[n - 1] == L'\\' || base[n - 1] == L'/')) base[--n] = L'\0';
  return narrow(base);
}

bool vh_platform_make_private_folder(const char* prefix, std::string* out) {
  // The user's own temporary folder (under the profile, which only the user can open),
  // and a name nobody could have predicted; CreateDirectoryW fails if the name exists.
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return false;
  for (int attempt = 0; attempt < 100; attempt++) {
    unsigned int random = 0;
    if (rand_s(&random) != 0) return false;
    wchar_t name[64];
    swprintf(name, 64, L".%08x%04lx", random, static_cast<unsigned long>(GetCurrentProcessId() & 0xFFFF));
    std::wstring path = std::wstring(base) + widen(prefix) + name;
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      *out = narrow(path.c_str());
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

static void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      // A link to a folder is removed as a link, never followed.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_tree(child);
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(child.c_str());
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

void vh_platform_remove_folder(const std::string& path) {
  if (!path.empty()) remove_tree(widen(path.c_str()));
}

int vh_platform_read_regular_file(const char* path, size_t capacity, std::vector<u8>* out,
                                  long* size) {
  // A link is not followed, and only a disk file is read: a device name ("CON", "NUL",
  // "COM1"), a pipe or a folder never is.
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? -1 : 2;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(file);
    return 2;
  }
  unsigned long long length = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  *size = static_cast<long>(length > 0x7FFFFFFFull ? 0x7FFFFFFFull : length);
  if (length > capacity) {
    CloseHandle(file);
    return 1;
  }
  bool ok = length > 0;
  if (ok) {
    out->resize(static_cast<size_t>(length));
    size_t done = 0;
    while (ok && done < out->size()) {
      DWORD chunk = static_cast<DWORD>(out->size() - done > 0x40000000 ? 0x40000000 : out->size() - done);
      DWORD got = 0;
      if (!ReadFile(file, out->data() + done, chunk, &got, nullptr) || got == 0) ok = false;
      else done += got;
    }
  }
  CloseHandle(file);
  return ok ? 0 : 2;
}

const char* vh_platform_output_problem(const char* path) {
  const std::wstring target = widen(path);
  if (target.empty() || target.back() == L'/' || target.back() == L'\\') return "no file named";
  const size_t slash = target.find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash + 1);
  const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "its folder does not exist"
                                                                         : "its folder cannot be opened";
  }
  if (!(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) return "its folder is not a folder";
  // Whether the folder takes new files is the access list's to say; the write reports it.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return "not a regular file";
  return nullptr;
}

VhLockResult vh_platform_lock_file(const char* path, intptr_t* lock) {
  *lock = -1;
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return VhLockResult::unavailable;
  // Windows locks are mandatory for the bytes they cover: the one byte locked lies far past
  // the end of any file, so reading the file is never refused.
  OVERLAPPED where = {};
  where.Offset = 0;
  where.OffsetHigh = 0x7fffffff;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    *lock = reinterpret_cast<intptr_t>(file);
    return VhLockResult::taken;
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  return error == ERROR_LOCK_VIOLATION ? VhLockResult::held_elsewhere : VhLockResult::unavailable;
}

void vh_platform_unlock_file(intptr_t lock) {
  if (lock != -1) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

bool vh_platform_memory_open(VhMemoryStream* stream) {
  // No memory streams in the Windows C runtime: a temporary file that the system keeps in
  // its cache and deletes when the last handle closes.
  *stream = VhMemoryStream{};
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"vh", 0, name) == 0) return false;
  HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    return false;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return false;
  }
  stream->file = _fdopen(fd, "w+b");
  if (!stream->file) _close(fd);
  return stream->file != nullptr;
}

bool vh_platform_memory_close(VhMemoryStream* stream) {
  if (!stream->file) return false;
  FILE* f = stream->file;
  stream->file = nullptr;
  bool ok = fflush(f) == 0 && fseek(f, 0, SEEK_END) == 0;
  long size = ok ? ftell(f) : -1;
  ok = ok && size >= 0 && fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    stream->text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    ok = stream->text && fread(stream->text, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    if (stream->text) stream->text[ok ? size : 0] = '\0';
    stream->length = ok ? static_cast<size_t>(size) : 0;
  }
  if (fclose(f) != 0) ok = false;
  return ok;
}

void* vh_platform_library_open(const char* name) {
  // Only from the program's own folder and the system folder: never the current folder,
  // where a planted DLL could be picked up.
  std::wstring wide = widen(name);
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (n > 0 && n < MAX_PATH * 4) {
    std::wstring folder(self, n);
    size_t slash = folder.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
      folder.resize(slash + 1);
      HMODULE beside = LoadLibraryExW((folder + wide).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (beside) return reinterpret_cast<void*>(beside);
    }
  }
  return reinterpret_cast<void*>(LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

void* vh_platform_library_symbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* vh_platform_library_error() {
  return "SDL2.dll could not be loaded: it belongs in the program's folder, beside varnhold.exe "
         "(unpack the whole zip)";
}

const char* vh_platform_sdl_library_name() { return "SDL2.dll"; }

// Without a console (started from Explorer) the error stream goes to a file of our own, read
// back at exit; until the window opens, its "[ERROR]" lines are all a player could see.
static std::wstring g_error_file;
static bool g_window_opened = false;

static void show_start_errors() {
  if (g_error_file.empty()) return;
  fflush(stderr);
  if (!g_window_opened) {
    std::string text;
    if (FILE* f = _wfopen(g_error_file.c_str(), L"rb")) {
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < 65536) text.append(chunk, n);
      fclose(f);
    }
    std::string lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("[ERROR] ", 0) == 0) lines += line.substr(8) + "\n";
      at = end + 1;
    }
    if (!lines.empty()) {
      const std::string message = "Varnhold could not start:\n\n" + lines;
      MessageBoxW(nullptr, widen(message.c_str()).c_str(), L"Varnhold: Thornmere", MB_OK | MB_ICONERROR);
    }
  }
  fclose(stderr);
  DeleteFileW(g_error_file.c_str());
}

// Points the C runtime's error stream at a new file `path`.
static bool capture_error_stream(const std::wstring& path) {
#ifdef _UCRT
  return _wfreopen(path.c_str(), L"w+b", stderr) != nullptr;
#else
  // msvcrt leaves a window program's standard streams without a descriptor and refuses to
  // freopen them: descriptor 2 is made to name the file and the stream pointed at it.
  const int fd = _wopen(path.c_str(), _O_CREAT | _O_TRUNC | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  const bool ok = fd == 2 || _dup2(fd, 2) == 0;
  if (fd != 2) _close(fd);
  if (!ok) return false;
  stderr->_file = 2;
  stderr->_flag = _IOWRT;
  setvbuf(stderr, nullptr, _IONBF, 0);
  return true;
#endif
}

static bool stream_unusable(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
}

void vh_platform_console_init() {
  // A GUI-subsystem program has no console: when a console started it (directly or through
  // varnhold.com), write there. Streams already redirected to a file or a pipe are kept as
  // they are.
  if (GetConsoleWindow() == nullptr && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (stream_unusable(STD_OUTPUT_HANDLE)) freopen("CONOUT$", "w", stdout);
    if (stream_unusable(STD_ERROR_HANDLE)) freopen("CONOUT$", "w", stderr);
  }
  if (GetConsoleWindow() != nullptr) SetConsoleOutputCP(CP_UTF8);
  // From Explorer: nowhere to write. The error stream is kept for a message box at exit.
  if (GetConsoleWindow() == nullptr && stream_unusable(STD_ERROR_HANDLE)) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n > 0 && n <= MAX_PATH) {
      wchar_t name[64];
      swprintf(name, 64, L"varnhold-errors-%lu.txt", static_cast<unsigned long>(GetCurrentProcessId()));
      g_error_file = std::wstring(folder) + name;
      if (capture_error_stream(g_error_file)) atexit(show_start_errors);
      else g_error_file.clear();
    }
  }
  // The manifest makes the program aware of each monitor's scale; SDL then sizes the window
  // in the desktop's points rather than in pixels, so it is not tiny on a high-DPI screen.
  if (!_wgetenv(L"SDL_WINDOWS_DPI_SCALING")) _wputenv(L"SDL_WINDOWS_DPI_SCALING=1");
}

void vh_platform_window_opened() { g_window_opened = true; }

bool vh_platform_help_argument(const char* arg) { return strcmp(arg, "/?") == 0 || strcmp(arg, "-?") == 0; }

void vh_platform_utf8_arguments(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return;
  // Kept for the whole run, as main's own argv is.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < count; i++) texts.push_back(narrow(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
}

bool vh_platform_entry_hidden(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

std::vector<std::string> vh_platform_drives() {
  std::vector<std::string> drives;
  const DWORD mask = GetLogicalDrives();
  for (int d = 0; d < 26; d++) {
    if (mask & (1u << d)) drives.push_back(std::string(1, static_cast<char>('A' + d)) + ":");
  }
  return drives;
}
