/*
 * Converts between PNG files and packed 32-bit pixels through libpng's simplified API, with a
 * tightly packed RGB buffer as the step between. Both directions report failure by returning
 * false.
 */
#include "support/png_io.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace {
struct FileCloser {
  void operator()(FILE* f) const { if (f) fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
}  // namespace

bool png_read(const std::string& path, Image& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Set between the two read calls, so libpng converts whatever the file holds to three bytes per
  // pixel, and PNG_IMAGE_SIZE is computed for that format.
  img.format = PNG_FORMAT_RGB;
  std::vector<u8> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out.width = int(img.width);
  out.height = int(img.height);
  out.pixels.resize(size_t(out.width) * out.height);
  for (size_t i = 0; i < out.pixels.size(); i++) {
    // Bytes 12 34 56 (hex) become 0xFF123456.
    out.pixels[i] = 0xFF000000u | u32(rgb[i * 3]) << 16 | u32(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
  }
  return true;
}

bool png_write(const std::string& path, const Image& image) {
  std::vector<u8> rgb(image.pixels.size() * 3);
  for (size_t i = 0; i < image.pixels.size(); i++) {
    rgb[i * 3] = u8(image.pixels[i] >> 16);
    rgb[i * 3 + 1] = u8(image.pixels[i] >> 8);
    rgb[i * 3 + 2] = u8(image.pixels[i]);
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(image.width);
  img.height = png_uint_32(image.height);
  img.format = PNG_FORMAT_RGB;
  // Opening truncates an existing file, so a failed write does not keep the old picture.
  File f(fopen(path.c_str(), "wb"));
  if (!f) return false;
  return png_image_write_to_stdio(&img, f.get(), 0, rgb.data(), 0, nullptr) != 0;
}
