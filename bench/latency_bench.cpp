// Key-to-picture latency of the real windowed program, on the latency cartridge
// (tests/snes/carts/latency.s: the backdrop turns white in the picture after the automatic
// controller read that sees a button). One benchmark per run-ahead setting (0, 1, 2) with
// vsync on (with and without the frame delay) and off; each runs the program under its own
// Xvfb display, presses a key bound to pad button A twenty times at varying phases of the
// frame through the X server's test extension (XTEST, opened at run time; xdotool only places
// the pointer), and reads the program's own report (VH_LATENCY_REPORT=1).
//
// Counters, in milliseconds unless said:
//   sent_ms     from the moment the X server had taken the key (XSync after the fake key
//               event) to the end of the present that first shows the answer (monotonic
//               clock on both sides): the whole path a player sees, less the display's own
//               scan-out;
//   sent_max_ms the longest of those;
//   pumped_ms   the program's own figure, from the moment it took the key from the X queue;
//   frames      sent_ms in console frames (16.64 ms);
//   cpu_share   the program's CPU time over the pressing phase, in cores.
// The console's own figure for this cartridge: the answer is in the first picture drawn after
// the read, i.e. between 0 and 1 frame of waiting for the read, then the frame's scan-out.
// Xvfb has no display refresh: vsync there is whatever the renderer makes of it (presents
// returning on a steady grid of about 63 Hz, on this machine).
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kPresses = 20;
constexpr double kFrameMs = 1000.0 / 60.0988;

long long monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Starts `argv` with `env` added, in `cwd`, standard error to `err_path`; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& cwd, const std::string& err_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  for (const std::string& e : env) putenv(strdup(e.c_str()));
  const int null = open("/dev/null", O_WRONLY);
  const int err = err_path.empty() ? null : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, 1);
  dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

int run(const std::vector<std::string>& argv, const std::string& display) {
  const pid_t pid = spawn(argv, {"DISPLAY=" + display}, "", "");
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  long long ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; i++) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  return ticks;
}

// XTEST's fake key event, from libXtst opened at run time (only its run-time library is on
// a machine without the X development packages).
using FakeKeyEvent = int (*)(Display*, unsigned int, Bool, unsigned long);

struct Session {
  bool ok = false;
  std::vector<long long> sent_ns;   // when each key left xdotool
  std::vector<long long> shown_ns;  // when each answer was presented
  double pumped_mean_ms = 0;
  double cpu_share = 0;
  std::string why;
};

Session play(int run_ahead, bool vsync, bool frame_delay, int display_number) {
  Session s;
  char dir_template[] = "/tmp/vh_latency_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  std::ofstream(dir + "/varnhold.ini") << "[boot]\nauto_boot = true\nrom_path = " << VH_LATENCY_ROM
                                       << "\n[video]\nvsync = " << (vsync ? "true" : "false")
                                       << "\nframe_delay = " << (frame_delay ? "true" : "false")
                                       << "\nrun_ahead = " << run_ahead << "\n";
  const std::string display = ":" + std::to_string(display_number);
  const pid_t xvfb = spawn({"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, "", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const pid_t program = spawn({VH_PROGRAM}, {"DISPLAY=" + display, "VH_LATENCY_REPORT=1", "SDL_AUDIODRIVER=dummy"},
                              dir, dir + "/stderr.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The pointer over the window gives it the keyboard (no window manager on Xvfb).
  run({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(program), "windowactivate",
       "--sync", "%1", "mousemove", "--window", "%1", "20", "20"},
      display);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::mt19937 phase(run_ahead * 2 + vsync);
  Display* x = XOpenDisplay(display.c_str());
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  const auto fake_key = xtst ? reinterpret_cast<FakeKeyEvent>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
  if (!x || !fake_key) {
    s.why = !x ? "no X display" : "libXtst.so.6 not found";
    kill(program, SIGTERM);
    kill(xvfb, SIGTERM);
    waitpid(program, nullptr, 0);
    waitpid(xvfb, nullptr, 0);
    if (x) XCloseDisplay(x);
    return s;
  }
  const unsigned int key_x = XKeysymToKeycode(x, XK_x);
  const long long cpu_before = cpu_ticks(program);
  const long long wall_before = monotonic_ns();
  for (int i = 0; i < kPresses; i++) {
    fake_key(x, key_x, True, 0);
    XSync(x, False);  // the server has taken the key and queued it for the window
    s.sent_ns.push_back(monotonic_ns());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake_key(x, key_x, False, 0);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + phase() % 17));
  }
  XCloseDisplay(x);
  dlclose(xtst);
  s.cpu_share = static_cast<double>(cpu_ticks(program) - cpu_before) / sysconf(_SC_CLK_TCK) /
                (static_cast<double>(monotonic_ns() - wall_before) / 1e9);
  kill(program, SIGTERM);
  waitpid(program, nullptr, 0);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::ifstream err(dir + "/stderr.txt");
  std::string line;
  int answered = 0;
  while (std::getline(err, line)) {
    long long shown = 0;
    int press = 0, frames_run = 0;
    double ms = 0, frames = 0;
    if (sscanf(line.c_str(), "[LATENCY] press %d: %lf ms (%lf frames), %d frames run, shown at %lld ns", &press,
               &ms, &frames, &frames_run, &shown) == 5) {
      s.shown_ns.push_back(shown);
    }
    double mean = 0, max = 0;
    if (sscanf(line.c_str(), "[LATENCY] %d presses answered: %lf ms on average (%lf frames), %lf ms at most",
               &answered, &mean, &frames, &max) == 4) {
      s.pumped_mean_ms = mean;
    }
  }
  std::filesystem::remove_all(dir);
  s.ok = s.shown_ns.size() == s.sent_ns.size();
  if (!s.ok) s.why = std::to_string(s.shown_ns.size()) + " of " + std::to_string(kPresses) + " presses answered";
  return s;
}

void BM_KeyToPicture(benchmark::State& state) {
  const int run_ahead = static_cast<int>(state.range(0));
  const bool vsync = state.range(1) != 0;
  const bool frame_delay = state.range(2) != 0;
  for (auto _ : state) {
    const Session s = play(run_ahead, vsync, frame_delay, 91 + run_ahead * 4 + vsync * 2 + frame_delay);
    if (!s.ok) {
      state.SkipWithError(s.why.c_str());
      return;
    }
    double sum = 0, max = 0;
    for (size_t i = 0; i < s.sent_ns.size(); i++) {
      const double ms = static_cast<double>(s.shown_ns[i] - s.sent_ns[i]) / 1e6;
      sum += ms;
      max = std::max(max, ms);
    }
    const double mean = sum / static_cast<double>(s.sent_ns.size());
    state.SetIterationTime(mean / 1000.0);
    state.counters["sent_ms"] = mean;
    state.counters["sent_max_ms"] = max;
    state.counters["frames"] = mean / kFrameMs;
    state.counters["pumped_ms"] = s.pumped_mean_ms;
    state.counters["cpu_share"] = s.cpu_share;
  }
}

}  // namespace

BENCHMARK(BM_KeyToPicture)
    ->ArgNames({"run_ahead", "vsync", "frame_delay"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      // The frame delay only acts where the display paces the loop.
      for (int ahead : {0, 1, 2}) {
        b->Args({ahead, 1, 1});
        b->Args({ahead, 1, 0});
        b->Args({ahead, 0, 1});
      }
    })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
