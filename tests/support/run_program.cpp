/*
 * Runs a program in a forked child with its own working folder, home and output files. The
 * blocking form waits for the child, turns its wait status into one number and reads the two files
 * back; the headless demo run is built on that.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_files.h"

namespace fs = std::filesystem;

fs::path program_path() { return fs::path(VH_BINARY_DIR) / "varnhold"; }

pid_t start_program_in(const fs::path& program, const fs::path& cwd,
                       const std::vector<std::string>& args, const fs::path& out,
                       const fs::path& err, unsigned timeout_seconds) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The folder changes first, so relative program and output paths resolve against cwd. Exit
    // status 126 marks a failed set-up, 127 a failed exec.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The user's own settings and saves never leak into a test, nor the test into them.
    setenv("HOME", (cwd / ".home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A pending alarm survives exec, so the timer keeps running in the new program.
    alarm(timeout_seconds);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  return pid;
}

ProgramResult run_program_in(const fs::path& program, const fs::path& cwd,
                             const std::vector<std::string>& args, unsigned timeout_seconds) {
  const fs::path out = cwd / ".stdout", err = cwd / ".stderr";
  const pid_t pid = start_program_in(program, cwd, args, out, err, timeout_seconds);
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramResult r;
  // An exit code stays as it is, while death by SIGALRM (14 on Linux) gives -14.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.out = read_text(out);
  r.err = read_text(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

ProgramResult run_headless_demo(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "--headless");
  args.push_back(VH_DEMO_ROM);
  return run_program_in(program_path(), dir, args);
}
