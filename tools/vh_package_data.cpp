// vh-package-data: writes the files the desktop install ships that come from the program
// itself, so they cannot drift from it: the icon at every installed size and the man page,
// whose key table is the one F1 and --help show.
//
//   vh-package-data --icons=DIR --man=FILE --version=TEXT --ico=FILE
//
// The icons go to DIR/<size>x<size>/apps/varnhold.png; --ico writes the same sizes into one
// Windows icon file (the program's resource), each image stored as PNG.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "port/atomic_file.h"
#include "port/config.h"
#include "port/icon.h"
#include "port/overlay.h"
#include "tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

// Matches an option by its prefix and hands back what follows it. `rest` is written only on a
// match, and may be empty: "--ico=" matches and leaves "", which main treats the same as the
// option not being given.
bool starts_with(const char* arg, const char* prefix, std::string* rest) {
  const size_t n = strlen(prefix);
  if (strncmp(arg, prefix, n) != 0) return false;
  *rest = arg + n;
  return true;
}

// Text set literally in troff: backslashes doubled, a leading dot or quote guarded.
std::string troff_literal(const std::string& text) {
  std::string out;
  // The start of the text counts as the start of a line, so a dot in first place is guarded too.
  bool line_start = true;
  for (char c : text) {
    // troff reads a line that begins with a dot or an apostrophe as a request and would drop it
    // from the page. The zero-width \& in front prevents that: ".ini" at a line start becomes
    // "\&.ini". The character itself is still added below.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    line_start = c == '\n';
  }
  return out;
}

// Captures the overlay's help text in memory by giving its printer a stream instead of a terminal.
// The configuration holds the defaults, not a user's settings file, so the page lists the bindings
// as shipped. An empty string comes back when the stream cannot be opened.
std::string key_table() {
  VhConfig config;
  vh_config_init_defaults(&config);
  char* text = nullptr;
  size_t length = 0;
  FILE* memory = open_memstream(&text, &length);
  if (!memory) return std::string();
  vh_overlay_print_help(&config, memory);
  // Closing comes before reading: open_memstream brings the pointer and the length up to date only
  // on a flush or a close. The buffer then belongs to the caller, hence the free after the copy.
  fclose(memory);
  std::string table(text, length);
  free(text);
  return table;
}

// Fills one large troff template with the version and the key table, and returns false when the
// file cannot be opened or closed properly.
bool write_man(const std::string& path, const std::string& version) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  // The adjacent literals form a single printf format, so a percent sign added to the prose must
  // be written as %%. The prose is already troff with its own escapes; only the key table goes
  // through troff_literal. The table is set unfilled in a constant-width font to keep its columns,
  // and must end with a newline so that the .ft request after it starts a line.
  fprintf(f,
          ".TH VARNHOLD 6 \"\" \"varnhold %s\" \"Games\"\n"
          ".SH NAME\n"
          "varnhold \\- play Varnhold: Thornmere from its cartridge image\n"
          ".SH SYNOPSIS\n"
          ".B varnhold\n"
          "[\\fIoptions\\fR] [\\fIrom\\fR]\n"
          ".SH DESCRIPTION\n"
          "Plays the strategy role\\-playing game Varnhold: Thornmere on the desktop from the\n"
          "player's own cartridge image, on an emulated console with many of the game's\n"
          "routines running as native code. The image is the player's own; none comes with the\n"
          "program. Without it the launcher shows the path it looked for; launching then opens\n"
          "a file browser, and a file dropped on the window is taken as well. The choice is\n"
          "remembered in the settings file.\n"
          ".SH OPTIONS\n"
          ".TP\n.BI \\-\\-rom= path\nThe cartridge image (the same as a bare \\fIpath\\fR).\n"
          ".TP\n.BI \\-\\-frames= n\nStop after \\fIn\\fR emulated frames.\n"
          ".TP\n.B \\-\\-headless\nRun without a window (180 frames unless \\fB\\-\\-frames=\\fR "
          "says otherwise) and print a pass line.\n"
          ".TP\n.B \\-\\-sram\nWith \\fB\\-\\-headless\\fR: also read and write the battery save.\n"
          ".TP\n.BI \\-\\-load\\-state= file\nLoad a save state before the first frame.\n"
          ".TP\n.BI \\-\\-save\\-state= file\nSave the state after the last frame.\n"
          ".TP\n.BI \\-\\-record= file\nRecord every frame's input.\n"
          ".TP\n.BI \\-\\-replay= file\nPlay a recording back.\n"
          ".TP\n.B \\-\\-verify\\fR[=\\fIn\\fR]\nRun the native routines in lockstep with an "
          "interpreting machine and report the first difference.\n"
          ".TP\n.B \\-\\-help\nShow the options, where each file lives, and the controls.\n"
          ".TP\n.B \\-\\-version\nShow the version.\n"
          ".SH FILES\n"
          ".TP\n.I $XDG_CONFIG_HOME/varnhold/varnhold.ini\nThe settings, keys and gamepad "
          "bindings (\\fI~/.config/varnhold/\\fR when the variable is unset), beside an optional "
          "\\fIgamecontrollerdb.txt\\fR.\n"
          ".TP\n.I $XDG_DATA_HOME/varnhold/\nNew battery saves \\fI<rom name>.srm\\fR and save "
          "slots \\fI<rom name>.ss0\\fR to \\fI.ss9\\fR (\\fI~/.local/share/varnhold/\\fR when the "
          "variable is unset). Saves that already lie beside a cartridge image stay there.\n"
          ".TP\n.I ./varnhold.ini\nA settings file in the working folder, else one beside the "
          "program, is used where it is; new saves then go beside the cartridge image. One "
          "beside the program with \\fBportable = true\\fR in its \\fB[paths]\\fR section also "
          "keeps the boot pipeline beside the program.\n"
          ".TP\n.I /usr/share/varnhold/\nThe boot pipeline \\fItools/boot_pipeline.py\\fR and its "
          "manifests \\fIdata/vanilla/\\fR. It is never taken from the working folder.\n"
          ".SH ENVIRONMENT\n"
          ".TP\n.B VH_TOOLS_DIR\nAnother folder holding \\fIboot_pipeline.py\\fR.\n"
          ".TP\n.B VH_PACE_REPORT\nPrint at exit the pace kept over the last stretch of play.\n"
          ".SH CONTROLS\n"
          "As shipped; the \\fB[keys]\\fR and \\fB[pad]\\fR sections of the settings file change "
          "them, and F1 in the game shows the bindings in force.\n"
          ".PP\n.nf\n.ft CR\n%s.ft R\n.fi\n",
          version.c_str(), troff_literal(key_table()).c_str());
  // Closing flushes what is still buffered, so a disk that fills up at that point is reported as a
  // failure here.
  return fclose(f) == 0;
}

// An .ico file: its directory of images, then each image as PNG data (which Windows reads
// for every size since Vista). Sizes of 256 are written as 0 in the one-byte fields.
bool write_ico(const std::string& path) {
  // All images are encoded before any output is built, because the directory at the front needs
  // each one's byte count. A failure here returns before the target file is touched.
  std::vector<std::vector<u8>> images;
  for (int size : kVhIconSizes) {
    std::vector<u32> pixels(static_cast<size_t>(size) * size);
    std::vector<u8> png;
    if (!vh_icon_draw(size, pixels.data()) || !tool_encode_png(&png, pixels.data(), size, size, true)) return false;
    images.push_back(png);
  }
  std::vector<u8> out;
  // Writes the low byte first, as the format wants: 0x0102 goes out as 02 01.
  auto put16 = [&out](unsigned v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
  };
  auto put32 = [&](unsigned v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(0);  // reserved
  put16(1);  // an icon (2 would be a cursor)
  put16(static_cast<unsigned>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image; with three images
  // the first lies at 6 + 48 = 54.
  unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
  for (size_t i = 0; i < images.size(); i++) {
    // Entry i describes images[i] because the first loop pushed them in the order of kVhIconSizes.
    const int size = kVhIconSizes[i];
    out.push_back(static_cast<u8>(size >= 256 ? 0 : size));
    out.push_back(static_cast<u8>(size >= 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(1);   // planes
    put16(32);  // bits per pixel
    put32(static_cast<unsigned>(images[i].size()));
    put32(offset);
    // The next image follows directly: if the first starts at 54 and takes 1000 bytes, the second
    // starts at 1054.
    offset += static_cast<unsigned>(images[i].size());
  }
  // The data must go out in directory order and without padding, or the offsets written above
  // would point into the wrong image.
  for (const std::vector<u8>& png : images) out.insert(out.end(), png.begin(), png.end());
  return vh_atomic_write_file(path.c_str(), out.data(), out.size()) == VhWriteStatus::written;
}

}  // namespace

// Reads all options first, then writes the PNG tree, the icon file and the man page in that order,
// skipping each whose path is empty. The first failure ends the run with status 1 and leaves the
// files already written in place. A repeated option takes its last value.
int main(int argc, char** argv) {
  std::string icons, man, version, ico;
  for (int i = 1; i < argc; i++) {
    std::string rest;
    if (starts_with(argv[i], "--icons=", &rest)) icons = rest;
    else if (starts_with(argv[i], "--man=", &rest)) man = rest;
    else if (starts_with(argv[i], "--version=", &rest)) version = rest;
    else if (starts_with(argv[i], "--ico=", &rest)) ico = rest;
    else {
      // An unknown argument ends the run with status 2 before anything is written.
      fprintf(stderr, "usage: vh-package-data --icons=DIR --man=FILE --version=TEXT --ico=FILE\n");
      return 2;
    }
  }
  if (!icons.empty()) {
    for (int size : kVhIconSizes) {
      std::vector<u32> pixels(static_cast<size_t>(size) * size);
      const fs::path dir = fs::path(icons) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
      std::error_code ec;
      // The error code form does not throw on a filesystem error, and the result is not examined
      // here: a missing directory shows up as a failed PNG write just below.
      fs::create_directories(dir, ec);
      // The drawing comes first, so a picture that could not be drawn is not written.
      if (!vh_icon_draw(size, pixels.data()) ||
          !tool_write_png_rgba((dir / "varnhold.png").string(), pixels.data(), size, size)) {
        fprintf(stderr, "vh-package-data: cannot write %s\n", (dir / "varnhold.png").c_str());
        return 1;
      }
    }
  }
  if (!ico.empty() && !write_ico(ico)) {
    fprintf(stderr, "vh-package-data: cannot write %s\n", ico.c_str());
    return 1;
  }
  // The version is used only here, so it matters only together with --man.
  if (!man.empty() && !write_man(man, version)) {
    fprintf(stderr, "vh-package-data: cannot write %s\n", man.c_str());
    return 1;
  }
  return 0;
}
