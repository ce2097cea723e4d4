// vh-probe: boots a cartridge image headless with the native routines registered, runs
// it for a number of frames with call profiling and/or validation of native routines,
// then prints the profile ("PROF" lines) and the validation report ("VALIDATE" lines)
// on standard error.
//
//   vh-probe ROM --frames=N [--profile[=LINES]] [--validate=ADDR[:jsl],...] [--no-native]
//
// ADDR is a 24-bit hexadecimal entry address (03C8C9); ":jsl" marks an entry reached by
// JSL. --no-native registers no native routine, so the ROM code runs throughout while the
// hook still profiles every call: that is how the entry widths of a cartridge's routines
// are collected before any of them is translated. Validation needs native routines, so it
// does not go with --no-native.
// Exit status 0 on success; 1 with a one-line reason on standard error otherwise.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "runtime/func_table.h"
#include "runtime/recomp_compat.h"
#include "runtime/recomp_interp.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "tools/tool_support.h"

namespace {

constexpr long kMaxFrames = 1000000;
constexpr int kDefaultProfileLines = 40;

struct ValidateRequest {
  u32 addr;
  u8 isLong;
};

struct Options {
  std::string rom;
  long frames = -1;
  bool profile = false;
  int profileLines = kDefaultProfileLines;
  std::vector<ValidateRequest> validate;
  bool native = true;
};

bool parse_validate(const std::string& list, std::vector<ValidateRequest>& out) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    u8 isLong = 0;
    size_t colon = item.find(':');
    if (colon != std::string::npos) {
      std::string kind = item.substr(colon + 1);
      if (kind != "jsl" && kind != "JSL") return false;
      isLong = 1;
      item = item.substr(0, colon);
    }
    long addr = 0;
    if (!tool_parse_number(item, 16, 0xFFFFFF, &addr)) return false;
    out.push_back({u32(addr), isLong});
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

bool parse_args(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.rfind("--frames=", 0) == 0) {
      if (!tool_parse_number(arg.substr(9), 10, kMaxFrames, &o.frames)) {
        error = "bad --frames value '" + arg.substr(9) + "' (0 to 1000000)";
        return false;
      }
    } else if (arg == "--profile") {
      o.profile = true;
    } else if (arg.rfind("--profile=", 0) == 0) {
      long lines = 0;
      if (!tool_parse_number(arg.substr(10), 10, 8192, &lines) || lines < 1) {
        error = "bad --profile value '" + arg.substr(10) + "' (1 to 8192 lines)";
        return false;
      }
      o.profile = true;
      o.profileLines = int(lines);
    } else if (arg.rfind("--validate=", 0) == 0) {
      if (!parse_validate(arg.substr(11), o.validate)) {
        error = "bad --validate value '" + arg.substr(11) + "' (hex addresses, optional :jsl, comma-separated)";
        return false;
      }
    } else if (arg == "--no-native") {
      o.native = false;
    } else if (arg[0] == '-') {
      error = "unknown option '" + arg + "'";
      return false;
    } else if (o.rom.empty()) {
      o.rom = arg;
    } else {
      error = "more than one ROM given ('" + o.rom + "', '" + arg + "')";
      return false;
    }
  }
  if (!o.native && !o.validate.empty()) {
    error = "--validate compares native routines with the ROM and cannot go with --no-native";
    return false;
  }
  if (o.rom.empty() || o.frames < 0) {
    error = "usage: vh-probe ROM --frames=N [--profile[=LINES]] [--validate=ADDR[:jsl],...] [--no-native]";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  std::vector<u8> rom;
  if (!parse_args(argc, argv, o, error) || !tool_read_rom(o.rom, rom, error)) {
    fprintf(stderr, "vh-probe: %s\n", error.c_str());
    return 1;
  }

  func_table_init();
  if (o.native) gen_register_all();
  if (o.profile) recomp_timed_profile_enable();
  for (const ValidateRequest& v : o.validate) recomp_timed_add_validate(v.addr, v.isLong);

  Snes* snes = snes_init();
  if (!snes) {
    fprintf(stderr, "vh-probe: out of memory creating the machine\n");
    return 1;
  }
  if (!snes_loadRom(snes, rom.data(), int(rom.size()))) {
    snes_free(snes);
    fprintf(stderr, "vh-probe: the cartridge image was refused\n");
    return 1;
  }
  snes_reset(snes, true);
  hexforge_set_snes(snes);
  recomp_timed_recomp_enable();

  for (long f = 0; f < o.frames; f++) snes_runFrame(snes);

  if (o.profile) recomp_timed_profile_dump(o.profileLines);
  if (!o.validate.empty()) recomp_timed_validate_report();

  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  snes_free(snes);
  return 0;
}
