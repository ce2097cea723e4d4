// Large buffers that are filled right after allocation.
#pragma once
#include <cstddef>

// Asks the kernel to back a freshly allocated buffer with pages in one call. A buffer of
// a few MiB written byte by byte would otherwise take one page fault per 4 KiB, which
// costs more than the rest of the machine's start-up. Contents are not touched; a kernel
// without the request (before Linux 5.14) simply faults the pages in on first use.
void pages_prefault(void* buffer, size_t bytes);
