/*
 * Builds a whole PNG in memory and hands it to the atomic writer, and picks a free file name from
 * a stem and a time. Pixels become raw scanlines, the scanlines a zlib stream, and the stream the
 * IDAT chunk between IHDR and IEND. Both PNG and zlib want big-endian numbers for lengths, sizes
 * and checksums, hence the shared helper.
 */
#include "port/screenshot.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "port/atomic_file.h"
#include "port/platform.h"
#include "port/save_slots.h"

static void put_be32(std::vector<u8>* out, u32 v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<u8>(v >> shift));
}

// A chunk: length, type, data, and the CRC-32 of type and data.
static void chunk(std::vector<u8>* out, const char type[4], const std::vector<u8>& data) {
  put_be32(out, static_cast<u32>(data.size()));
  // The checksum starts here, after the length field, because PNG leaves the length out of the
  // CRC.
  const size_t at = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  put_be32(out, vh_crc32(out->data() + at, out->size() - at));
}

bool vh_png_write(const char* path, const u32* pixels, int width, int height, char* reason,
                  size_t reason_size) {
  // The raw scanlines: filter type 0 (none), then R, G, B.
  std::vector<u8> raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; y++) {
    raw.push_back(0);
    for (int x = 0; x < width; x++) {
      const u32 p = pixels[y * width + x];
      raw.push_back(static_cast<u8>(p >> 16));
      raw.push_back(static_cast<u8>(p >> 8));
      raw.push_back(static_cast<u8>(p));
    }
  }
  // zlib stream: header (deflate, 32K window, no dictionary, check bits), stored blocks of at
  // most 65,535 bytes (final flag on the last), Adler-32 of the raw data.
  std::vector<u8> z = {0x78, 0x01};
  // A 256 x 224 picture gives 224 * 769 = 172,256 raw bytes, so blocks of 65,535, 65,535 and
  // 41,186. The `at == 0` test still lets one final, empty block out when there are no raw bytes.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<u8>(n));
    z.push_back(static_cast<u8>(n >> 8));
    // Stored blocks carry their length low byte first, then its complement as a check: 65,535 goes
    // out as FF FF 00 00.
    z.push_back(static_cast<u8>(~n));
    z.push_back(static_cast<u8>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
    if (last) break;
  }
  // Reducing at each byte keeps both sums below 65521, so neither can overflow and each fits its
  // 16-bit half.
  u32 a = 1, b = 0;
  for (u8 byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(&z, b << 16 | a);

  std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<u8> header;
  put_be32(&header, static_cast<u32>(width));
  put_be32(&header, static_cast<u32>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
  chunk(&png, "IHDR", header);
  chunk(&png, "IDAT", z);
  chunk(&png, "IEND", {});
  return vh_atomic_write_file(path, png.data(), png.size(), reason, reason_size) == VhWriteStatus::written;
}

std::string vh_screenshot_path(const std::string& stem, long long when) {
  const time_t t = static_cast<time_t>(when);
  tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = stem + "-" + stamp;
  std::string path = base + ".png";
  std::error_code ec;
  // An error from `exists` reads as "not there" and ends the search with the current name.
  for (int n = 2; std::filesystem::exists(vh_platform_path(path), ec) && n < 1000; n++) {
    path = base + "-" + std::to_string(n) + ".png";
  }
  return path;
}
