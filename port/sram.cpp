#include "port/sram.h"
#include "port/platform.h"

#include "port/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snes/snes_other.h"

bool vh_sram_path_for_rom(const char* rom_path, char* out, size_t out_size) {
  if (!rom_path || !out || out_size == 0) return false;
  const size_t length = strlen(rom_path);
  size_t name_start = 0;
  for (size_t i = 0; i < length; i++) {
    if (rom_path[i] == '/' || rom_path[i] == '\\') name_start = i + 1;
  }
  // The extension is the last dot of the file name; a leading dot starts a hidden name.
  size_t stem_end = length;
  for (size_t i = length; i > name_start + 1; i--) {
    if (rom_path[i - 1] == '.') {
      stem_end = i - 1;
      break;
    }
  }
  static constexpr char kExtension[] = ".srm";
  if (stem_end + sizeof(kExtension) > out_size) return false;
  memcpy(out, rom_path, stem_end);
  memcpy(out + stem_end, kExtension, sizeof(kExtension));
  return true;
}

// Takes the lock for this copy; true when another program holds it.
static bool lock_cartridge(VhSram* sram, const char* rom_path) {
  return vh_platform_lock_file(rom_path, &sram->lock) == VhLockResult::held_elsewhere;
}

static void release(VhSram* sram) {
  vh_platform_unlock_file(sram->lock);
  sram->lock = -1;
  free(sram->saved);
  free(sram->scratch);
  sram->saved = nullptr;
  sram->scratch = nullptr;
  sram->size = 0;
}

void vh_sram_attach(VhSram* sram, Snes* machine, const char* rom_path) {
  *sram = VhSram{};
  sram->lock = -1;
  const int size = snes_saveBattery(machine, nullptr);
  if (size <= 0) return;
  if (!vh_sram_path_for_rom(rom_path, sram->path, sizeof(sram->path))) {
    fprintf(stderr, "[SRAM] ROM path too long for a save file; battery RAM is not kept\n");
    return;
  }
  sram->saved = static_cast<u8*>(malloc(static_cast<size_t>(size)));
  sram->scratch = static_cast<u8*>(malloc(static_cast<size_t>(size)));
  if (!sram->saved || !sram->scratch) {
    fprintf(stderr, "[SRAM] Out of memory; battery RAM is not kept\n");
    release(sram);
    return;
  }
  sram->size = size;
  if (lock_cartridge(sram, rom_path)) {
    sram->another_copy = true;
    fprintf(stderr, "[SRAM] %s: another copy of the program keeps %s\n", kVhAnotherCopyText, sram->path);
  }

  // Read one byte past the cartridge's size at most: a longer file is refused whatever it
  // is, and a FIFO or a device in its place never holds the start up.
  std::vector<unsigned char> file;
  char reason[160] = "";
  const VhReadStatus status =
      vh_read_file(sram->path, static_cast<size_t>(size), &file, reason, sizeof(reason));
  if (status == VhReadStatus::missing) {
    // No save yet: the file appears once the game writes its battery RAM.
  } else if (status == VhReadStatus::too_large ||
             (status == VhReadStatus::ok && file.size() != static_cast<size_t>(size))) {
    fprintf(stderr, "[SRAM] %s is not %d bytes, the size the cartridge keeps; it is left untouched\n",
            sram->path, size);
    sram->blocked = true;
  } else if (status != VhReadStatus::ok) {
    fprintf(stderr, "[SRAM] Cannot read %s (%s); it is left untouched\n", sram->path, reason);
    sram->blocked = true;
  } else {
    snes_loadBattery(machine, file.data(), size);
  }
  snes_saveBattery(machine, sram->saved);
}

bool vh_sram_flush(VhSram* sram, Snes* machine) {
  if (sram->size == 0) return true;
  if (sram->blocked) return false;
  snes_saveBattery(machine, sram->scratch);
  if (memcmp(sram->scratch, sram->saved, static_cast<size_t>(sram->size)) == 0) return true;

  char reason[160] = "";
  VhWriteStatus status = vh_atomic_write_file(sram->path, sram->scratch,
                                              static_cast<size_t>(sram->size), reason, sizeof(reason));
  if (status != VhWriteStatus::written) {
    fprintf(stderr, "[SRAM] Cannot write %s: %s\n", sram->path, reason);
    // Kept in memory as it is: the next check writes it again, so a disk that has room again
    // (or a file made writable again) gets the save.
    sram->failed_saves++;
    snprintf(sram->failure, sizeof(sram->failure), "%s", reason);
    return false;
  }
  memcpy(sram->saved, sram->scratch, static_cast<size_t>(sram->size));
  sram->failure[0] = '\0';
  return true;
}

bool vh_sram_frame(VhSram* sram, Snes* machine) {
  if (++sram->frames_since_check < kVhSramSaveInterval) return true;
  sram->frames_since_check = 0;
  return sram->blocked || vh_sram_flush(sram, machine);
}

bool vh_sram_detach(VhSram* sram, Snes* machine) {
  const bool last_ok = sram->blocked || vh_sram_flush(sram, machine);
  const bool ok = last_ok && sram->failed_saves == 0;
  release(sram);
  *sram = VhSram{};
  sram->lock = -1;
  return ok;
}
