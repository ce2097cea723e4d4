// Screenshots: the game's own picture (256 x 224, as the console made it) written as a PNG
// file beside the cartridge's saves, named after the cartridge and the time it was taken.
#pragma once
#include <cstddef>
#include <string>

#include "snes/types.h"

// Writes `width` x `height` pixels of 0xAARRGGBB (alpha ignored) as an RGB PNG. The image
// data is deflate's stored blocks: a picture of a few hundred kilobytes needs no compressor,
// and any PNG reader takes it. False with `reason` set when the file cannot be written.
bool vh_png_write(const char* path, const u32* pixels, int width, int height, char* reason,
                  size_t reason_size);

// "<stem>-YYYYMMDD-HHMMSS.png" for local time `when`; "-2", "-3"... before ".png" while a
// file of that name exists, so two shots in one second both stay.
std::string vh_screenshot_path(const std::string& stem, long long when);
