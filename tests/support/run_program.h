// Runs the built program as a child process in a folder, the way a person or CI starts it.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct ProgramResult {
  int status;  // exit status, or -signal
  std::string out;
  std::string err;
};

// The built `varnhold` program.
std::filesystem::path program_path();
// Starts `program` in `cwd` with `args`, its standard output and error going to the two files,
// and returns at once with the child's process id. The child's alarm kills it after
// `timeout_seconds`, so a hang fails instead of sticking.
pid_t start_program_in(const std::filesystem::path& program, const std::filesystem::path& cwd,
                       const std::vector<std::string>& args, const std::filesystem::path& out,
                       const std::filesystem::path& err, unsigned timeout_seconds = 300);
// Starts `program` in `cwd` with `args`, waits, and returns what it printed. A child still
// running after `timeout_seconds` is killed by its alarm (status -SIGALRM).
ProgramResult run_program_in(const std::filesystem::path& program, const std::filesystem::path& cwd,
                             const std::vector<std::string>& args, unsigned timeout_seconds = 300);
// `varnhold --headless ARGS... <demo cartridge>` in `dir`.
ProgramResult run_headless_demo(const std::filesystem::path& dir, std::vector<std::string> args);
