// The cartridge's battery RAM as the game's save file: "<rom name>.srm" beside the ROM image,
// read once the cartridge is loaded and written, by a new file renamed over the old one,
// when it changed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "port/save_slots.h"
#include "snes/types.h"

struct VhSram {
  char path[1024];    // the .srm file
  char id_path[1032]; // beside it, "<rom name>.srm.id": the cartridge the save belongs to
  int size;           // battery RAM of the loaded cartridge in bytes; 0 = nothing to keep
  u8* saved;          // contents as last read from or written to the file
  u8* scratch;        // the current contents, taken for comparison
  bool blocked;       // on purpose: a replay's battery RAM is not the player's save
  // Why the battery file cannot be kept for this machine (a file of another size or of
  // another cartridge, a FIFO, a folder or a link in its place); empty while saving works.
  // The file is then never touched; changes the game makes are lost, and said so.
  char off[96];
  bool off_change_reported;  // the first change lost with saving off was reported
  VhCartId cart;             // this machine's cartridge
  bool id_confirmed;         // the identity file beside the save names this cartridge
  int frames_since_check;
  int failed_saves;     // writes that did not reach the disk; each is retried at the next check
  intptr_t lock = -1;   // the cartridge image, locked while this copy keeps the battery file
  intptr_t save_lock = -1;  // the identity file, locked likewise: the same save, any image
  bool another_copy;    // another program held a lock at attach: saves may overwrite its
  bool another_copy_found;  // ... found only at a later save (the first one made the record)
  bool attached;
  char failure[160];    // why the last one failed (empty after a save that worked)
};

// Save every 60 seconds of play (in emulated frames) when the battery RAM changed.
constexpr int kVhSramSaveInterval = 60 * 60;

// What a copy sharing the battery file with another is told: the notice's two lines over
// the game, and both on one line in its messages.
constexpr const char* kVhAnotherCopyLines[2] = {"ANOTHER COPY IS RUNNING:", "SAVES MAY BE OVERWRITTEN"};
constexpr const char* kVhAnotherCopyText = "ANOTHER COPY IS RUNNING: SAVES MAY BE OVERWRITTEN";

// "<dir>/<name>.srm" for "<dir>/<name>.<ext>" (or "<dir>/<name>" without extension).
// False when the result does not fit `out_size`.
bool vh_sram_path_for_rom(const char* rom_path, char* out, size_t out_size);

// Sets up `sram` for the machine's cartridge and loads the file into it when it exists.
// The battery file must be a regular file of exactly the cartridge's RAM size, not a link,
// not the cartridge image itself, and belong to this cartridge: its identity (the CRC32 and
// title the slots carry) is kept beside it in "<rom name>.srm.id", written with the first
// save (or at once for a save made before identities were kept). Anything else turns saving
// off for this machine with one line and the reason in `off`; the file is left untouched.
// Allocates only here.
// Advisory locks on the cartridge image (which, unlike the battery file, is never replaced)
// and on the identity file tell two programs keeping the same battery file apart: the
// second one says so in one line and sets `another_copy`; nothing is blocked.
void vh_sram_attach(VhSram* sram, Snes* machine, const char* rom_path);
// Writes the file when the battery RAM differs from what the file holds. True when the file
// is up to date afterwards (also when there is nothing to keep). A write that fails (a full
// disk, a read-only file) is reported in one line, counted, and its reason kept in `failure`;
// the next flush tries again.
bool vh_sram_flush(VhSram* sram, Snes* machine);
// Counts one played frame; flushes once every kVhSramSaveInterval frames. False when that
// flush was due and failed, or found the first change that saving off loses (the moment to
// tell the player; `failure` says why).
bool vh_sram_frame(VhSram* sram, Snes* machine);
// Flushes and releases; call before the machine is freed. False when a save failed during
// the machine's life, the last one included, or when saving was off and the game changed
// its battery RAM (those changes are lost).
bool vh_sram_detach(VhSram* sram, Snes* machine);
// The window's notice while saving is off: kVhSramOffTitle over `off` in capitals (into
// `line`); false when saving is on.
constexpr const char* kVhSramOffTitle = "BATTERY SAVE OFF:";
bool vh_sram_off_notice(const VhSram* sram, char* line, size_t line_size);
