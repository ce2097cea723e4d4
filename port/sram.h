// The cartridge's battery RAM as the game's save file: "<rom name>.srm" beside the ROM image,
// read once the cartridge is loaded and written, by a new file renamed over the old one,
// when it changed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "snes/types.h"

struct VhSram {
  char path[1024];    // the .srm file
  int size;           // battery RAM of the loaded cartridge in bytes; 0 = nothing to keep
  u8* saved;          // contents as last read from or written to the file
  u8* scratch;        // the current contents, taken for comparison
  bool blocked;       // the file on disk must not be replaced (it had the wrong size)
  int frames_since_check;
  int failed_saves;     // writes that did not reach the disk; each is retried at the next check
  intptr_t lock = -1;   // the cartridge image, locked while this copy keeps the battery file
  bool another_copy;    // another program held the lock at attach: saves may overwrite its
  char failure[160];    // why the last one failed (empty after a save that worked)
};

// Save every 60 seconds of play (in emulated frames) when the battery RAM changed.
constexpr int kVhSramSaveInterval = 60 * 60;

constexpr const char* kVhAnotherCopyText = "ANOTHER COPY IS RUNNING: SAVES MAY BE OVERWRITTEN";

// "<dir>/<name>.srm" for "<dir>/<name>.<ext>" (or "<dir>/<name>" without extension).
// False when the result does not fit `out_size`.
bool vh_sram_path_for_rom(const char* rom_path, char* out, size_t out_size);

// Sets up `sram` for the machine's cartridge and loads the file into it when it exists.
// A file of the wrong size is left untouched, reported in one line, and is never
// overwritten for this machine. Allocates only here.
// An advisory lock on the cartridge image (which, unlike the battery file, is never replaced
// and exists before the first save) tells two programs keeping the same battery file apart:
// the second one says so in one line and sets `another_copy`; nothing is blocked.
void vh_sram_attach(VhSram* sram, Snes* machine, const char* rom_path);
// Writes the file when the battery RAM differs from what the file holds. True when the file
// is up to date afterwards (also when there is nothing to keep). A write that fails (a full
// disk, a read-only file) is reported in one line, counted, and its reason kept in `failure`;
// the next flush tries again.
bool vh_sram_flush(VhSram* sram, Snes* machine);
// Counts one played frame; flushes once every kVhSramSaveInterval frames. False when that
// flush was due and failed (the moment to tell the player).
bool vh_sram_frame(VhSram* sram, Snes* machine);
// Flushes and releases; call before the machine is freed. False when a save failed during
// the machine's life, the last one included.
bool vh_sram_detach(VhSram* sram, Snes* machine);
