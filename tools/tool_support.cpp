/*
 * Checks numeric arguments, loads cartridge images and turns 32-bit pixels into PNG data. Failures
 * come back as false, and only the ROM reader adds a reason. The encoder has libpng append its
 * output to a byte vector through a callback, so the file writer can hand over one finished
 * buffer.
 */
#include "tools/tool_support.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "port/atomic_file.h"

namespace {
constexpr size_t kMaxRomBytes = 2 * 1024 * 1024;
}  // namespace

bool tool_parse_number(const std::string& text, int base, long max, long* out) {
  // Nine decimal digits reach 999999999, which still fits a 32-bit long.
  if (text.empty() || text.size() > 9) return false;
  // Checking each character first keeps out what strtol would accept, such as leading blanks, a
  // sign or, in base 16, a 0x prefix.
  for (char c : text) {
    bool ok = base == 16 ? isxdigit(static_cast<unsigned char>(c)) != 0
                         : isdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return false;
  }
  long v = strtol(text.c_str(), nullptr, base);
  if (v > max) return false;
  *out = v;
  return true;
}

bool tool_read_rom(const std::string& path, std::vector<u8>& data, std::string& error) {
  // The program's own reader: a FIFO is refused rather than waited on, and nothing larger
  // than the shell's ROM buffer (a link to /dev/zero, a sparse giant) is ever read.
  char reason[160];
  data.clear();
  const VhReadStatus status = vh_read_file(path.c_str(), kMaxRomBytes, &data, reason, sizeof reason);
  if (status != VhReadStatus::ok) {
    error = "cannot open ROM '" + path + "': " + reason;
    return false;
  }
  if (data.empty()) {
    error = "ROM '" + path + "' must be 1 byte to 2 MiB, is empty";
    return false;
  }
  return true;
}

static void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<u8>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Given a null flush function, libpng falls back to its stdio flush, which would treat the vector
// as a FILE.
static void png_flush_nothing(png_structp) {}

bool tool_encode_png(std::vector<u8>* out, const u32* pixels, int width, int height, bool alpha) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  const int channels = alpha ? 4 : 3;
  // Constructed before setjmp, so a jump back from a libpng error does not skip its destructor.
  std::vector<u8> row(static_cast<size_t>(width) * channels);
  // A libpng error in the calls below resumes here with a nonzero value; `out` may then hold part
  // of a PNG.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, png_append, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const u32 p = pixels[static_cast<size_t>(y) * width + x];
      u8* dot = &row[static_cast<size_t>(x) * channels];
      // Pixel 0x80FF4020 becomes FF 40 20, then 80 when alpha is kept.
      dot[0] = static_cast<u8>(p >> 16);
      dot[1] = static_cast<u8>(p >> 8);
      dot[2] = static_cast<u8>(p);
      if (alpha) dot[3] = static_cast<u8>(p >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool tool_write_png_rgba(const std::string& path, const u32* pixels, int width, int height) {
  std::vector<u8> file;
  // A failed encode stops at the &&, so the target path is left alone.
  return tool_encode_png(&file, pixels, width, height, true) &&
         vh_atomic_write_file(path.c_str(), file.data(), file.size()) == VhWriteStatus::written;
}
