#include "snes/statehandler.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

StateHandler* sh_init(bool saving, const u8* input, int size) {
  StateHandler* sh = static_cast<StateHandler*>(std::malloc(sizeof(StateHandler)));
  sh->saving = saving;
  sh->offset = 0;
  sh->skipArrays = false;
  sh->overrun = false;
  if (saving) {
    sh->allocSize = 1024;
    sh->data = static_cast<u8*>(std::malloc(sh->allocSize));
  } else {
    if (size < 0 || input == nullptr) size = 0;
    sh->allocSize = size;
    // Never malloc(0): keep a valid pointer so an empty stream still frees cleanly.
    sh->data = static_cast<u8*>(std::malloc(size > 0 ? size : 1));
    if (size > 0) std::memcpy(sh->data, input, size);
  }
  return sh;
}

void sh_free(StateHandler* sh) {
  if (sh == nullptr) return;
  std::free(sh->data);
  std::free(sh);
}

static void putByte(StateHandler* sh, u8 value) {
  if (sh->offset >= sh->allocSize) {
    sh->allocSize *= 2;
    sh->data = static_cast<u8*>(std::realloc(sh->data, sh->allocSize));
  }
  sh->data[sh->offset++] = value;
}

// Past the end of the input a byte reads as 0 and the offset stays put.
static u8 getByte(StateHandler* sh) {
  if (sh->offset < sh->allocSize) return sh->data[sh->offset++];
  sh->overrun = true;
  return 0;
}

// Steps over `bytes` bytes of the input as reading them would, without copying.
static void skipBytes(StateHandler* sh, int bytes) {
  const int available = sh->allocSize - sh->offset;
  if (bytes > available) {
    sh->overrun = true;
    bytes = available;
  }
  sh->offset += bytes;
}

// Moves one little-endian value of `width` bytes between *raw and the stream.
static u64 handleRaw(StateHandler* sh, u64 value, int width) {
  if (sh->saving) {
    for (int i = 0; i < width; i++) putByte(sh, static_cast<u8>(value >> (8 * i)));
    return value;
  }
  u64 result = 0;
  for (int i = 0; i < width; i++) result |= static_cast<u64>(getByte(sh)) << (8 * i);
  return result;
}

// Copies field bytes as an unsigned integer of the field's width, so signed,
// unsigned and floating-point fields share one encoding.
template <typename T>
static void handleList(StateHandler* sh, va_list ap) {
  while (T* p = va_arg(ap, T*)) {
    u64 bits = 0;
    std::memcpy(&bits, p, sizeof(T));
    bits = handleRaw(sh, bits, sizeof(T));
    if (!sh->saving) std::memcpy(p, &bits, sizeof(T));
  }
}

void sh_handleBools(StateHandler* sh, ...) {
  va_list ap;
  va_start(ap, sh);
  while (bool* p = va_arg(ap, bool*)) {
    u64 v = handleRaw(sh, *p ? 1 : 0, 1);
    if (!sh->saving) *p = v != 0;
  }
  va_end(ap);
}

#define VH_SH_LIST(name, type)  \
  void name(StateHandler* sh, ...) { \
    va_list ap;                   \
    va_start(ap, sh);             \
    handleList<type>(sh, ap);     \
    va_end(ap);                   \
  }

VH_SH_LIST(sh_handleBytes, u8)
VH_SH_LIST(sh_handleBytesS, i8)
VH_SH_LIST(sh_handleWords, u16)
VH_SH_LIST(sh_handleWordsS, i16)
VH_SH_LIST(sh_handleInts, u32)
VH_SH_LIST(sh_handleIntsS, i32)
VH_SH_LIST(sh_handleLongLongs, u64)
VH_SH_LIST(sh_handleFloats, float)
VH_SH_LIST(sh_handleDoubles, double)

#undef VH_SH_LIST

void sh_handleByteArray(StateHandler* sh, u8* array, int count) {
  if (sh->saving) {
    if (count <= 0) return;
    while (sh->offset + count > sh->allocSize) {
      sh->allocSize *= 2;
      sh->data = static_cast<u8*>(std::realloc(sh->data, sh->allocSize));
    }
    std::memcpy(sh->data + sh->offset, array, count);
    sh->offset += count;
    return;
  }
  if (count <= 0) return;
  if (sh->skipArrays) {
    skipBytes(sh, count);
    return;
  }
  int available = sh->allocSize - sh->offset;
  if (available < count) sh->overrun = true;
  int n = available < count ? available : count;
  std::memcpy(array, sh->data + sh->offset, n);
  sh->offset += n;
  std::memset(array + n, 0, count - n);  // missing bytes read as zeros
}

void sh_handleWordArray(StateHandler* sh, u16* array, int count) {
  // Video memory alone is 32K words: the whole words that fit are moved in one loop
  // without the per-byte bookkeeping; a stream that ends inside the array continues
  // word by word, which reads the missing bytes as zeros.
  int whole = 0;
  if (sh->saving) {
    if (count > 0) {
      while (sh->offset + 2 * count > sh->allocSize) {
        sh->allocSize *= 2;
        sh->data = static_cast<u8*>(std::realloc(sh->data, sh->allocSize));
      }
      whole = count;
      u8* out = sh->data + sh->offset;
      for (int i = 0; i < whole; i++) {
        out[2 * i] = static_cast<u8>(array[i]);
        out[2 * i + 1] = static_cast<u8>(array[i] >> 8);
      }
    }
  } else if (count > 0 && sh->skipArrays) {
    skipBytes(sh, 2 * count);
    return;
  } else if (count > 0) {
    const int available = (sh->allocSize - sh->offset) / 2;
    whole = available < count ? (available > 0 ? available : 0) : count;
    const u8* in = sh->data + sh->offset;
    for (int i = 0; i < whole; i++) array[i] = static_cast<u16>(in[2 * i] | in[2 * i + 1] << 8);
  }
  sh->offset += 2 * whole;
  for (int i = whole; i < count; i++) {
    array[i] = static_cast<u16>(handleRaw(sh, array[i], 2));
  }
}

void sh_placeInt(StateHandler* sh, int at, u32 value) {
  if (at < 0) return;
  while (sh->offset < at + 4) putByte(sh, 0);
  for (int i = 0; i < 4; i++) sh->data[at + i] = static_cast<u8>(value >> (8 * i));
}
