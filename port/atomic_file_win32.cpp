// The Windows side of port/atomic_file.h: the new contents go to a fresh file in the target's
// folder, are flushed to the disk, and then take the target's place with ReplaceFileW (which
// keeps the old file's attributes and security) or, for a new file, MoveFileExW; both with
// write-through, so the rename itself is on disk when the call returns.
// rand_s (the system's cryptographic generator) is declared only on request.
#define _CRT_RAND_S
#include "port/atomic_file.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

static std::wstring widen(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

static void set_reason(char* reason, size_t reason_size, const char* what, DWORD error) {
  if (!reason || reason_size == 0) return;
  if (error == 0) {
    snprintf(reason, reason_size, "%s", what);
    return;
  }
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                           text, sizeof(text), nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
    text[--n] = '\0';
  if (n == 0) snprintf(text, sizeof(text), "error %lu", static_cast<unsigned long>(error));
  snprintf(reason, reason_size, "%s: %s", what, text);
}

static bool write_all(HANDLE file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

// The first bytes of the existing file against the rule (an empty file is always taken).
static bool existing_is_own(const std::wstring& target, const VhWriteRule* rule) {
  HANDLE file = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length{};
  bool own = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &length);
  if (own && length.QuadPart > 0 && rule->is_own) {
    std::vector<unsigned char> head(
        static_cast<size_t>(std::min<unsigned long long>(rule->head, static_cast<unsigned long long>(length.QuadPart))));
    size_t done = 0;
    while (done < head.size()) {
      DWORD got = 0;
      const size_t left = head.size() - done;
      if (!ReadFile(file, head.data() + done, static_cast<DWORD>(left > 0x40000000 ? 0x40000000 : left), &got,
                    nullptr) ||
          got == 0) {
        break;
      }
      done += got;
    }
    own = rule->is_own(head.data(), done, static_cast<unsigned long long>(length.QuadPart), rule->context);
  }
  CloseHandle(file);
  return own;
}

// What a save of a rule meets at a link (one it may not write through, or one to no file),
// and at a file of another kind.
static constexpr const char* kLinkRefused = "it is a link; no save is written through one, so it is left unchanged";
static constexpr const char* kLinkToNothing = "it is a link to no file; left unchanged";

static VhWriteStatus refuse_foreign(const VhWriteRule* rule, char* reason, size_t reason_size) {
  char what[128];
  snprintf(what, sizeof what, "the file there is not %s; left unchanged", rule->kind);
  set_reason(reason, reason_size, what, 0);
  return VhWriteStatus::refused;
}

// Temporaries of ours a save cut short left behind: ".<name>.<8 hex digits>", a while old.
// A writer still at work holds its temporary open without sharing, so it cannot be deleted.
static void remove_stale_temporaries(const std::wstring& folder, const std::wstring& base) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\." + base + L".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const unsigned long long now = (static_cast<unsigned long long>(now_time.dwHighDateTime) << 32) | now_time.dwLowDateTime;
  do {
    const std::wstring name = found.cFileName;
    if (name.size() != base.size() + 10 || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) continue;
    bool hex = true;
    for (size_t i = base.size() + 2; i < name.size(); i++) hex = hex && iswxdigit(name[i]);
    const unsigned long long written =
        (static_cast<unsigned long long>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
    if (hex && now > written && now - written >= 10000000ull * kVhStaleTemporarySeconds) {
      DeleteFileW((folder + L"\\" + name).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

VhWriteStatus vh_atomic_write_file(const char* path, const void* data, size_t size, char* reason,
                                   size_t reason_size, const VhWriteRule* rule) {
  if (!path || !*path || (!data && size > 0)) {
    set_reason(reason, reason_size, "no file name", 0);
    return VhWriteStatus::failed;
  }
  const std::wstring target = widen(path);
  if (target.empty()) {
    set_reason(reason, reason_size, "the file name is not valid UTF-8", 0);
    return VhWriteStatus::failed;
  }
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && rule && !rule->follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    set_reason(reason, reason_size, kLinkRefused, 0);
    return VhWriteStatus::refused;
  }
  // A link that may be followed must lead to a file of the kind, never to nothing.
  if (exists && rule && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    HANDLE reached = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (reached == INVALID_HANDLE_VALUE) {
      set_reason(reason, reason_size, kLinkToNothing, 0);
      return VhWriteStatus::refused;
    }
    CloseHandle(reached);
  }
  if (exists) {
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
      set_reason(reason, reason_size, "not a regular file", 0);
      return VhWriteStatus::failed;
    }
    // The read-only attribute is the user's way of protecting a file: left alone.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      set_reason(reason, reason_size, "the file is read-only; left unchanged", 0);
      return VhWriteStatus::read_only;
    }
    if (rule && !existing_is_own(target, rule)) return refuse_foreign(rule, reason, reason_size);
  }

  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash);
  const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
  remove_stale_temporaries(folder, base);
  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  // A name nobody could have predicted; CREATE_NEW never opens a file planted there.
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; attempt++) {
    unsigned int random = 0;
    if (rand_s(&random) != 0) break;
    wchar_t suffix[16];
    swprintf(suffix, 16, L".%08x", random);
    temp = folder + L"\\." + base + suffix;
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, nullptr);
    error = GetLastError();
    if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    set_reason(reason, reason_size, "cannot create a file in its folder", error);
    return VhWriteStatus::failed;
  }
  bool ok = write_all(file, data, size) && FlushFileBuffers(file);
  error = ok ? 0 : GetLastError();
  if (!CloseHandle(file) && ok) {
    ok = false;
    error = GetLastError();
  }
  // The temporary was hidden while it was incomplete; the file that replaces the target is not.
  if (ok) SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (ok) {
    bool moved = false;
    if (exists) moved = ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                     nullptr, nullptr);
    // A new file, or a target that went away meanwhile: a plain move replaces it.
    if (!moved)
      moved = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) {
      ok = false;
      error = GetLastError();
    }
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    set_reason(reason, reason_size, "cannot write", error);
    return VhWriteStatus::failed;
  }
  return VhWriteStatus::written;
}

VhWriteStatus vh_atomic_write_check(const char* path, const VhWriteRule* rule, char* reason,
                                    size_t reason_size) {
  if (!path || !*path || !rule) return VhWriteStatus::written;
  const std::wstring target = widen(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return VhWriteStatus::written;
  if (!rule->follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    set_reason(reason, reason_size, kLinkRefused, 0);
    return VhWriteStatus::refused;
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    set_reason(reason, reason_size, "not a regular file", 0);
    return VhWriteStatus::failed;
  }
  if (!existing_is_own(target, rule)) return refuse_foreign(rule, reason, reason_size);
  return VhWriteStatus::written;
}

VhReadStatus vh_read_file(const char* path, size_t max_size, std::vector<unsigned char>* out,
                          char* reason, size_t reason_size) {
  out->clear();
  // Links are followed; only a disk file is read: a device name ("CON", "NUL", "COM1"), a
  // pipe or a folder is refused without waiting on it.
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      set_reason(reason, reason_size, "no such file", 0);
      return VhReadStatus::missing;
    }
    set_reason(reason, reason_size, "cannot open", error);
    return VhReadStatus::failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(file);
    set_reason(reason, reason_size, "not a regular file", 0);
    return VhReadStatus::not_regular;
  }
  const unsigned long long length =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (length > max_size) {
    CloseHandle(file);
    set_reason(reason, reason_size, "larger than such a file can be", 0);
    return VhReadStatus::too_large;
  }
  out->resize(static_cast<size_t>(length));
  size_t done = 0;
  while (done < out->size()) {
    const size_t left = out->size() - done;
    DWORD got = 0;
    if (!ReadFile(file, out->data() + done, static_cast<DWORD>(left > 0x40000000 ? 0x40000000 : left), &got,
                  nullptr) ||
        got == 0) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      out->clear();
      set_reason(reason, reason_size, "cannot read", error);
      return VhReadStatus::failed;
    }
    done += got;
  }
  CloseHandle(file);
  return VhReadStatus::ok;
}
