// varnhold.com: the console face of the Windows program.
//
// varnhold.exe is a window program, so that a double click in Explorer opens no console
// window beside the game; but a window program started from cmd returns the prompt at once,
// its output lands over the next command line and %ERRORLEVEL% is set before it ends. This
// console program sits beside it under the same name: cmd and PowerShell take ".com" before
// ".exe" when a command is typed without its extension ("varnhold --version"), as Visual
// Studio's devenv.com does for devenv.exe. It starts varnhold.exe from its own folder with
// the same arguments on the same console (or the same redirected streams), waits for it and
// returns its exit status.
#include <windows.h>

#include <cstdio>
#include <string>

// The command line after the program's own name, as the C runtime splits argv[0] off: a
// quoted name runs to the next quote, a bare one to the first blank.
static const wchar_t* arguments_of(const wchar_t* line) {
  if (*line == L'"') {
    for (line++; *line && *line != L'"'; line++) {
    }
    if (*line) line++;
  } else {
    while (*line && *line != L' ' && *line != L'\t') line++;
  }
  while (*line == L' ' || *line == L'\t') line++;
  return line;
}

// Ctrl+C and Ctrl+Break reach every program on the console: the game ends itself and saves,
// and this one waits for it to do so, then returns its status.
static BOOL WINAPI keep_waiting(DWORD) { return TRUE; }

int main() {
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) {
    fprintf(stderr, "[ERROR] varnhold.com cannot find its own folder (error %lu)\n", GetLastError());
    return 1;
  }
  self.resize(n);
  const size_t dot = self.find_last_of(L'.');
  const size_t slash = self.find_last_of(L"\\/");
  std::wstring program = (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
                             ? self.substr(0, dot) + L".exe"
                             : self + L".exe";
  std::wstring line = L"\"" + program + L"\"";
  const wchar_t* rest = arguments_of(GetCommandLineW());
  if (*rest) line += std::wstring(L" ") + rest;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Started on a console of its own, this program was double-clicked (Explorer hides the
  // extensions, so "varnhold" the .com is easily taken for the game): that console is let go
  // at once, closing its window, and the game runs as from Explorer, with its message box
  // for errors.
  DWORD on_console[2];
  if (GetConsoleProcessList(on_console, 2) == 1) {
    FreeConsole();
  } else {
    // The three standard streams are handed down as they are: the console, or a file or
    // pipe they were redirected to.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  SetConsoleCtrlHandler(keep_waiting, TRUE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    const DWORD error = GetLastError();
    fprintf(stderr, "[ERROR] varnhold.com cannot start varnhold.exe beside it (error %lu)\n", error);
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  if (!GetExitCodeProcess(process.hProcess, &status)) status = 1;
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
