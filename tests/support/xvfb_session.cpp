#include "support/xvfb_session.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "port/notice.h"
#include "port/presentation.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool on_path(const char* tool) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// libX11 is loaded at run time (SDL's X11 driver needs it anyway), so the tests link nothing
// new.
struct X11 {
  void* lib = nullptr;
  Display* (*open)(const char*) = nullptr;
  int (*close)(Display*) = nullptr;
  XImage* (*get_image)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long,
                       int) = nullptr;
  Window (*root)(Display*) = nullptr;
  Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
  int (*get_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                      unsigned long*, unsigned char**) = nullptr;
  int (*xfree)(void*) = nullptr;
  Status (*get_attributes)(Display*, Window, XWindowAttributes*) = nullptr;
  Bool (*translate)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
  // A window that is gone must fail the screenshot, not end the test process.
  static int ignore_error(Display*, XErrorEvent*) { return 0; }
  bool load() {
    if (lib) return true;
    void* handle = dlopen("libX11.so.6", RTLD_NOW);
    if (!handle) return false;
    open = reinterpret_cast<decltype(open)>(dlsym(handle, "XOpenDisplay"));
    close = reinterpret_cast<decltype(close)>(dlsym(handle, "XCloseDisplay"));
    get_image = reinterpret_cast<decltype(get_image)>(dlsym(handle, "XGetImage"));
    root = reinterpret_cast<decltype(root)>(dlsym(handle, "XDefaultRootWindow"));
    intern_atom = reinterpret_cast<decltype(intern_atom)>(dlsym(handle, "XInternAtom"));
    get_property = reinterpret_cast<decltype(get_property)>(dlsym(handle, "XGetWindowProperty"));
    xfree = reinterpret_cast<decltype(xfree)>(dlsym(handle, "XFree"));
    get_attributes = reinterpret_cast<decltype(get_attributes)>(dlsym(handle, "XGetWindowAttributes"));
    translate = reinterpret_cast<decltype(translate)>(dlsym(handle, "XTranslateCoordinates"));
    auto set_handler =
        reinterpret_cast<XErrorHandler (*)(XErrorHandler)>(dlsym(handle, "XSetErrorHandler"));
    if (!open || !close || !get_image || !root || !intern_atom || !get_property || !xfree ||
        !get_attributes || !translate || !set_handler) {
      return false;
    }
    set_handler(ignore_error);
    lib = handle;
    return true;
  }
};

X11& x11() {
  static X11 instance;
  return instance;
}

}  // namespace

std::string xvfb_unavailable_reason() {
  const fs::path program = XvfbSession::program_path();
  if (!fs::exists(program)) return "program not built: " + program.string();
  if (!fs::exists(VH_DEMO_ROM)) return std::string("demo cartridge not built: ") + VH_DEMO_ROM;
  if (!on_path("Xvfb")) return "Xvfb is not installed (Debian package xvfb)";
  if (!on_path("xdotool")) return "xdotool is not installed (Debian package xdotool)";
  if (!x11().load()) return "libX11 cannot be loaded (Debian package libx11-6)";
  return "";
}

std::string window_manager_unavailable_reason() {
  if (!on_path(kWindowManager)) {
    return std::string(kWindowManager) + " is not installed (Debian package " + kWindowManager + ")";
  }
  return "";
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

fs::path XvfbSession::program_path() { return fs::path(VH_BINARY_DIR) / "varnhold"; }

XvfbSession::XvfbSession() {
  char tmpl[] = "/tmp/vh_xvfb_session.XXXXXX";
  if (mkdtemp(tmpl)) dir = tmpl;
  // A folder-run set-up: the settings file in the working folder, saves beside the image.
  if (!dir.empty()) std::ofstream(dir / "varnhold.ini").flush();
}

XvfbSession::XvfbSession(const XvfbSession& host, const std::string& name)
    : dir(host.dir), display(host.display), output_suffix("_" + name), owner(false) {}

XvfbSession::~XvfbSession() {
  if (program > 0) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
  }
  if (!owner) return;
  if (window_manager > 0) {
    kill(window_manager, SIGTERM);
    waitpid(window_manager, nullptr, 0);
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir.empty()) fs::remove_all(dir, ignored);
}

bool XvfbSession::start_display() {
  // Xvfb takes the first free display number itself (test programs run side by side) and
  // writes it to the pipe once it accepts connections.
  int ready[2];
  if (pipe(ready) != 0) return false;
  xvfb = fork();
  if (xvfb == 0) {
    close(ready[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  char c = 0;
  // The ceiling only bounds a server that hangs.
  while (number.find('\n') == std::string::npos && poll(&wait, 1, 60000) == 1 && read(ready[0], &c, 1) == 1) {
    number += c;
  }
  close(ready[0]);
  if (xvfb > 0 && number.find('\n') != std::string::npos && number[0] >= '0' && number[0] <= '9') {
    char name[24];
    snprintf(name, sizeof name, ":%d", atoi(number.c_str()));
    display = name;
    return true;
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  xvfb = -1;
  display.clear();
  return false;
}

bool XvfbSession::start_window_manager() {
  if (display.empty() || !x11().load()) return false;
  window_manager = fork();
  if (window_manager == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("DISPLAY", display.c_str(), 1);
    execlp(kWindowManager, kWindowManager, static_cast<char*>(nullptr));
    _exit(127);
  }
  // It is in charge once it names its check window on the root window, as EWMH has it.
  Display* d = x11().open(display.c_str());
  if (!d) return false;
  const Atom check = x11().intern_atom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool running = false;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!running && std::chrono::steady_clock::now() < end) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (x11().get_property(d, x11().root(d), check, 0, 1, False, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success) {
      running = count == 1;
      if (data) x11().xfree(data);
    }
    if (!running) {
      if (waitpid(window_manager, nullptr, WNOHANG) == window_manager) {
        window_manager = -1;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  x11().close(d);
  return running;
}

XvfbSession::WindowRect XvfbSession::window_rect(unsigned long window) {
  WindowRect rect;
  if (!x11().load()) return rect;
  Display* d = x11().open(display.c_str());
  if (!d) return rect;
  XWindowAttributes attributes;
  Window child = 0;
  int x = 0, y = 0;
  // The position on the screen, whatever frame a window manager put around the window.
  if (x11().get_attributes(d, window, &attributes) &&
      x11().translate(d, window, x11().root(d), 0, 0, &x, &y, &child)) {
    rect = {x, y, attributes.width, attributes.height};
  }
  x11().close(d);
  return rect;
}

void XvfbSession::start_program(const std::vector<std::string>& args) {
  const fs::path out = dir / ("stdout" + output_suffix + ".txt"), err = dir / ("stderr" + output_suffix + ".txt");
  const fs::path audio = dir / ("audio" + output_suffix + ".raw");
  // SDL opens and closes libdbus itself and leaves its connection's blocks behind; by exit
  // the library is unloaded, so no suppression can name those leaks. The windowed program
  // therefore runs without leak checking in sanitizer builds (the headless road, which
  // runs the same machine and shell code, keeps it).
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  const std::vector<std::string> head = command.empty() ? std::vector<std::string>{program_path().string()} : command;
  program_status = -1;
  program = fork();
  if (program == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
    // Whatever the program would keep in the user's folders stays in the scratch folder.
    setenv("HOME", (dir / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    std::vector<char*> argv;
    for (const std::string& a : head) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    alarm(600);  // a hung program must not outlive the test run
    execv(head[0].c_str(), argv.data());
    _exit(127);
  }
}

bool XvfbSession::wait_exit(std::chrono::seconds limit) {
  if (program <= 0) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(program, &status, WNOHANG) == program) {
      program = -1;
      program_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string XvfbSession::xdotool(const std::string& args) {
  const std::string command = "DISPLAY=" + display + " timeout 30 xdotool " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe)) text += buffer;
  pclose(pipe);
  return text;
}

unsigned long XvfbSession::find_window() {
  // xdotool walks the window tree while SDL makes and drops windows of its own at start-up;
  // a window gone between the listing and the query ends xdotool with BadWindow and no
  // answer. Asking again then finds the program's window. Only a mapped window will do: with
  // no window manager, keys go to the mapped window under the pointer, so a test that points
  // at the window and sends a key at once needs it mapped first.
  // Beside a host, the host's window has the same name: the process (SDL names it on the
  // window) tells them apart.
  const std::string which = owner ? "--name 'Varnhold: Thornmere'" : "--pid " + std::to_string(program);
  const auto end = std::chrono::steady_clock::now() + 60s;
  unsigned long window = 0;
  while (window == 0 && std::chrono::steady_clock::now() < end) {
    window = strtoul(xdotool("search --sync --onlyvisible " + which).c_str(), nullptr, 10);
    if (window == 0) std::this_thread::sleep_for(100ms);
  }
  return window;
}

void XvfbSession::point_at(unsigned long window, int x, int y) {
  xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
          std::to_string(y));
}

unsigned long XvfbSession::start_in_window(const std::vector<std::string>& args, int x, int y) {
  start_program(args);
  const unsigned long window = find_window();
  if (window) point_at(window, x, y);
  return window;
}

void XvfbSession::hold_key(const std::string& key, std::chrono::milliseconds hold) {
  xdotool("keydown " + key);
  std::this_thread::sleep_for(hold);
  xdotool("keyup " + key);
}

Image XvfbSession::screenshot(unsigned long window) {
  Image image;
  if (!x11().load()) return image;
  Display* d = x11().open(display.c_str());
  if (!d) return image;
  XImage* x = x11().get_image(d, window, 0, 0, kVhCanvasWidth, kVhCanvasHeight, ~0UL, ZPixmap);
  if (x) {
    image.width = kVhCanvasWidth;
    image.height = kVhCanvasHeight;
    image.pixels.resize(kVhCanvasWidth * kVhCanvasHeight);
    for (int y = 0; y < kVhCanvasHeight; y++) {
      for (int i = 0; i < kVhCanvasWidth; i++) {
        u32 v;
        memcpy(&v, x->data + y * x->bytes_per_line + i * 4, 4);
        image.pixels[y * kVhCanvasWidth + i] = 0xFF000000u | (v & 0xFFFFFFu);
      }
    }
    x->f.destroy_image(x);
  }
  x11().close(d);
  return image;
}

bool XvfbSession::picture_shown(const Image& shot) {
  if (shot.pixels.size() != size_t(kVhCanvasWidth * kVhCanvasHeight)) return false;
  int lit = 0;
  for (int y = 100; y < 400; y += 4) {
    for (int x = 300; x < 500; x += 4) lit += (shot.pixels[y * kVhCanvasWidth + x] & 0xFFFFFF) != 0;
  }
  return lit > 100;
}

Image XvfbSession::wait_for_screen(unsigned long window, const fs::path& artefact,
                                   const std::function<bool(const Image&)>& good,
                                   std::chrono::seconds limit) {
  Image shot;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    shot = screenshot(window);
    if (!shot.pixels.empty() && good(shot)) break;
    std::this_thread::sleep_for(100ms);
  }
  fs::create_directories(artefact.parent_path());
  png_write(artefact.string(), shot);
  return shot;
}

std::function<bool(const Image&)> XvfbSession::shows(const std::vector<u32>& want, int x0, int y0, int x1,
                                                    int y1) {
  return [want, x0, y0, x1, y1](const Image& shot) {
    if (shot.pixels.size() != want.size() || want.size() != size_t(kVhCanvasWidth * kVhCanvasHeight)) return false;
    for (int y = y0; y < y1; y++) {
      for (int x = x0; x < x1; x++) {
        if (shot.pixels[y * kVhCanvasWidth + x] != want[y * kVhCanvasWidth + x]) return false;
      }
    }
    return true;
  };
}

std::function<bool(const Image&)> XvfbSession::shows_notice(const char* first, const char* second, bool error,
                                                            const u16* thumbnail) {
  VhNotice notice{};
  vh_notice_show(&notice, first, second, error, thumbnail, 0);
  // No canvas pixel has a zero alpha: what keeps this value the notice does not cover.
  constexpr u32 kUnset = 0x00ABCDEFu;
  std::vector<u32> want(kVhCanvasWidth * kVhCanvasHeight, kUnset);
  vh_notice_draw(&notice, want.data(), 1);
  return [want](const Image& shot) {
    if (shot.pixels.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); i++) {
      if (want[i] != kUnset && shot.pixels[i] != want[i]) return false;
    }
    return true;
  };
}

std::string XvfbSession::walk(unsigned long window, const fs::path& artefacts, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (!step.shown(wait_for_screen(window, artefacts / (step.name + ".png"), step.shown))) return step.name;
    if (!step.keys.empty()) xdotool(step.keys);
  }
  return "";
}

bool XvfbSession::key_until_shown(unsigned long window, const std::string& keys,
                                  const std::function<bool(const Image&)>& shown, const fs::path& artefact) {
  for (int attempt = 0; attempt < 10; attempt++) {
    xdotool(keys);
    if (shown(wait_for_screen(window, artefact, shown, std::chrono::seconds(3)))) return true;
  }
  return false;
}

bool XvfbSession::click_when_hovered(unsigned long window, int x, int y,
                                     const std::function<bool(const Image&)>& hovered, const fs::path& artefact) {
  point_at(window, x, y);
  if (!hovered(wait_for_screen(window, artefact, hovered))) return false;
  xdotool("click 1");
  return true;
}

std::string XvfbSession::file_text(const std::string& name) const {
  std::ifstream in(dir / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
