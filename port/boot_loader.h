// Hands the ROM image to the external patch pipeline (boot_pipeline.py in the request's
// tools folder) before boot.
#pragma once
#include <csignal>
#include <cstddef>
#include "snes/types.h"

struct BootConfig;

// Runs the pipeline on the `length` bytes in `buffer`. On success the buffer holds the
// patched image, `*out_length` its length, and the result is true; on failure the buffer
// keeps the image passed in and `*out_length` is untouched. An image much smaller than the
// game's is not the game: it is left alone without a message. Any other failure is one line
// on standard error, and `problem` (when given) says why for the window.
// The temporary files go in a private folder under TMPDIR (else /tmp), removed on return.
// The pipeline runs in a process group of its own, for at most VH_PIPELINE_TIMEOUT seconds
// (default 60); when the time passes or the stop flag is set it is ended with everything it
// started, and the image as read is booted.
bool vh_boot_loader_apply(u8* buffer, size_t length, size_t capacity, size_t* out_length,
                          const BootConfig* config, char* problem = nullptr,
                          size_t problem_size = 0);

// The flag the program's stop-signal handler sets: while it is set (or once it becomes set)
// the pipeline is ended at once. Null: nothing stops it but its time limit.
void vh_boot_loader_set_stop_flag(const volatile sig_atomic_t* flag);
