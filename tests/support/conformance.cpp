/*
 * Finds cartridge images below the shared conformance folder, runs each on a fresh machine and
 * measures how many pixels of the final picture agree with a stored PNG. Control runs from the
 * group check through the per-image check to the emulation and the pixel comparison. Trouble with
 * a file travels back as false plus an error text, whereas a differing picture is a normal result
 * held in the PictureDiff, so callers must look at both.
 */
#include "support/conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "port/frame.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace fs = std::filesystem;

std::string conformance_path(const std::string& relative) {
  fs::path p = fs::path(VH_SHARED_DIR) / "conformance" / relative;
  return fs::exists(p) ? p.string() : std::string();
}

std::vector<std::string> conformance_roms(const std::string& relative_dir) {
  std::vector<std::string> roms;
  std::string dir = conformance_path(relative_dir);
  // Leaving here matters because the directory iterator below throws on a folder that does not
  // exist.
  if (dir.empty()) return roms;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sfc") roms.push_back(entry.path().string());
  }
  // Directory iteration has no specified order; sorting makes runs and their failure lists
  // repeatable.
  std::sort(roms.begin(), roms.end());
  return roms;
}

bool run_rom_picture(const std::string& rom_path, int frames, Image& picture, std::string& error) {
  std::ifstream in(rom_path, std::ios::binary);
  if (!in) {
    error = "cannot open " + rom_path;
    return false;
  }
  std::vector<u8> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Snes* snes = snes_init();
  if (!snes_loadRom(snes, data.data(), int(data.size()))) {
    snes_free(snes);
    error = "the loader refused " + rom_path;
    return false;
  }
  snes_reset(snes, true);
  for (int i = 0; i < frames; i++) snes_runFrame(snes);
  picture.width = kGameFrameWidth;
  picture.height = kGameFrameHeight;
  // The picture call receives only a pointer, so the buffer must have its full size beforehand.
  picture.pixels.assign(size_t(kGameFrameWidth) * kGameFrameHeight, 0);
  vh_snes_take_picture(snes, picture.pixels.data());
  snes_free(snes);
  return true;
}

PictureDiff compare_pictures(const Image& produced, const Image& reference) {
  PictureDiff diff;
  // Different sizes leave matching at 0 and mark every reference row bad: 256 x 224 against 512 x
  // 448 gives 0 of 229376 and 448 rows.
  if (produced.width != reference.width || produced.height != reference.height) {
    diff.total = reference.width * reference.height;
    for (int y = 0; y < reference.height; y++) diff.bad_rows.push_back(y);
    return diff;
  }
  diff.total = produced.width * produced.height;
  for (int y = 0; y < produced.height; y++) {
    bool row_ok = true;
    for (int x = 0; x < produced.width; x++) {
      // The mask below also ignores the top byte. Components 0x47 and 0x40 count as equal, while
      // 0x47 and 0x48 do not, though they are only one apart.
      u32 a = produced.pixels[size_t(y) * produced.width + x];
      u32 b = reference.pixels[size_t(y) * reference.width + x];
      // Drop the low three bits of each 8-bit component.
      if ((a & 0xF8F8F8) == (b & 0xF8F8F8)) {
        diff.matching++;
      } else {
        row_ok = false;
      }
    }
    if (!row_ok) diff.bad_rows.push_back(y);
  }
  return diff;
}

bool check_rom_against_reference(const std::string& rom_path, int frames, PictureDiff& diff,
                                 std::string& error) {
  fs::path ref_path = fs::path(rom_path).replace_extension(".png");
  Image reference;
  if (!png_read(ref_path.string(), reference)) {
    error = "cannot read reference " + ref_path.string();
    return false;
  }
  Image produced;
  if (!run_rom_picture(rom_path, frames, produced, error)) return false;
  diff = compare_pictures(produced, reference);
  if (diff.matching != diff.total) {
    fs::path out_dir = fs::path(VH_BINARY_DIR) / "conformance-out";
    // With an error code, a failure to create the folder does not throw.
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    png_write((out_dir / fs::path(rom_path).filename().replace_extension(".png")).string(), produced);
  }
  return true;
}

void expect_group_matches_references(const std::string& relative_dir, int frames) {
  const std::vector<std::string> roms = conformance_roms(relative_dir);
  if (roms.empty()) GTEST_SKIP() << "conformance data not found: " << relative_dir;
  for (const std::string& rom : roms) {
    PictureDiff diff;
    std::string error;
    // An unusable image ends the whole group here, while a picture mismatch below lets the
    // remaining images run.
    ASSERT_TRUE(check_rom_against_reference(rom, frames, diff, error)) << error;
    std::string rows;
    for (size_t i = 0; i < diff.bad_rows.size() && i < 8; i++) rows += std::to_string(diff.bad_rows[i]) + " ";
    EXPECT_EQ(diff.matching, diff.total)
        << rom << ": " << diff.share() * 100 << "% of pixels match; first differing rows: " << rows
        << "(picture written to conformance-out/)";
  }
}
