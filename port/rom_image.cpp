/*
 * Decides whether a file or a block of bytes can serve as a cartridge image, and gives the cause
 * when it cannot. vh_rom_read screens the path, reads the file under a size cap and turns read
 * failures into problems, then hands the bytes to vh_rom_check_image, which strips a copier header
 * and tests size and mapping.
 */
#include "port/rom_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "port/atomic_file.h"
#include "port/platform.h"
#include "snes/cart.h"
#include "snes/snes_other.h"

// Everything but the problem and its text stays zeroed, so a refusal reports no copier header even
// if one was dropped.
static VhRomCheck refused(VhRomProblem problem, const char* reason) {
  VhRomCheck c{};
  c.problem = problem;
  snprintf(c.reason, sizeof c.reason, "%s", reason);
  return c;
}

VhRomCheck vh_rom_check_image(std::vector<u8>* image) {
  VhRomCheck c{};
  if (image->empty()) return refused(VhRomProblem::empty, "the file is empty");
  // A copier's header makes the file 512 bytes longer than a whole number of kilobytes.
  if (image->size() % 1024 == kVhCopierHeader) {
    // 1,049,088 bytes become 1,048,576. A file of exactly 512 bytes becomes empty here and is
    // refused as too small, not as empty.
    image->erase(image->begin(), image->begin() + kVhCopierHeader);
    c.copier_header = true;
  }
  char reason[sizeof c.reason];
  if (image->size() < kVhRomMinSize) {
    snprintf(reason, sizeof reason, "ROM too small (%zu byte%s; a cartridge holds at least %zu)",
             image->size(), image->size() == 1 ? "" : "s", kVhRomMinSize);
    return refused(VhRomProblem::too_small, reason);
  }
  if (image->size() > kVhRomCapacity) {
    snprintf(reason, sizeof reason, "ROM too large (%zu bytes; at most %zu)", image->size(),
             kVhRomCapacity);
    return refused(VhRomProblem::too_large, reason);
  }
  c.length = image->size();
  c.mapping = snes_romMapping(image->data(), static_cast<int>(image->size()), &c.header_found);
  // Shares too_small with the size test above; the reason text tells the two apart.
  if (c.mapping == CART_NONE) return refused(VhRomProblem::too_small, "ROM refused by the loader");
  return c;
}

VhRomCheck vh_rom_read(const char* path, std::vector<u8>* image) {
  image->clear();
  if (!path || !*path) return refused(VhRomProblem::no_path, "no file name");
  if (strlen(path) > kVhRomPathMax) {
    return refused(VhRomProblem::path_too_long, "the path is longer than 511 bytes");
  }
  std::error_code ec;
  // The error_code form does not throw. A failed lookup is not a directory, so it falls through
  // and vh_read_file reports the cause.
  const std::filesystem::file_status status = std::filesystem::status(vh_platform_path(path), ec);
  if (status.type() == std::filesystem::file_type::directory) {
    return refused(VhRomProblem::folder, "a folder, not a file");
  }
  char reason[96] = "";
  const VhReadStatus read = vh_read_file(path, kVhRomCapacity + kVhCopierHeader, image, reason, sizeof reason);
  switch (read) {
    case VhReadStatus::ok: break;
    case VhReadStatus::missing: return refused(VhRomProblem::missing, "no such file");
    case VhReadStatus::not_regular:
      return refused(VhRomProblem::not_regular, "not a regular file (a FIFO, a device or a socket)");
    case VhReadStatus::too_large: {
      char text[sizeof VhRomCheck::reason];
      snprintf(text, sizeof text, "ROM %s", reason);
      return refused(VhRomProblem::too_large, text);
    }
    case VhReadStatus::failed: {
#ifndef _WIN32
      // `failed` does not say why the read failed, so access asks again; errno is looked at only
      // after access has reported an error.
      if (access(path, R_OK) != 0 && errno == EACCES) {
        return refused(VhRomProblem::no_permission, "no permission to read it");
      }
#endif
      char text[sizeof VhRomCheck::reason];
      snprintf(text, sizeof text, "%s", reason);
      return refused(VhRomProblem::unreadable, text);
    }
  }
  VhRomCheck c = vh_rom_check_image(image);
  // A refused image is emptied, so a caller cannot go on with bytes that did not pass.
  if (c.problem != VhRomProblem::none) image->clear();
  return c;
}

const char* vh_rom_problem_label(VhRomProblem problem) {
  switch (problem) {
    case VhRomProblem::none: return "READY";
    case VhRomProblem::no_path: return "NO CARTRIDGE CHOSEN";
    case VhRomProblem::path_too_long: return "PATH TOO LONG";
    case VhRomProblem::missing: return "MISSING";
    case VhRomProblem::folder: return "A FOLDER, NOT A FILE";
    case VhRomProblem::not_regular: return "NOT A REGULAR FILE";
    case VhRomProblem::no_permission: return "NO PERMISSION TO READ";
    case VhRomProblem::unreadable: return "CANNOT BE READ";
    case VhRomProblem::empty: return "EMPTY FILE";
    case VhRomProblem::too_small: return "ROM TOO SMALL";
    case VhRomProblem::too_large: return "ROM TOO LARGE";
  }
  return "REFUSED";
}
