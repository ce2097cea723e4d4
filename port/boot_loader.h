// Hands the ROM image to the external patch pipeline (boot_pipeline.py in the request's
// tools folder) before boot.
#pragma once
#include <cstddef>
#include "snes/types.h"

struct BootConfig;

// Runs the pipeline on the `length` bytes in `buffer`. On success the buffer holds the
// patched image, `*out_length` its length, and the result is true; on failure the buffer
// keeps the image passed in and `*out_length` is untouched.
bool vh_boot_loader_apply(u8* buffer, size_t length, size_t capacity, size_t* out_length,
                          const BootConfig* config);
