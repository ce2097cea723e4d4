// vh-capture: runs a cartridge image headless for a number of frames and writes the last
// frame's picture as a PNG and, optionally, every frame's sound as a WAV file.
//
//   vh-capture ROM --frames=N --png=OUT.png [--wav=OUT.wav] [--pad=HEX@FRAME ...] [--no-native]
//
// The native routines this build has for the image run as in the shell; --no-native runs
// the ROM code throughout.
//
// --pad holds the pad word HEX (bit n = button n of the standard controller: 0 B, 1 Y,
// 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right, 8 A, 9 X, 10 L, 11 R) on player 1 from
// frame FRAME (0 = the first frame run) until a later --pad takes over.
// Exit status 0 on success; 1 with a one-line reason on standard error otherwise.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "port/atomic_file.h"
#include "port/frame.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/recomp_interp.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "tools/tool_support.h"

namespace {

constexpr int kMaxFrames = 1000000;
constexpr int kSamplesPerFrame = 534;           // stereo sample frames per NTSC video frame
constexpr int kSampleRate = 32040;
constexpr int kButtons = 12;

struct PadChange {
  int frame;
  u16 buttons;
};

struct Options {
  std::string rom;
  std::string png;
  std::string wav;
  int frames = 0;
  std::vector<PadChange> pads;
  bool native = true;
};

bool starts_with(const char* arg, const char* prefix, const char** rest) {
  size_t n = strlen(prefix);
  if (strncmp(arg, prefix, n) != 0) return false;
  *rest = arg + n;
  return true;
}

// trailing characters, overflow beyond `max`).
bool parse_args(int argc, char** argv, Options& o, std::string& error) {
  bool have_frames = false;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    const char* rest = nullptr;
    if (starts_with(arg, "--frames=", &rest)) {
      long v = 0;
      if (!tool_parse_number(rest, 10, kMaxFrames, &v) || v < 1) {
        error = std::string("bad --frames value '") + rest + "' (1 to 1000000)";
        return false;
      }
      o.frames = int(v);
      have_frames = true;
    } else if (starts_with(arg, "--png=", &rest)) {
      o.png = rest;
    } else if (starts_with(arg, "--wav=", &rest)) {
      o.wav = rest;
    } else if (starts_with(arg, "--pad=", &rest)) {
      std::string value = rest;
      size_t at = value.find('@');
      long word = 0, frame = 0;
      if (at == std::string::npos || !tool_parse_number(value.substr(0, at), 16, 0xFFF, &word) ||
          !tool_parse_number(value.substr(at + 1), 10, kMaxFrames, &frame)) {
        error = "bad --pad value '" + value + "' (HEX@FRAME, HEX at most FFF)";
        return false;
      }
      o.pads.push_back({int(frame), u16(word)});
    } else if (strcmp(arg, "--no-native") == 0) {
      o.native = false;
    } else if (arg[0] == '-') {
      error = std::string("unknown option '") + arg + "'";
      return false;
    } else if (o.rom.empty()) {
      o.rom = arg;
    } else {
      error = std::string("more than one ROM given ('") + o.rom + "', '" + arg + "')";
      return false;
    }
  }
  if (o.rom.empty() || !have_frames || o.png.empty()) {
    error = "usage: vh-capture ROM --frames=N --png=OUT.png [--wav=OUT.wav] [--pad=HEX@FRAME ...] [--no-native]";
    return false;
  }
  // Later changes at the same frame win: a stable sort keeps the command-line order.
  std::stable_sort(o.pads.begin(), o.pads.end(),
                   [](const PadChange& a, const PadChange& b) { return a.frame < b.frame; });
  return true;
}

// Both files are built in memory and handed to the atomic writer: an existing PNG or WAV is
// replaced whole or left as it was, never truncated in place (a full disk used to leave a
// partial file where the old one stood).
// A picture replaces a PNG and a sound a WAV (or an empty file), never the cartridge given
// by mistake as the output, nor anything else, nor a file reached through a link.
bool is_png(const unsigned char* bytes, size_t count, unsigned long long, const void*) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return count >= 8 && memcmp(bytes, kSignature, 8) == 0;
}
bool is_wav(const unsigned char* bytes, size_t count, unsigned long long, const void*) {
  return count >= 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WAVE", 4) == 0;
}
constexpr VhWriteRule kPngRule = {"a PNG picture", 8, is_png, nullptr, false};
constexpr VhWriteRule kWavRule = {"a WAV sound", 12, is_wav, nullptr, false};

// Writes `data` to `path` through the atomic writer; false with the reason in `error`.
bool write_whole(const std::string& path, const std::vector<u8>& data, const VhWriteRule& rule,
                 std::string* error) {
  char reason[160] = "";
  if (vh_atomic_write_file(path.c_str(), data.data(), data.size(), reason, sizeof(reason), &rule) ==
      VhWriteStatus::written) {
    return true;
  }
  *error = reason;
  return false;
}

bool write_png(const std::string& path, const std::vector<u32>& pixels, int width, int height,
               std::string* error) {
  std::vector<u8> file;
  if (!tool_encode_png(&file, pixels.data(), width, height, false)) {
    *error = "cannot encode the picture";
    return false;
  }
  return write_whole(path, file, kPngRule, error);
}

void put_le(std::vector<u8>& out, u32 value, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(u8(value >> (8 * i)));
}

// 16-bit stereo PCM WAV at the console's output rate, gathered frame by frame; the header's
// sizes are filled in when it is written.
class WavWriter {
 public:
  void append(const std::vector<i16>& samples) {
    for (i16 s : samples) put_le(data_, u16(s), 2);
  }
  bool write(const std::string& path, std::string* error) const {
    std::vector<u8> file;
    const u32 data_bytes = u32(data_.size());  // at most 1,000,000 frames of 2,136 bytes: fits
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    put_le(file, 36 + data_bytes, 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(file, 16, 4);                  // fmt chunk size
    put_le(file, 1, 2);                   // PCM
    put_le(file, 2, 2);                   // channels
    put_le(file, kSampleRate, 4);
    put_le(file, kSampleRate * 4, 4);     // bytes per second
    put_le(file, 4, 2);                   // bytes per sample frame
    put_le(file, 16, 2);                  // bits per sample
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put_le(file, data_bytes, 4);
    file.insert(file.end(), data_.begin(), data_.end());
    return write_whole(path, file, kWavRule, error);
  }

 private:
  std::vector<u8> data_;
};

struct SnesDeleter {
  void operator()(Snes* s) const { snes_free(s); }
};

int fail(const std::string& reason) {
  fprintf(stderr, "vh-capture: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parse_args(argc, argv, o, error)) return fail(error);

  std::vector<u8> rom;
  if (!tool_read_rom(o.rom, rom, error)) return fail(error);

  std::unique_ptr<Snes, SnesDeleter> snes(snes_init());
  if (!snes) return fail("out of memory");
  if (!snes_loadRom(snes.get(), rom.data(), int(rom.size())))
    return fail("cannot load ROM '" + o.rom + "'");
  snes_reset(snes.get(), true);
  // The native routines, as the shell runs them: registered, made current (which checks
  // them against this image) and hooked; taken down before the machine goes.
  func_table_init();
  if (o.native) gen_register_all();
  hexforge_set_snes(snes.get());
  recomp_timed_recomp_enable();
  struct Unhook {
    ~Unhook() {
      recomp_timed_recomp_disable();
      hexforge_set_snes(nullptr);
    }
  } unhook;

  WavWriter wav;

  std::vector<i16> block(kSamplesPerFrame * 2);
  size_t next_pad = 0;
  for (int frame = 0; frame < o.frames; frame++) {
    while (next_pad < o.pads.size() && o.pads[next_pad].frame <= frame) {
      for (int b = 0; b < kButtons; b++)
        snes_setButtonState(snes.get(), 1, b, (o.pads[next_pad].buttons >> b) & 1);
      next_pad++;
    }
    snes_runFrame(snes.get());
    // The sound block is taken every frame, as the shell does, even without a WAV wanted.
    snes_setSamples(snes.get(), block.data(), kSamplesPerFrame);
    if (!o.wav.empty()) wav.append(block);
  }
  std::string why;
  if (!o.wav.empty() && !wav.write(o.wav, &why)) return fail("cannot write WAV '" + o.wav + "': " + why);

  std::vector<u32> picture(size_t(kGameFrameWidth) * kGameFrameHeight);
  vh_snes_take_picture(snes.get(), picture.data());
  if (!write_png(o.png, picture, kGameFrameWidth, kGameFrameHeight, &why))
    return fail("cannot write PNG '" + o.png + "': " + why);
  printf("vh-capture: %d frames, picture %s%s%s\n", o.frames, o.png.c_str(),
         o.wav.empty() ? "" : ", sound ", o.wav.c_str());
  if (o.native)
    printf("vh-capture: native routines entered %d times\n", recomp_timed_intercept_hits());
  else
    printf("vh-capture: native routines off\n");
  return 0;
}
