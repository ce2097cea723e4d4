#include "port/sram.h"
#include "port/platform.h"

#include "port/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

static void release(VhSram* sram) {
  free(sram->saved);
  free(sram->scratch);
  sram->saved = nullptr;
  sram->scratch = nullptr;
  sram->size = 0;
}

void vh_sram_attach(VhSram* sram, Snes* machine, const char* rom_path) {
  *sram = VhSram{};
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

  FILE* file = vh_platform_fopen(sram->path, "rb");
  if (!file) {
    // No save yet: the file appears once the game writes its battery RAM.
    if (errno != ENOENT) {
      fprintf(stderr, "[SRAM] Cannot read %s; it is left untouched\n", sram->path);
      sram->blocked = true;
    }
    snes_saveBattery(machine, sram->saved);
    return;
  }
  long file_size = -1;
  if (fseek(file, 0, SEEK_END) == 0) file_size = ftell(file);
  bool read_ok = false;
  if (file_size == size && fseek(file, 0, SEEK_SET) == 0) {
    read_ok = fread(sram->scratch, 1, static_cast<size_t>(size), file) ==
              static_cast<size_t>(size);
  }
  fclose(file);
  if (file_size != size) {
    fprintf(stderr, "[SRAM] %s has %ld bytes, the cartridge keeps %d; it is left untouched\n",
            sram->path, file_size, size);
    sram->blocked = true;
  } else if (!read_ok) {
    fprintf(stderr, "[SRAM] Cannot read %s; it is left untouched\n", sram->path);
    sram->blocked = true;
  } else {
    snes_loadBattery(machine, sram->scratch, size);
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
    // A save the player made read-only stays as it is for the rest of this machine's life.
    if (status == VhWriteStatus::read_only) sram->blocked = true;
    return false;
  }
  memcpy(sram->saved, sram->scratch, static_cast<size_t>(sram->size));
  return true;
}

void vh_sram_frame(VhSram* sram, Snes* machine) {
  if (++sram->frames_since_check < kVhSramSaveInterval) return;
  sram->frames_since_check = 0;
  vh_sram_flush(sram, machine);
}

void vh_sram_detach(VhSram* sram, Snes* machine) {
  vh_sram_flush(sram, machine);
  release(sram);
  *sram = VhSram{};
}
