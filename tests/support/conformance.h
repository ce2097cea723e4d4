// Runs a cartridge image headless and compares its picture with a reference screenshot.
#pragma once
#include <string>
#include <vector>

#include "support/png_io.h"

// Path of a file under the shared conformance folder, or "" when that folder is absent.
std::string conformance_path(const std::string& relative);

// Every *.sfc below a folder of the conformance data, sorted; empty when absent.
std::vector<std::string> conformance_roms(const std::string& relative_dir);

// Loads the image (hard reset as the shell does), runs `frames` frames and takes the
// 256 x 224 picture. False (with `error` set) when the file cannot be read or loaded.
bool run_rom_picture(const std::string& rom_path, int frames, Image& picture, std::string& error);

struct PictureDiff {
  int matching = 0;             // pixels equal at 5 bits per component
  int total = 0;
  std::vector<int> bad_rows;    // rows (0-223) holding at least one differing pixel
  double share() const { return total ? double(matching) / total : 0.0; }
};

// Compares at 5 bits per component (value >> 3), as the console's colours are 15-bit.
PictureDiff compare_pictures(const Image& produced, const Image& reference);

// Runs the image next to its reference PNG (same name, .png) and returns the difference;
// on a mismatch the produced picture is written to <build>/conformance-out/<name>.png.
// False with `error` when the image or reference cannot be used.
bool check_rom_against_reference(const std::string& rom_path, int frames, PictureDiff& diff,
                                 std::string& error);

// Runs every image below a folder of the conformance data for `frames` frames and expects
// each picture to match its reference on every pixel; skips the test when the folder is
// absent.
void expect_group_matches_references(const std::string& relative_dir, int frames);
