// Argument and file handling shared by the command-line tools.
#pragma once
#include <string>
#include <vector>

#include "snes/types.h"

// Whole-string unsigned number in the given base (10 or 16), at most `max`; false on
// anything else (sign, blanks, trailing characters, more than nine digits).
bool tool_parse_number(const std::string& text, int base, long max, long* out);

// Reads a cartridge image of 1 byte to 2 MiB (the shell's ROM buffer); false with a
// one-line reason otherwise.
bool tool_read_rom(const std::string& path, std::vector<u8>& data, std::string& error);

// Encodes `pixels` (0xAARRGGBB, row after row) as an 8-bit PNG in memory: RGBA with `alpha`,
// else RGB. False on failure.
bool tool_encode_png(std::vector<u8>* out, const u32* pixels, int width, int height, bool alpha);

// Writes `pixels` as an 8-bit RGBA PNG file through the atomic writer (an existing file is
// replaced whole or left as it was); false on failure.
bool tool_write_png_rgba(const std::string& path, const u32* pixels, int width, int height);
