// The whole program in a real window: an Xvfb display started for the test, synthetic input
// from xdotool, screenshots read back from the X server and compared with what the menu and
// canvas code draw. Screenshots are kept under <build>/test_artifacts/windowed/.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/config.h"
#include "port/gui_menu.h"
#include "port/presentation.h"
#include "support/png_io.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kProgram = fs::path(VH_BINARY_DIR) / "varnhold";
const fs::path kArtifacts = fs::path(VH_BINARY_DIR) / "test_artifacts" / "windowed";

bool on_path(const char* tool) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// libX11 is loaded at run time (SDL's X11 driver needs it anyway), so the test links nothing new.
struct X11 {
  void* lib = nullptr;
  Display* (*open)(const char*) = nullptr;
  int (*close)(Display*) = nullptr;
  XImage* (*get_image)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  // A window that is gone must fail the screenshot, not end the test process.
  static int ignore_error(Display*, XErrorEvent*) { return 0; }
  bool load() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return false;
    open = reinterpret_cast<decltype(open)>(dlsym(lib, "XOpenDisplay"));
    close = reinterpret_cast<decltype(close)>(dlsym(lib, "XCloseDisplay"));
    get_image = reinterpret_cast<decltype(get_image)>(dlsym(lib, "XGetImage"));
    auto set_handler = reinterpret_cast<XErrorHandler (*)(XErrorHandler)>(
        dlsym(lib, "XSetErrorHandler"));
    if (set_handler) set_handler(ignore_error);
    return open && close && get_image && set_handler;
  }
};

class Windowed : public ::testing::Test {
 protected:
  X11 x11;
  pid_t xvfb = -1;
  int display_number = -1;
  std::string display;
  fs::path dir;
  pid_t program = -1;
  int program_status = -1;

  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "program not built: " << kProgram;
    if (!fs::exists(VH_DEMO_ROM)) GTEST_SKIP() << "demo cartridge not built: " << VH_DEMO_ROM;
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
    if (!x11.load()) GTEST_SKIP() << "libX11 cannot be loaded";
    char tmpl[] = "/tmp/vh_windowed_test.XXXXXX";
    dir = mkdtemp(tmpl);
    fs::create_directories(kArtifacts);
    start_xvfb();
  }

  void TearDown() override {
    if (program > 0) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
    if (!dir.empty()) fs::remove_all(dir);
  }

  // The first display number whose socket and lock are free.
  void start_xvfb() {
    for (int n = 40 + getpid() % 200; n < 1000; n++) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (fs::exists(socket) || fs::exists(lock)) continue;
      display_number = n;
      display = ":" + std::to_string(n);
      xvfb = fork();
      if (xvfb == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 200; i++) {
        if (fs::exists(socket)) return;
        if (waitpid(xvfb, nullptr, WNOHANG) == xvfb) break;  // lost the race for n
        std::this_thread::sleep_for(50ms);
      }
      xvfb = -1;
    }
    FAIL() << "could not start Xvfb";
  }

  void start_program(const std::vector<std::string>& args) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    // SDL keeps a D-Bus connection it never frees (its inner blocks unwind only as far as the
    // sanitizer's own library); leaks of our own code still count.
    const fs::path suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libubsan.so\n";
    const char* lsan = getenv("LSAN_OPTIONS");
    const std::string lsan_options = std::string(lsan ? lsan : "") + (lsan ? ":" : "") +
                                     "suppressions=" + suppressions.string();
    program = fork();
    if (program == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "disk", 1);
      setenv("LSAN_OPTIONS", lsan_options.c_str(), 1);
      setenv("SDL_DISKAUDIOFILE", (dir / "audio.raw").c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      alarm(600);
      execv(kProgram.c_str(), argv.data());
      _exit(127);
    }
  }

  // Waits for the program's exit; false when it is still running after `limit`.
  bool wait_exit(std::chrono::seconds limit) {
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

  std::string xdotool(const std::string& args) {
    const std::string command = "DISPLAY=" + display + " timeout 30 xdotool " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) text += buffer;
    pclose(pipe);
    return text;
  }

  unsigned long find_window() {
    const std::string ids = xdotool("search --sync --name 'Varnhold: Thornmere'");
    return strtoul(ids.c_str(), nullptr, 10);
  }

  // The window's top-left 800 x 448 pixels as 0xFFRRGGBB; empty when it cannot be read.
  Image screenshot(unsigned long window) {
    Image image;
    Display* d = x11.open(display.c_str());
    if (!d) return image;
    XImage* x = x11.get_image(d, window, 0, 0, kVhCanvasWidth, kVhCanvasHeight, ~0UL, ZPixmap);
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
    x11.close(d);
    return image;
  }

  // Takes screenshots until `good` accepts one (or 60 s pass); keeps the last as an artefact.
  Image wait_for_screen(unsigned long window, const std::string& name,
                        const std::function<bool(const Image&)>& good) {
    Image shot;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      shot = screenshot(window);
      if (!shot.pixels.empty() && good(shot)) break;
      std::this_thread::sleep_for(100ms);
    }
    png_write((kArtifacts / (name + ".png")).string(), shot);
    return shot;
  }
};

std::vector<u32> menu_picture(int state, int return_state, bool rom_ready, u64 rom_size,
                              const VhConfig& config) {
  std::vector<u32> canvas(kVhCanvasWidth * kVhCanvasHeight, 0xFF000000u);
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, state, rom_ready, rom_size);
  menu.return_state = return_state;
  vh_gui_menu_render(&menu, &config, canvas.data());
  return canvas;
}

// Pixels that differ between a screenshot and the expected canvas, within a region.
int differences(const Image& shot, const std::vector<u32>& want, int x0 = 0, int x1 = 800) {
  int count = 0;
  for (int y = 0; y < kVhCanvasHeight; y++) {
    for (int x = x0; x < x1; x++) {
      if (shot.pixels[y * kVhCanvasWidth + x] != want[y * kVhCanvasWidth + x]) count++;
    }
  }
  return count;
}

int distinct_colours(const Image& shot, int x0, int x1) {
  std::vector<u32> seen;
  for (int y = 0; y < kVhCanvasHeight; y += 3) {
    for (int x = x0; x < x1; x += 3) {
      const u32 p = shot.pixels[y * kVhCanvasWidth + x];
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
      if (seen.size() > 16) return 17;
    }
  }
  return static_cast<int>(seen.size());
}

TEST_F(Windowed, LauncherSettingsAndGame) {
  const fs::path rom = VH_DEMO_ROM;
  const u64 rom_size = fs::file_size(rom);
  start_program({"--frames=300", rom.string()});
  const unsigned long window = find_window();
  ASSERT_NE(window, 0u) << read_text(dir / "stderr.txt");
  xdotool("mousemove --window " + std::to_string(window) + " 10 10");

  VhConfig config;
  vh_config_init_defaults(&config);
  const std::vector<u32> launcher = menu_picture(1, 0, true, rom_size, config);
  Image shot = wait_for_screen(window, "launcher",
                               [&](const Image& s) { return differences(s, launcher) == 0; });
  EXPECT_EQ(differences(shot, launcher), 0);

  // The settings button, then the pointer out of the way: whatever lies outside the panel
  // fades to black under the per-frame dimming.
  // The loop samples the pointer once per iteration before its events, so the move must
  // land before the click.
  xdotool("mousemove --window " + std::to_string(window) + " 448 370");
  std::this_thread::sleep_for(300ms);
  xdotool("click 1");
  std::this_thread::sleep_for(300ms);
  xdotool("mousemove --window " + std::to_string(window) + " 10 10");
  const std::vector<u32> settings = menu_picture(2, 1, true, rom_size, config);
  shot = wait_for_screen(window, "settings",
                         [&](const Image& s) { return differences(s, settings) == 0; });
  EXPECT_EQ(differences(shot, settings), 0);

  // AUDIO tab, volume one step down (saved at once), back to the launcher, launch.
  xdotool("key --delay 150 Tab Left");
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(read_text(dir / "varnhold.ini").find("master_volume = 70\n"), std::string::npos);
  xdotool("key --delay 150 Escape Return");

  // The game: the doubled picture between the wing panels, which differ from the launcher.
  auto in_game = [&](const Image& s) {
    return differences(s, launcher, 0, 144) > 0 && differences(s, launcher, 656, 800) > 0 &&
           distinct_colours(s, 0, 144) >= 3 && distinct_colours(s, 656, 800) >= 3 &&
           distinct_colours(s, 144, 656) >= 4;
  };
  shot = wait_for_screen(window, "game", in_game);
  EXPECT_TRUE(in_game(shot));

  // A window squeezed to one pixel keeps running to the frame limit.
  xdotool("windowsize " + std::to_string(window) + " 1 1");
  ASSERT_TRUE(wait_exit(300s)) << "still running after the frame limit";
  EXPECT_EQ(program_status, 0) << read_text(dir / "stderr.txt");

  const std::string ini = read_text(dir / "varnhold.ini");
  EXPECT_NE(ini.find("master_volume = 70\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("rom_path = " + rom.string() + "\n"), std::string::npos) << ini;

  // The demo's tune reached the audio device.
  std::ifstream audio(dir / "audio.raw", std::ios::binary);
  std::vector<i16> samples(1 << 20);
  audio.read(reinterpret_cast<char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(i16)));
  samples.resize(static_cast<size_t>(audio.gcount()) / sizeof(i16));
  int peak = 0;
  for (i16 s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 1000) << samples.size() << " samples";
}

TEST_F(Windowed, MissingOrVanishedRomIsRefused) {
  // Missing from the start: the launcher says so and launching does nothing.
  start_program({"missing.sfc"});
  unsigned long window = find_window();
  ASSERT_NE(window, 0u);
  xdotool("mousemove --window " + std::to_string(window) + " 10 10");
  VhConfig config;
  vh_config_init_defaults(&config);
  snprintf(config.rom_path, sizeof(config.rom_path), "missing.sfc");
  const std::vector<u32> refused = menu_picture(1, 0, false, 0, config);
  Image shot = wait_for_screen(window, "launcher_missing_rom",
                               [&](const Image& s) { return differences(s, refused) == 0; });
  EXPECT_EQ(differences(shot, refused), 0);
  xdotool("key Return");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(differences(screenshot(window), refused), 0);
  xdotool("key Escape");  // quit
  ASSERT_TRUE(wait_exit(60s));
  EXPECT_EQ(program_status, 0);

  // Readable at start, gone at launch: back to the launcher, which now refuses.
  fs::copy_file(VH_DEMO_ROM, dir / "game.sfc");
  const u64 size = fs::file_size(dir / "game.sfc");
  fs::remove(dir / "varnhold.ini");
  start_program({"game.sfc"});
  window = find_window();
  ASSERT_NE(window, 0u);
  xdotool("mousemove --window " + std::to_string(window) + " 10 10");
  snprintf(config.rom_path, sizeof(config.rom_path), "game.sfc");
  const std::vector<u32> ready = menu_picture(1, 0, true, size, config);
  shot = wait_for_screen(window, "launcher_ready",
                         [&](const Image& s) { return differences(s, ready) == 0; });
  ASSERT_EQ(differences(shot, ready), 0);
  fs::remove(dir / "game.sfc");
  xdotool("key Return");
  const std::vector<u32> vanished = menu_picture(1, 0, false, size, config);
  shot = wait_for_screen(window, "launcher_rom_vanished",
                         [&](const Image& s) { return differences(s, vanished) == 0; });
  EXPECT_EQ(differences(shot, vanished), 0);

  // A close request (SDL turns SIGTERM into one) still saves the configuration.
  kill(program, SIGTERM);
  ASSERT_TRUE(wait_exit(60s));
  EXPECT_EQ(program_status, 0);
  EXPECT_NE(read_text(dir / "varnhold.ini").find("rom_path = game.sfc\n"), std::string::npos);
}

}  // namespace

namespace {

// Runs the program to its end in `cwd`; returns its exit status and standard output.
int run_to_end(const fs::path& cwd, const std::string& args, std::string* out) {
  const std::string command = "cd '" + cwd.string() + "' && '" + kProgram.string() + "' " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) *out += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramOptions, HelpAndVersionAnswerAndExit) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "program not built: " << kProgram;
  char tmpl[] = "/tmp/vh_options_test.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::string out;
  // Even with other options around them, and without touching any file.
  EXPECT_EQ(run_to_end(dir, "--headless missing.sfc --help", &out), 0);
  for (const char* option : {"--rom=", "--frames=", "--headless", "--sram", "--help", "--version"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option << " missing from:\n" << out;
  }
  out.clear();
  EXPECT_EQ(run_to_end(dir, "--version", &out), 0);
  EXPECT_EQ(out.rfind("varnhold ", 0), 0u) << out;
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

// A cartridge with 2 KiB of battery RAM whose program adds one to its first byte once.
std::vector<u8> counting_cartridge() {
  std::vector<u8> rom(32768, 0xEA);
  memcpy(&rom[0x7FC0], "VH SRAM COUNT        ", 21);
  rom[0x7FD5] = 0x20;
  rom[0x7FD6] = 0x02;  // ROM + RAM + battery
  rom[0x7FD7] = 0x08;
  rom[0x7FD8] = 0x01;  // 2 KiB
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  const u8 code[] = {0xAF, 0x00, 0x00, 0x70,  // LDA $700000
                     0x1A,                    // INC A
                     0x8F, 0x00, 0x00, 0x70,  // STA $700000
                     0x80, 0xFE};             // BRA -2
  memcpy(rom.data(), code, sizeof(code));
  return rom;
}

TEST(ProgramOptions, HeadlessKeepsBatteryRamOnlyWithSram) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "program not built: " << kProgram;
  char tmpl[] = "/tmp/vh_options_test.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const std::vector<u8> rom = counting_cartridge();
  std::ofstream(dir / "count.sfc", std::ios::binary)
      .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  std::vector<char> save(2048, 0);
  save[0] = 0x41;
  save[2047] = 0x7F;
  std::ofstream(dir / "count.srm", std::ios::binary).write(save.data(), 2048);
  auto first_bytes = [&] {
    const std::string s = read_text(dir / "count.srm");
    return s.size() == 2048 ? std::make_pair(s[0], s[2047]) : std::make_pair('?', '?');
  };

  std::string out;
  EXPECT_EQ(run_to_end(dir, "--headless --frames=2 count.sfc 2>/dev/null", &out), 0) << out;
  EXPECT_EQ(first_bytes(), std::make_pair('\x41', '\x7F'));  // neither read nor written
  for (char want : {'\x42', '\x43'}) {  // read, counted up by the game, written back
    EXPECT_EQ(run_to_end(dir, "--headless --sram --frames=2 count.sfc 2>/dev/null", &out), 0);
    EXPECT_EQ(first_bytes(), std::make_pair(want, '\x7F'));
  }
  EXPECT_FALSE(fs::exists(dir / "count.srm.tmp"));
  fs::remove_all(dir);
}

}  // namespace
