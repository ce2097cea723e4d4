// Start-up of the headless program as a user sees it: the whole process, from exec to
// exit after its first frame, on the demo cartridge.
//
// Two figures: with the boot pipeline as shipped (python3 from PATH runs the patch script),
// and with no python3 to be found, so the pipeline writes its input file, fails to start
// the interpreter and the image boots as read; that one is the program's own start-up.
// Each iteration is one fork/exec/wait; the time is wall-clock, and the child's own CPU
// time (user + system, from wait4) is reported as `cpu_ms`.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the program once in the source folder (where tools/ and data/ are); returns false
// when it could not be run or did not exit with status 0.
static bool run_once(const std::vector<char*>& envp, double* wall, double* cpu) {
  const char* argv[] = {VH_PROGRAM, "--headless", "--frames=1", VH_DEMO_ROM, nullptr};
  const double start = seconds_now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(VH_SOURCE_DIR) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    execve(argv[0], const_cast<char**>(argv), envp.data());
    _exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *wall = seconds_now() - start;
  *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// state.range(0): 1 with the pipeline's interpreter, 0 with PATH leading nowhere.
static void BM_HeadlessStartToFirstFrame(benchmark::State& state) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; e++) {
    if (state.range(0) == 0 && std::string(*e).rfind("PATH=", 0) == 0) continue;
    vars.emplace_back(*e);
  }
  if (state.range(0) == 0) vars.emplace_back("PATH=/nonexistent");
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  double cpu_total = 0;
  for (auto _ : state) {
    double wall = 0, cpu = 0;
    if (!run_once(envp, &wall, &cpu)) {
      state.SkipWithError("the program did not run to its pass line");
      return;
    }
    state.SetIterationTime(wall);
    cpu_total += cpu;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu_total * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HeadlessStartToFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("pipeline")
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
