// vh-probe: boots a cartridge image headless with the native routines registered and runs
// it for a number of frames, to profile its calls, write a catalogue of them, validate
// native routines against the ROM, or verify the native routines in lockstep.
//
//   vh-probe ROM --frames=N [--pad=HEX@FRAME ...] [--profile[=LINES]] [--no-native]
//            [--catalogue-out=FILE] [--validate[=ADDR,...]] [--lockstep[=interpreted|calls]]
//
// --pad=HEX@FRAME: player 1's pad word (bit 15 B, 14 Y, 13 Select, 12 Start, 11-8 Up Down
//   Left Right, 7 A, 6 X, 5 L, 4 R, as the console reads it) from frame FRAME (counted
//   from 0) until the next --pad; no pad is pressed before the first.
// --profile: the "PROF" lines of the runtime's call profile on standard error.
// --no-native: registers no native routine, so the ROM code runs throughout.
// --catalogue-out=FILE: writes a catalogue in the translator's format of every JSR and
//   JSL target the program reached in cartridge ROM, with its kind and the entry widths
//   seen. Implies --no-native: calls made inside native routines would not be seen.
// --validate: compares native routines with the ROM code as they are entered (the
//   "VALIDATE" lines); every routine of this build's catalogue, or the listed 24-bit
//   hexadecimal entry addresses. Whether an entry is reached by JSR or JSL comes from the
//   catalogue. Exit status 1 when a routine differed.
// --lockstep: runs the frames in lockstep with the plain console (no native code, the
//   CPU's own timing) and compares the whole machine after every frame
//   (runtime/lockstep.h). "=interpreted" compares with a twin that runs every native
//   routine's ROM code on the CPU core with translated code's call conventions instead, to
//   find which translated call went wrong; "=calls" does that after every native call too.
// --png=FILE: writes the last frame's 256 x 224 picture as the shell takes it.
// --reference=FILE: compares that picture with a 256 x 224 PNG, each colour component
//   reduced to the console's 5 bits (one step of slack), and prints the matching pixels.
// Exit status 0 on success; 1 with a one-line reason on standard error otherwise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

#include "generated/vh_recomp_all.h"
#include <png.h>

#include "port/atomic_file.h"
#include "port/frame.h"
#include "runtime/bus.h"
#include "runtime/func_table.h"
#include "runtime/lockstep.h"
#include "runtime/machine.h"
#include "runtime/profiler.h"
#include "runtime/recomp_interp.h"
#include "runtime/validator.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "tools/tool_support.h"

namespace {

constexpr long kMaxFrames = 1000000;
constexpr int kDefaultProfileLines = 40;
constexpr const char* kUsage =
    "usage: vh-probe ROM --frames=N [--pad=HEX@FRAME ...] [--profile[=LINES]] [--no-native] "
    "[--catalogue-out=FILE] [--validate[=ADDR,...]] [--lockstep[=interpreted|calls]] [--png=FILE] [--reference=FILE]";

struct PadChange {
  long frame;
  u16 pad;
};

struct Options {
  std::string rom;
  long frames = -1;
  std::vector<PadChange> pads;
  bool profile = false;
  int profileLines = kDefaultProfileLines;
  bool validate = false;
  std::vector<u32> validateList;  // empty with `validate`: the whole catalogue
  bool native = true;
  std::string catalogueOut;
  bool lockstep = false;
  u8 lockstepMode = kLockstepConsole;
  std::string png;
  std::string reference;
};

bool parse_validate(const std::string& list, std::vector<u32>& out, std::string& error) {
  size_t pos = 0;
  for (;;) {
    size_t comma = list.find(',', pos);
    std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    long addr = 0;
    if (item.find(':') != std::string::npos) {
      error = "bad --validate entry '" + item + "': whether a routine is entered by JSR or JSL comes from the catalogue";
      return false;
    }
    if (!tool_parse_number(item, 16, 0xFFFFFF, &addr)) {
      error = "bad --validate entry '" + item + "' (24-bit hexadecimal addresses, comma-separated)";
      return false;
    }
    out.push_back(u32(addr));
    if (comma == std::string::npos) return true;
    pos = comma + 1;
  }
}

bool parse_pad(const std::string& text, std::vector<PadChange>& out) {
  size_t at = text.find('@');
  long pad = 0, frame = 0;
  if (at == std::string::npos || !tool_parse_number(text.substr(0, at), 16, 0xFFFF, &pad) ||
      !tool_parse_number(text.substr(at + 1), 10, kMaxFrames, &frame))
    return false;
  out.push_back({frame, u16(pad)});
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
    } else if (arg.rfind("--pad=", 0) == 0) {
      if (!parse_pad(arg.substr(6), o.pads)) {
        error = "bad --pad value '" + arg.substr(6) + "' (HEX@FRAME: a pad word of 0 to FFFF, a frame number)";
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
    } else if (arg == "--validate") {
      o.validate = true;
    } else if (arg.rfind("--validate=", 0) == 0) {
      o.validate = true;
      if (!parse_validate(arg.substr(11), o.validateList, error)) return false;
    } else if (arg == "--no-native") {
      o.native = false;
    } else if (arg.rfind("--catalogue-out=", 0) == 0) {
      o.catalogueOut = arg.substr(16);
      if (o.catalogueOut.empty()) {
        error = "--catalogue-out needs a file name";
        return false;
      }
    } else if (arg.rfind("--png=", 0) == 0 && arg.size() > 6) {
      o.png = arg.substr(6);
    } else if (arg.rfind("--reference=", 0) == 0 && arg.size() > 12) {
      o.reference = arg.substr(12);
    } else if (arg == "--lockstep") {
      o.lockstep = true;
    } else if (arg == "--lockstep=interpreted") {
      o.lockstep = true;
      o.lockstepMode = kLockstepFrames;
    } else if (arg == "--lockstep=calls") {
      o.lockstep = true;
      o.lockstepMode = kLockstepCalls;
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
  if (o.rom.empty() || o.frames < 0) {
    error = kUsage;
    return false;
  }
  if (!o.catalogueOut.empty()) o.native = false;
  const char* needsNative = o.validate ? "--validate" : o.lockstep ? "--lockstep" : nullptr;
  if (!o.native && needsNative) {
    error = std::string(needsNative) + " works on native routines and cannot go with " +
            (o.catalogueOut.empty() ? "--no-native" : "--catalogue-out");
    return false;
  }
  if (o.lockstep && (o.validate || o.profile)) {
    error = "--lockstep runs on its own (not with --validate or --profile)";
    return false;
  }
  std::stable_sort(o.pads.begin(), o.pads.end(), [](const PadChange& a, const PadChange& b) { return a.frame < b.frame; });
  return true;
}

u16 pad_at(const std::vector<PadChange>& pads, long frame) {
  u16 pad = 0;
  for (const PadChange& p : pads)
    if (p.frame <= frame) pad = p.pad;
  return pad;
}

// --- the calls a program makes, for --catalogue-out ----------------------------------

struct Reached {
  u32 jsr = 0, jsl = 0;  // calls by kind
  u8 states = 0;         // entry width states seen in native mode (bit 1 of a state: M8, bit 0: X8)
  u32 emulation = 0;     // calls made in emulation mode
};

std::map<u32, Reached> s_reached;

// Runs before the interception hook at every instruction boundary: JSR, JSL and JSR (a,X)
// are noted with the widths they are made in. The bytes are read as the CPU is about to
// read them; the open bus is left as it was.
bool catalogue_hook(Cpu* cpu) {
  Snes* snes = hexforge_get_snes();
  const u8 bus = snes->openBus;
  const u8 op = bus_read8(cpu->pbr, cpu->pc);
  if (op == 0x20 || op == 0x22 || op == 0xFC) {
    const u16 operand = u16(bus_read8(cpu->pbr, u16(cpu->pc + 1)) | bus_read8(cpu->pbr, u16(cpu->pc + 2)) << 8);
    u32 target = 0;
    bool known = true;
    if (op == 0x20) {
      target = u32(cpu->pbr) << 16 | operand;
    } else if (op == 0x22) {
      target = u32(bus_read8(cpu->pbr, u16(cpu->pc + 3))) << 16 | operand;
    } else {
      // The pointer is read from the program bank; only where reading has no side effect.
      const u16 at = u16(operand + cpu->x);
      known = at >= 0x8000 || at < 0x2000;
      if (known) target = u32(cpu->pbr) << 16 | bus_read8(cpu->pbr, at) | bus_read8(cpu->pbr, u16(at + 1)) << 8;
    }
    if (known) {
      Reached& r = s_reached[target];
      (op == 0x22 ? r.jsl : r.jsr)++;
      if (cpu->flagE)
        r.emulation++;
      else
        r.states |= u8(1 << (cpu->flagM << 1 | cpu->flagX));
    }
  }
  snes->openBus = bus;
  return timed_recomp_hook(cpu);
}

// Whether the CPU reads cartridge ROM at this address under the cartridge's mapping (code
// anywhere else changes at run time and cannot be translated from the image).
bool in_rom(u8 type, u32 addr) {
  const u8 bank = u8(addr >> 16);
  const u16 off = u16(addr);
  if (bank == 0x7E || bank == 0x7F) return false;
  switch (type) {
    case CART_HIROM: case CART_EXHIROM: case CART_DSP1_HIROM:
      return (bank & 0x7F) >= 0x40 || off >= 0x8000;
    case CART_LOROM: case CART_DSP1_LOROM: case CART_LOROM_SUPERFX:
      return off >= 0x8000 && !(type == CART_LOROM_SUPERFX && bank >= 0x60 && bank < 0x80);
    default:
      return false;
  }
}

std::string widths_of(u8 states) {
  // A width seen only one way is pinned; seen both ways, both are translated.
  const bool m8 = states & 0b1100, m16 = states & 0b0011, x8 = states & 0b1010, x16 = states & 0b0101;
  std::string w;
  if (m8 != m16) w += m8 ? " m8" : " m16";
  if (x8 != x16) w += x8 ? " x8" : " x16";
  return w;
}

std::string catalogue_text(const Options& o, const Snes* snes, int* entries) {
  char line[200];
  std::string text = "# Routines reached by " + o.rom + " in " + std::to_string(o.frames) + " frames";
  for (const PadChange& p : o.pads) {
    snprintf(line, sizeof line, " --pad=%04X@%ld", p.pad, p.frame);
    text += line;
  }
  text +=
      ", written by vh-probe.\n"
      "# Every JSR/JSL target in cartridge ROM: the entry, \"jsl\" when it is entered by JSL, and\n"
      "# the entry widths the program used. Ascending address order is registration order.\n";
  std::string left;
  *entries = 0;
  for (const auto& [addr, r] : s_reached) {
    const u32 calls = r.jsr + r.jsl;
    const char* why = nullptr;
    if (!in_rom(snes->cart->type, addr))
      why = "not in cartridge ROM";
    else if (r.jsr && r.jsl)
      why = "reached by both JSR and JSL";
    else if (!r.states)
      why = "only entered in emulation mode";
    if (why) {
      snprintf(line, sizeof line, "# left out $%02X:%04X (%u JSR, %u JSL): %s\n", addr >> 16, addr & 0xFFFF, r.jsr, r.jsl,
               why);
      left += line;
      continue;
    }
    std::string words = (r.jsl ? " jsl" : "") + widths_of(r.states);
    snprintf(line, sizeof line, "$%02X:%04X%-12s # %u call%s%s\n", addr >> 16, addr & 0xFFFF, words.c_str(), calls,
             calls == 1 ? "" : "s", r.emulation ? ", some in emulation mode" : "");
    text += line;
    (*entries)++;
  }
  return text + left;
}

// --- validation ------------------------------------------------------------------------

// Every listed routine must be one of this build's and registered for this image; its
// kind comes from the catalogue.
bool add_validations(const Options& o, std::string& error) {
  int count = 0;
  const GenInfo* info = vh_recomp_catalogue(&count);
  std::vector<u32> want = o.validateList;
  if (want.empty())
    for (int i = 0; i < count; i++) want.push_back(info[i].addr);
  if (want.empty()) {
    error = "this build has no native routines to validate";
    return false;
  }
  for (u32 addr : want) {
    const GenInfo* g = nullptr;
    for (int i = 0; i < count && !g; i++)
      if (info[i].addr == addr) g = &info[i];
    char buf[160];
    if (!g) {
      snprintf(buf, sizeof buf, "$%06X is not a routine of this build's catalogue", addr);
      error = buf;
      return false;
    }
    if (func_table_lookup(addr) != g->fn) {
      snprintf(buf, sizeof buf, "$%06X is not registered for this image (its ROM bytes differ from the translated ones)",
               addr);
      error = buf;
      return false;
    }
    recomp_timed_add_validate(addr, g->isLong);
  }
  return true;
}

// --- the picture ---------------------------------------------------------------------

// Through the atomic writer, like every file the program writes: an existing picture is
// replaced whole or left as it was.
bool write_png(const std::string& path, const std::vector<u32>& frame) {
  std::vector<u8> png;
  if (!tool_encode_png(&png, frame.data(), kGameFrameWidth, kGameFrameHeight, false)) return false;
  return vh_atomic_write_file(path.c_str(), png.data(), png.size()) == VhWriteStatus::written;
}

// Pixels whose three components agree in their top five bits; -1 when the reference
// cannot be read or is not 256 x 224. The file comes through the bounded reader (a FIFO is
// not waited on) and its size is checked before the picture is decoded.
long matching_pixels(const std::string& path, const std::vector<u32>& frame) {
  static constexpr size_t kMaxReferenceBytes = 4 * 1024 * 1024;
  std::vector<u8> file;
  if (vh_read_file(path.c_str(), kMaxReferenceBytes, &file) != VhReadStatus::ok) return -1;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) return -1;
  if (img.width != u32(kGameFrameWidth) || img.height != u32(kGameFrameHeight)) {
    png_image_free(&img);
    return -1;
  }
  img.format = PNG_FORMAT_RGB;
  std::vector<u8> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return -1;
  // Reference pictures were taken with two different expansions of 5-bit colours (30 is
  // $F7 in some and $F8 in others): one 5-bit step of slack per component.
  auto close = [](u8 a, u8 b) { return std::abs((a >> 3) - (b >> 3)) <= 1; };
  long same = 0;
  for (size_t i = 0; i < frame.size(); i++) {
    const u32 p = frame[i];
    same += close(u8(p >> 16), rgb[i * 3]) && close(u8(p >> 8), rgb[i * 3 + 1]) && close(u8(p), rgb[i * 3 + 2]);
  }
  return same;
}

// Prints the "VALIDATE" lines and one summary line; false when a routine differed.
// The lines are taken back from the runtime's report so that the summary counts exactly
// what was printed.
bool validate_report() {
  fflush(stderr);
  FILE* tmp = tmpfile();
  const int saved = tmp ? dup(2) : -1;
  if (saved < 0) {
    recomp_timed_validate_report();
    return true;
  }
  dup2(fileno(tmp), 2);
  recomp_timed_validate_report();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  rewind(tmp);
  int routines = 0, clean = 0, differed = 0, never = 0;
  char line[1024];
  while (fgets(line, sizeof line, tmp)) {
    fputs(line, stderr);
    unsigned addr, calls, mem, reg, mx, skipped;
    if (sscanf(line, "VALIDATE %6x calls=%u mem_fail=%u reg_fail=%u mx_fail=%u skipped=%u", &addr, &calls, &mem, &reg,
               &mx, &skipped) != 6)
      continue;
    routines++;
    if (mem + reg + mx > 0)
      differed++;
    else if (calls == 0)
      never++;
    else
      clean++;
  }
  fclose(tmp);
  fprintf(stderr, "vh-probe: validated %d routines: %d without a difference, %d with differences, %d never compared\n",
          routines, clean, differed, never);
  return differed == 0;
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
  hexforge_set_snes(snes);  // checks the routines against this image
  recomp_timed_recomp_enable();
  if (o.validate && !add_validations(o, error)) {
    fprintf(stderr, "vh-probe: %s\n", error.c_str());
    recomp_timed_recomp_disable();
    snes_free(snes);
    return 1;
  }

  int status = 0;
  if (o.lockstep) {
    std::vector<long> frames;
    std::vector<u16> pads;
    for (const PadChange& p : o.pads) {
      frames.push_back(p.frame);
      pads.push_back(p.pad);
    }
    status = lockstep_run(snes, o.frames, o.lockstepMode, frames.data(), pads.data(), int(pads.size()));
  } else {
    if (!o.catalogueOut.empty()) g_cpuRecompHook = catalogue_hook;
    for (long f = 0; f < o.frames; f++) {
      const u16 pad = pad_at(o.pads, f);
      for (int b = 0; b < 12; b++) snes_setButtonState(snes, 1, b, (pad >> (15 - b)) & 1);
      snes_runFrame(snes);
    }
  }

  if (o.profile) recomp_timed_profile_dump(o.profileLines);
  if (o.validate && !validate_report()) status = 1;
  recomp_timed_recomp_disable();
  if (!o.png.empty() || !o.reference.empty()) {
    std::vector<u32> frame(size_t(kGameFrameWidth) * kGameFrameHeight);
    vh_snes_take_picture(snes, frame.data());
    if (!o.png.empty() && !write_png(o.png, frame)) {
      fprintf(stderr, "vh-probe: cannot write %s\n", o.png.c_str());
      status = 1;
    }
    if (!o.reference.empty()) {
      const long same = matching_pixels(o.reference, frame);
      if (same < 0) {
        fprintf(stderr, "vh-probe: cannot read %s as a 256 x 224 picture\n", o.reference.c_str());
        status = 1;
      } else {
        fprintf(stderr, "vh-probe: picture matches %ld of %zu pixels of %s\n", same, frame.size(), o.reference.c_str());
      }
    }
  }
  if (!o.catalogueOut.empty()) {
    int entries = 0;
    std::string text = catalogue_text(o, snes, &entries);
    char reason[128] = "";
    if (vh_atomic_write_file(o.catalogueOut.c_str(), text.data(), text.size(), reason, sizeof reason) !=
        VhWriteStatus::written) {
      fprintf(stderr, "vh-probe: cannot write %s: %s\n", o.catalogueOut.c_str(), reason);
      status = 1;
    } else {
      fprintf(stderr, "vh-probe: %d routines reached, written to %s\n", entries, o.catalogueOut.c_str());
    }
  }
  hexforge_set_snes(nullptr);
  snes_free(snes);
  return status;
}
