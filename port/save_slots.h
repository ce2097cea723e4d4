// Save-state files: ten slots per cartridge beside the battery save ("<rom name>.ss0" ...
// ".ss9"), and the same format for the headless --load-state / --save-state.
//
// A file is a small header of our own, a 128 x 112 thumbnail and the core's save-state
// bytes, both compressed with zstd, and a CRC32 over everything before it:
//
//   offset size
//        0    8  magic "VHSLOT\r\n"
//        8    4  format version (kVhSlotVersion)
//       12    4  CRC32 of the cartridge's ROM as loaded
//       16   24  the cartridge's title, NUL padded
//       40    8  frames emulated since power-on, carried through loads
//       48    2  thumbnail width, 48 + 2 thumbnail height
//       52    4  compressed thumbnail bytes T
//       56    4  state bytes R (uncompressed)
//       60    4  compressed state bytes C
//       64    T  thumbnail: 128 x 112 15-bit colours, little-endian words, zstd
//     64+T    C  the core's save state, zstd
//   64+T+C    4  CRC32 of bytes 0 .. 64+T+C-1
//
// All numbers little-endian. No clock time is inside: the same machine state and frame count
// give the same bytes (the file's own modification time serves the slot list).
#pragma once
#include <cstddef>
#include <vector>

#include "snes/types.h"

constexpr u32 kVhSlotVersion = 1;
constexpr int kVhSlotCount = 10;
constexpr int kVhThumbWidth = 128;
constexpr int kVhThumbHeight = 112;
constexpr int kVhThumbPixels = kVhThumbWidth * kVhThumbHeight;
constexpr size_t kVhSlotHeaderSize = 64;
// Larger than any state the core writes (work, video, audio RAM, battery RAM, Super FX RAM);
// a header claiming more is damaged, and nothing that large gets allocated for it.
constexpr u32 kVhSlotMaxStateSize = 16u << 20;

// CRC-32 (the zip/PNG polynomial, reflected, initial and final XOR ~0). Chain calls by
// passing the previous result as `crc`.
u32 vh_crc32(const void* data, size_t size, u32 crc = 0);

// What identifies a cartridge in our files.
struct VhCartId {
  u32 crc32;       // of the ROM as the cartridge holds it
  char title[24];  // the internal header's 21 characters, NUL padded
};
VhCartId vh_cart_id(const Snes* machine);

struct VhSlotHeader {
  VhCartId cart;
  u64 frames;  // emulated since power-on
};

enum class VhSlotStatus {
  ok,
  missing,          // no file (an empty slot)
  unreadable,       // the file exists but could not be read
  not_a_slot,       // wrong magic
  other_version,    // a format version this build does not read
  truncated,        // shorter than its header says
  damaged,          // CRC mismatch, bad lengths, or compressed data that does not decode
  other_cartridge,  // made with another cartridge
  refused,          // the core would not take the state
};
// The identity as our files store it (CRC32 little-endian, then the 24-byte title) at `at`:
// damaged when the title is not terminated, other_cartridge when it is not `expected`'s
// (null: any), ok otherwise. `out` (may be null) receives the identity read.
VhSlotStatus vh_cart_id_check(const u8* at, const VhCartId* expected, VhCartId* out = nullptr);
// Writes `cart` at `at` in that form (kVhCartIdSize bytes).
constexpr size_t kVhCartIdSize = 4 + 24;
void vh_cart_id_put(u8* at, const VhCartId& cart);
// Short upper-case text for notices and error lines ("OTHER CARTRIDGE", ...).
const char* vh_slot_status_text(VhSlotStatus status);

// 2 x 2 averages of the 256 x 224 picture (0xFFRRGGBB) as 15-bit colours (red in bits 0-4,
// green 5-9, blue 10-14, as the console keeps them).
void vh_slot_make_thumbnail(const u32* game_frame, u16* thumbnail);
// A thumbnail colour as 0xFFRRGGBB.
u32 vh_slot_thumb_color(u16 color);

// The whole file for a header, a thumbnail of kVhThumbPixels and a state.
std::vector<u8> vh_slot_encode(const VhSlotHeader& header, const u16* thumbnail,
                               const u8* state, size_t state_size);
// Checks everything (size, magic, version, lengths, CRC, cartridge, decompressed sizes)
// before filling any output. `expected` null accepts any cartridge. `thumbnail` (may be
// null) gets kVhThumbPixels colours.
VhSlotStatus vh_slot_decode(const u8* file, size_t size, const VhCartId* expected,
                            VhSlotHeader* header, u16* thumbnail, std::vector<u8>* state);

// "<dir>/<name>.ss<slot>" for the ROM "<dir>/<name>.<ext>". False when it does not fit.
bool vh_slot_path_for_rom(const char* rom_path, int slot, char* out, size_t out_size);

// What a slot or state save may replace (a slot, or an empty file; never through a link).
const struct VhWriteRule* vh_slot_write_rule();

// Saves the machine into `path` (a new file renamed over the old one). `reason` gets a short
// explanation on failure.
bool vh_slot_save_file(const char* path, Snes* machine, u64 frames, const u16* thumbnail,
                       char* reason, size_t reason_size);

// The whole file at `path`, read without waiting on anything that is not a regular file and
// refused (damaged) past twice the state limit; missing or unreadable otherwise.
VhSlotStatus vh_slot_read_file(const char* path, std::vector<u8>* out);
// Loads `path` into the machine, or leaves the machine exactly as it was. With
// `restore_battery` false the battery RAM keeps its current contents. On success `*frames`
// and `thumbnail` (either may be null) get the file's values.
VhSlotStatus vh_slot_load_file(const char* path, Snes* machine, bool restore_battery,
                               u64* frames, u16* thumbnail);

// The decoded state into the machine, battery RAM kept unless `restore_battery`.
bool vh_slot_apply_state(Snes* machine, const std::vector<u8>& state, bool restore_battery);
