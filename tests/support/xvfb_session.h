// The windowed program on a display of its own: an Xvfb server started for the test, the
// program run in a scratch folder with its sound going to a file, synthetic input through
// xdotool, and screenshots read back from the X server (libX11 loaded at run time).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/png_io.h"

// Why the windowed program cannot be driven on this machine: the program or the demo
// cartridge is not built, Xvfb or xdotool is not installed, or libX11 cannot be loaded.
// Empty when everything is there.
std::string xvfb_unavailable_reason();

// The window manager start_window_manager runs: a small one that makes EWMH fullscreen take
// effect (without any, a fullscreen window keeps its size on Xvfb). It maximises every other
// window, inside a frame with a title bar.
constexpr const char* kWindowManager = "matchbox-window-manager";
// Why start_window_manager cannot work here; empty when it can.
std::string window_manager_unavailable_reason();

// Polls `done` until it holds or `limit` passes (a ceiling that only bounds a hang: the
// programs these tests drive may run slowly on a loaded machine).
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));

struct XvfbSession {
  // The built `varnhold` program.
  static std::filesystem::path program_path();

  // Creates the scratch folder; the destructor ends the program and the server and
  // removes the folder.
  XvfbSession();
  // Another program beside `host`'s, on its display and in its folder, which stay the host's:
  // its output goes to "stdout_<name>.txt", "stderr_<name>.txt" and "audio_<name>.raw", and
  // find_window tells its window from the host's by the process.
  XvfbSession(const XvfbSession& host, const std::string& name);
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  // Starts Xvfb (kScreenWidth x kScreenHeight, 24 bits) on the first free display number, and waits until it
  // accepts connections.
  bool start_display();
  static constexpr int kScreenWidth = 1024, kScreenHeight = 768;

  // Runs kWindowManager on the display; true once it manages it. The destructor ends it.
  bool start_window_manager();

  // What start_program runs before its `args`: the built `varnhold` when empty, else this
  // command (a Windows program under Wine, say).
  std::vector<std::string> command;

  // Runs the program in the scratch folder with `args`; its standard output and error go to
  // "stdout.txt" and "stderr.txt" there, its sound to "audio.raw". Only one at a time.
  void start_program(const std::vector<std::string>& args);
  // Waits for the program's exit; false when it still runs after `limit`. On an exit,
  // `program_status` is the exit code, or 1000 + the signal that ended it.
  bool wait_exit(std::chrono::seconds limit);
  bool program_running() const { return program > 0; }

  // Runs xdotool on this display and returns what it printed.
  std::string xdotool(const std::string& args);
  // The program's window (waits for it to appear); 0 when there is none.
  unsigned long find_window();
  // Moves the pointer to a position inside the window (which also gives it the keyboard,
  // as nothing else manages focus on this display).
  void point_at(unsigned long window, int x, int y);
  // start_program, then find_window, and the pointer put at (x, y) inside the window: the
  // window, with the keyboard; 0 when none came.
  unsigned long start_in_window(const std::vector<std::string>& args, int x, int y);
  // Holds a key for `hold` so that the game, which samples the keyboard once per frame, sees
  // it during several frames.
  void hold_key(const std::string& key, std::chrono::milliseconds hold);

  // Where a window is on the screen and its size; all 0 when it cannot be read.
  struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowRect&) const = default;
  };
  WindowRect window_rect(unsigned long window);

  // The window's top-left 800 x 448 pixels as 0xFFRRGGBB; empty when they cannot be read.
  Image screenshot(unsigned long window);
  // Takes screenshots until `good` accepts one or `limit` passes; writes the last one to
  // `artefact` (a PNG path) and returns it.
  Image wait_for_screen(unsigned long window, const std::filesystem::path& artefact,
                        const std::function<bool(const Image&)>& good,
                        std::chrono::seconds limit = std::chrono::seconds(60));

  // Whether the middle of the canvas holds a picture (over 100 of its sampled dots lit):
  // the game has drawn, or a menu over it.
  static bool picture_shown(const Image& shot);
  // Whether a screenshot is `want` within x0 <= x < x1, y0 <= y < y1 (the whole canvas by
  // default); what lies outside may be anything.
  static std::function<bool(const Image&)> shows(const std::vector<u32>& want, int x0 = 0, int y0 = 0,
                                                 int x1 = 800, int y1 = 448);
  // Whether a screenshot has every pixel the notice `first` / `second` (with `thumbnail`,
  // when given) draws; the picture around it may be anything.
  static std::function<bool(const Image&)> shows_notice(const char* first, const char* second, bool error,
                                                        const u16* thumbnail = nullptr);

  // A screen and the xdotool command ("key Down Return", "type abc"; none when empty) meant
  // for it.
  struct Step {
    std::string name;
    std::function<bool(const Image&)> shown;
    std::string keys;
  };
  // Waits for each step's screen in turn (its last screenshot kept as `artefacts`/<name>.png)
  // and only then sends the step's keys, so that no key reaches the screen before the one it
  // was meant for, however slowly the program goes. Returns the name of the first screen that
  // did not come, empty when all did.
  std::string walk(unsigned long window, const std::filesystem::path& artefacts, const std::vector<Step>& steps);
  // Sends `keys` until a screenshot is accepted by `shown` (kept as `artefact`): for what the
  // program shows only a while from when it takes the key (a notice is up two seconds), which a
  // screenshot on a loaded machine can miss. The keys are sent again after a few seconds, so
  // they must be ones that may be repeated.
  bool key_until_shown(unsigned long window, const std::string& keys, const std::function<bool(const Image&)>& shown,
                       const std::filesystem::path& artefact);
  // Points at (x, y), waits for `hovered` (the screen as the program draws it with the
  // pointer there) and clicks: the program samples the pointer once a frame, so a click sent
  // before it has seen the pointer arrive lands where the pointer was. False when the hover
  // never showed (that screenshot is kept as `artefact`).
  bool click_when_hovered(unsigned long window, int x, int y, const std::function<bool(const Image&)>& hovered,
                          const std::filesystem::path& artefact);

  // A file of the scratch folder as text; empty when it cannot be read.
  std::string file_text(const std::string& name) const;

  std::filesystem::path dir;
  std::string display;
  std::string output_suffix;  // "_<name>" beside a host
  bool owner = true;          // the server and the folder are this session's
  pid_t xvfb = -1;
  pid_t window_manager = -1;
  pid_t program = -1;
  int program_status = -1;
};
