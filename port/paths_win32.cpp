// The Windows side of port/paths.h: the process's folders and environment, and making the
// user's folders. Everything the system hands over in wide characters becomes UTF-8 here.
#include "port/paths.h"

#include <cstdio>
#include <string>

#include <windows.h>

static std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

static std::string narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// A cross build's marker records the build machine's folders. Under Wine a Unix path names
// its file only while the working folder is on the drive that maps "/": Wine's own kernel32
// export gives the path's DOS name on any drive. Windows has no such export, and no such
// folder either: the text then stays as it is and matches nothing.
static std::string build_machine_folder(const std::string& text) {
  const char* path = text.c_str();
  if (path[0] != '/') return text;
  using DosName = WCHAR*(CDECL*)(const char*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto dos_name =
      kernel ? reinterpret_cast<DosName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")))
             : nullptr;
  WCHAR* name = dos_name ? dos_name(path) : nullptr;
  if (!name) return text;
  const std::string out = narrow(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

static std::string env_text(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? narrow(value) : std::string();
}

// A folder variable names somebody's folder only when absolute ("C:\..." or "\\server\...");
// a relative one is as if it were unset.
static std::string env_folder(const wchar_t* name) {
  const std::string a = env_text(name);
  const bool absolute = (a.size() >= 3 && a[1] == ':' && (a[2] == '\\' || a[2] == '/')) || a.rfind("\\\\", 0) == 0;
  return absolute ? a : std::string();
}

VhPathsInput vh_paths_environment() {
  VhPathsInput in;
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n > buffer.size()) {
    buffer.resize(n);
    n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n > 0 && n < buffer.size()) in.working_dir = narrow(buffer.substr(0, n));
  // The program's own file; the buffer grows until the name fits.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    buffer.assign(size, L'\0');
    n = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) break;
    if (n < size) {
      const std::wstring exe = buffer.substr(0, n);
      const size_t slash = exe.find_last_of(L"\\/");
      if (slash != std::wstring::npos) in.program_dir = narrow(exe.substr(0, slash));
      break;
    }
  }
  in.tools_env = env_text(L"VH_TOOLS_DIR");
  in.app_data = env_folder(L"APPDATA");
  in.profile = env_folder(L"USERPROFILE");
  in.data_beside_program = true;
  vh_paths_read_build_marker(&in, build_machine_folder);
  return in;
}

bool vh_paths_make_private_dirs(const std::string& dir, char* reason, size_t reason_size) {
  if (dir.empty()) return true;
  const std::wstring wide = widen(dir);
  // Each missing level in turn, from the top; the user's profile folders already keep
  // others out, and a new folder inherits that.
  for (size_t at = 0; at <= wide.size(); at++) {
    if (at < wide.size() && wide[at] != L'\\' && wide[at] != L'/') continue;
    const std::wstring level = wide.substr(0, at);
    // Drive roots ("C:") and the empty start of a "\\server" name are not ours to make.
    if (level.empty() || level.back() == L':' || level.back() == L'\\') continue;
    if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD error = GetLastError();
      // A level we may not create but that is there (a share's root) is fine.
      const DWORD attributes = GetFileAttributesW(level.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      snprintf(reason, reason_size, "cannot create %s: error %lu", narrow(level).c_str(),
               static_cast<unsigned long>(error));
      return false;
    }
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    snprintf(reason, reason_size, "%s is not a folder", dir.c_str());
    return false;
  }
  return true;
}
