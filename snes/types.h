// Fixed-width integer names shared by every module of the console core.
#pragma once
#include <cstdint>
#include <cstddef>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;

// Components keep a back pointer to the machine; the record itself lives in snes.h.
struct Snes;
struct StateHandler;
