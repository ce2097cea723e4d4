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
};

// Replaces `path` with `size` bytes of `data`. A symbolic link is followed and its final
// target replaced (the link stays a link); an existing file keeps its permission bits, a new
// one gets 0666 less the umask. The temporary is created with mkstemp in the target's folder,
// so nothing planted at a predictable name can redirect the write. On anything but `written`
// no temporary is left and `reason` (when given) holds a short explanation without the path,
// suitable for a one-line message; the target is unchanged, except when only the final sync
// of its folder failed: the new file is then in place but not yet safe from a power cut.
VhWriteStatus vh_atomic_write_file(const char* path, const void* data, size_t size,
                                   char* reason = nullptr, size_t reason_size = 0);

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
