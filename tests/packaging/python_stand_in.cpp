// python.exe for the Windows package check: no Windows Python can be installed on the build
// machine, so this stand-in, put on the Wine PATH, hands the script and its arguments to the
// build machine's own python3. Arguments that are Windows paths ("C:\...": the boot
// pipeline, the image, the manifests) become the Unix paths Wine maps them to. Wine starts a
// Unix program through CreateProcess but gives no handle to wait on, so the program runs
// under /bin/sh, which writes its exit status into a file this one waits for and returns.
// It stands for the interpreter only: the boot pipeline it runs is the zip's own script.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <shellapi.h>

static std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

static std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// Wine's own export: the Unix name of a DOS path (null outside Wine).
static std::string unix_name(const wchar_t* dos) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto convert = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = convert ? convert(dos) : nullptr;
  if (!name) return narrow(dos);
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

static bool is_dos_path(const wchar_t* a) {
  return a[0] && a[1] == L':' && (a[2] == L'\\' || a[2] == L'/');
}

static void append_quoted(std::wstring* line, const std::wstring& arg) {
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    *line += std::wstring(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  *line += std::wstring(backslashes * 2, L'\\');
  *line += L'"';
}

// CRC-32 (the zlib polynomial) of a file, and its size; false when it cannot be read.
static bool file_crc32(const std::string& unix_path, unsigned* crc_out, long* size_out) {
  FILE* f = fopen(unix_path.c_str(), "rb");
  if (!f) return false;
  unsigned crc = 0xFFFFFFFFu;
  long size = 0;
  for (int c; (c = fgetc(f)) != EOF; size++) {
    crc ^= static_cast<unsigned>(c);
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  fclose(f);
  *crc_out = crc ^ 0xFFFFFFFFu;
  *size_out = size;
  return true;
}

// One word for /bin/sh: in single quotes, each quote inside closed, escaped and reopened.
static std::string sh_quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out.append("'\\''");
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return 127;
  const wchar_t* python = _wgetenv(L"VH_STAND_IN_PYTHON");
  std::string script = sh_quoted(python && *python ? narrow(python) : "/usr/bin/python3");
  std::wstring out_file;  // the image the pipeline writes (--out), whose checksum is logged
  for (int i = 1; i < count; i++) {
    script.push_back(' ');
    script.append(sh_quoted(is_dos_path(argv[i]) ? unix_name(argv[i]) : narrow(argv[i])));
    if (i + 1 < count && std::wstring(argv[i]) == L"--out") out_file = argv[i + 1];
  }
  LocalFree(argv);
  wchar_t folder[MAX_PATH + 1];
  wchar_t status_file[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"vhp", 0, status_file)) return 127;
  DeleteFileW(status_file);
  const std::string status_unix = unix_name(status_file);
  // Each call is logged (VH_STAND_IN_LOG) with the checksum of the image it wrote, so the
  // check can tell the pipeline ran here and what it made.
  const wchar_t* log = _wgetenv(L"VH_STAND_IN_LOG");
  auto log_line = [log](const std::string& text) {
    if (!log) return;
    if (FILE* f = _wfopen(log, L"ab")) {
      fprintf(f, "%s\n", text.c_str());
      fclose(f);
    }
  };
  log_line(std::string("run ").append(script));
  // The status appears whole: written under another name, then renamed.
  script.append("; echo $? > ").append(sh_quoted(status_unix + ".part"));
  script.append(" && mv ").append(sh_quoted(status_unix + ".part")).append(" ").append(sh_quoted(status_unix));
  std::wstring line;
  append_quoted(&line, L"/bin/sh");
  line += L" -c ";
  append_quoted(&line, widen(script));
  fflush(stdout);
  fflush(stderr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Two minutes at most: the boot pipeline takes well under a second.
  for (int waited = 0; waited < 120000; waited += 20) {
    if (FILE* f = _wfopen(status_file, L"rb")) {
      int status = 127;
      if (fscanf(f, "%d", &status) != 1) status = 127;
      fclose(f);
      DeleteFileW(status_file);
      unsigned crc = 0;
      long size = 0;
      char text[64];
      if (status == 0 && !out_file.empty() && file_crc32(unix_name(out_file.c_str()), &crc, &size)) {
        snprintf(text, sizeof text, "wrote %ld bytes, CRC32 %08x", size, crc);
        log_line(text);
      }
      log_line(std::string("exit ").append(std::to_string(status)));
      return status;
    }
    Sleep(20);
  }
  fprintf(stderr, "python stand-in: %s did not finish\n", script.c_str());
  return 127;
}
