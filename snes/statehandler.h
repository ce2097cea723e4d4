// Byte-stream serialiser shared by every component's handleState function.
// One function per component serves both directions, so the field order is
// written down once and cannot drift between saving and loading.
#pragma once
#include "snes/types.h"

struct StateHandler {
  bool saving;    // true: fields are appended; false: fields are read back
  int offset;     // next byte to write or read
  u8* data;       // the stream, owned by the handler
  int allocSize;  // saving: capacity of data; loading: length of the input
  // Loading only. skipArrays: byte and word arrays are stepped over, not copied (the
  // check pass of a state load, which has no use for memory contents). overrun: set
  // once a field asked for bytes past the end of the input.
  bool skipArrays;
  bool overrun;
};

// saving: empty stream with a 1 KiB buffer; loading: private copy of the input.
StateHandler* sh_init(bool saving, const u8* input, int size);
void sh_free(StateHandler* sh);

// Each takes pointers to fields, ended by a null pointer, handled in list order.
void sh_handleBools(StateHandler* sh, ...);
void sh_handleBytes(StateHandler* sh, ...);
void sh_handleBytesS(StateHandler* sh, ...);
void sh_handleWords(StateHandler* sh, ...);
void sh_handleWordsS(StateHandler* sh, ...);
void sh_handleInts(StateHandler* sh, ...);
void sh_handleIntsS(StateHandler* sh, ...);
void sh_handleLongLongs(StateHandler* sh, ...);
void sh_handleFloats(StateHandler* sh, ...);
void sh_handleDoubles(StateHandler* sh, ...);

void sh_handleByteArray(StateHandler* sh, u8* array, int count);
void sh_handleWordArray(StateHandler* sh, u16* array, int count);

// Writes a 32-bit value at a fixed position of a stream being saved, appending
// zero bytes first when the stream is shorter than at + 4.
void sh_placeInt(StateHandler* sh, int at, u32 value);
