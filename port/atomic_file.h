// Every file the program writes (configuration, battery save, save slots, recordings) goes
// through here: a complete new file is written beside the target and renamed over it, so a
// crash, a power cut or a full disk leaves either the old file or the new one.
#pragma once
#include <cstddef>

enum class VhWriteStatus {
  written,     // the new contents are on disk (file and folder synced)
  read_only,   // the target exists and is not writable: it was left alone on purpose
  failed,      // the folder could not take the new file, or writing it failed
};

// Replaces `path` with `size` bytes of `data`. A symbolic link is followed and its final
// target replaced (the link stays a link); an existing file keeps its permission bits, a new
// one gets 0666 less the umask. The temporary is created with mkstemp in the target's folder,
// so nothing planted at a predictable name can redirect the write. On anything but `written`
// the target is unchanged, no temporary is left, and `reason` (when given) holds a short
// explanation without the path, suitable for a one-line message.
VhWriteStatus vh_atomic_write_file(const char* path, const void* data, size_t size,
                                   char* reason = nullptr, size_t reason_size = 0);
