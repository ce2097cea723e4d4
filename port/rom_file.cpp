/*
 * Loads a cartridge image into a caller's fixed buffer, dropping a copier header if the file size
 * shows one. `buffer` and `*length` are written only on success.
 */
#include "port/rom_file.h"

#include <cstring>
#include <vector>

#include "port/atomic_file.h"

bool vh_rom_file_load(const char* path, u8* buffer, size_t capacity, size_t* length) {
  std::vector<unsigned char> image;
  if (vh_read_file(path, capacity + kVhCopierHeader, &image) != VhReadStatus::ok) return false;
  const size_t skip = image.size() % 1024 == kVhCopierHeader ? kVhCopierHeader : 0;
  if (image.size() - skip < 1 || image.size() - skip > capacity) return false;
  memcpy(buffer, image.data() + skip, image.size() - skip);
  *length = image.size() - skip;
  return true;
}
