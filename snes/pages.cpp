#include "snes/pages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

// Below this the faults cost less than the call.
static constexpr size_t kMinBytes = 256 * 1024;
static constexpr uintptr_t kPage = 4096;

void pages_prefault(void* buffer, size_t bytes) {
  if (buffer == nullptr || bytes < kMinBytes) return;
  // Only whole pages inside the buffer: the allocator's bookkeeping around it is not ours.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kPage - 1);
#ifdef __linux__
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  // Elsewhere the pages fault in as they are first written; only the speed differs.
  (void)start;
  (void)end;
#endif
}
