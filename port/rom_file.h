// The cartridge image as the shell takes it from disk: the whole file through the bounded
// reader, a copier's 512-byte header dropped, 1 byte to the ROM buffer's capacity.
#pragma once
#include <cstddef>

#include "snes/types.h"

// What disk-based copiers put before an image: any file whose size is 512 more than a
// multiple of 1 KiB carries one.
constexpr size_t kVhCopierHeader = 512;

// Reads the image at `path` into `buffer` (`capacity` bytes). The header is dropped before
// the size is checked, so a full-size image that carries one fits. False when the file
// cannot be read (missing, not a regular file, too large, empty); `*length` is then left
// as it was.
bool vh_rom_file_load(const char* path, u8* buffer, size_t capacity, size_t* length);
