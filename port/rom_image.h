// The cartridge image as the player hands it over: read without waiting on anything that is
// not a regular file, never more than a cartridge can hold, and checked by the loader's own
// rules (size, internal header, mapping) before anything runs. The launcher, the file
// browser's pick, a dropped file and the headless road all ask here, so each refuses the
// same files and says the same reason.
#pragma once
#include <cstddef>
#include <vector>

#include "snes/types.h"

constexpr size_t kVhRomCapacity = 2097152;   // the largest image the game's banks take
constexpr size_t kVhCopierHeader = 512;      // what disk-based copiers put before an image
constexpr size_t kVhRomMinSize = 32768;      // one LoROM bank: the loader's smallest image
constexpr size_t kVhRomPathMax = 511;        // the settings file's rom_path holds this many bytes

enum class VhRomProblem : u8 {
  none,
  no_path,
  path_too_long,
  missing,
  folder,
  not_regular,  // a FIFO, a device, a socket
  no_permission,
  unreadable,
  empty,
  too_small,
  too_large,
};

struct VhRomCheck {
  VhRomProblem problem;
  size_t length;       // bytes of the image, any copier header dropped
  bool copier_header;  // one was dropped
  int mapping;         // CART_* as the loader will map it; CART_NONE when refused
  bool header_found;   // an internal header was recognised (else LoROM is guessed)
  char reason[112];    // why it is refused, for a one-line message; empty when it is not
};

// Reads `path` whole into `image` (copier header dropped) and checks it.
VhRomCheck vh_rom_read(const char* path, std::vector<u8>* image);
// The check of bytes already read: drops a copier header from `image`, then size, header,
// mapping.
VhRomCheck vh_rom_check_image(std::vector<u8>* image);
// The refusal for the window, in capitals and at most 28 characters ("ROM TOO SMALL").
const char* vh_rom_problem_label(VhRomProblem problem);
