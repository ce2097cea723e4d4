// Every file the program writes (configuration, battery save, save slots, recordings) goes
// through here: a complete new file is written beside the target and renamed over it, so a
// crash, a power cut or a full disk leaves either the old file or the new one.
// Every file a user can hand us (cartridge image, battery save, configuration, slots,
// states, recordings) is read through here too: never waiting on a FIFO or a device, never
// taking more than its format can hold.
#pragma once
#include <cstddef>
#include <vector>

enum class VhWriteStatus {
  written,     // the new contents are on disk (file and folder synced)
  read_only,   // the target exists and is not writable: it was left alone on purpose
  failed,      // the folder could not take the new file, or writing it failed
  refused,     // what stands under the name is not ours to replace: it was left alone
};

// What a save may replace. A save of a kind only ever replaces a file of that kind (a slot
// replaces a slot, never the cartridge or a note that happens to carry its name), and never
// writes through a link it did not make. An empty file holds nothing to lose and is always
// taken.
struct VhWriteRule {
  const char* kind;  // what the file is, for the refusal ("a save state")
  size_t head;       // leading bytes `is_own` looks at
  // Whether the existing file is of this kind: `bytes` holds its first `count` bytes (at
  // most `head`; fewer when the file is shorter), `size` its whole length.
  bool (*is_own)(const unsigned char* bytes, size_t count, unsigned long long size,
                 const void* context);
  const void* context;
  // A link the player made to a file of this kind is followed (the settings file kept with
  // the player's other settings); the file it reaches is checked all the same, and a link to
  // no file is refused (the save would make one wherever it points).
  bool follow_links;
};

// Replaces `path` with `size` bytes of `data`. With a `rule`, what stands there is checked
// first (above); without one, a symbolic link is followed and its final target replaced (the
// link stays a link). An existing file keeps its permission bits and its owner and group (a
// run as root replacing the player's file leaves it the player's); a new one gets 0666 less
// the umask, and when made by root, the owner of its folder. The temporary
// ".<name>.XXXXXX" is created with mkstemp in the target's folder, so nothing planted at a
// predictable name can redirect the write, and is locked while it is written: temporaries of
// ours whose writer is gone (a process killed mid-save) are removed at the next save beside
// them. On anything but `written` no temporary is left and `reason` (when given) holds a
// short explanation without the path, suitable for a one-line message; the target is
// unchanged, except when only the final sync of its folder failed: the new file is then in
// place but not yet safe from a power cut.
VhWriteStatus vh_atomic_write_file(const char* path, const void* data, size_t size,
                                   char* reason = nullptr, size_t reason_size = 0,
                                   const VhWriteRule* rule = nullptr);

// Whether a save of `rule`'s kind could replace what stands at `path` now (nothing, an
// empty file, or a file of its kind, not through a link): `written` when it could, else the
// status the save would meet, with `reason`. Lets a run refuse an output before its first
// frame rather than after its last.
VhWriteStatus vh_atomic_write_check(const char* path, const VhWriteRule* rule, char* reason = nullptr,
                                    size_t reason_size = 0);

// A temporary of ours left beside a file is removed once it is this old and unlocked.
constexpr int kVhStaleTemporarySeconds = 5;

enum class VhReadStatus {
  ok,           // `out` holds the whole file
  missing,      // no such file (the caller decides whether that is worth a word)
  not_regular,  // a folder, a FIFO, a device or a socket: refused without waiting on it
  too_large,    // more than the cap: refused without reading it
  failed,       // could not be opened or read
};

// Reads the whole regular file `path` (links followed) into `out`, at most `max_size`
// bytes. The open never waits (a FIFO without a writer is refused, not waited on) and the
// size is checked before anything is allocated, so a sparse giant or a link to /dev/zero
// costs nothing. On anything but `ok`, `out` is empty and `reason` (when given) holds a
// short explanation without the path, suitable for a one-line message.
VhReadStatus vh_read_file(const char* path, size_t max_size, std::vector<unsigned char>* out,
                          char* reason = nullptr, size_t reason_size = 0);
