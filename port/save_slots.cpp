/*
 * Stores a machine's state in a slot file and brings it back, and supplies the CRC and cartridge
 * identity that recordings use too. Saving compresses a thumbnail and the state behind a fixed
 * header and writes the file under a rule limiting what it may replace. Loading reads the file,
 * checks lengths, CRC and cartridge, and unpacks both blocks before the machine is touched.
 */
#include "port/save_slots.h"
#include "port/platform.h"

#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "port/atomic_file.h"
#include "port/frame.h"
#include "port/sram.h"
#include "snes/cart.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

static constexpr u8 kMagic[8] = {'V', 'H', 'S', 'L', 'O', 'T', '\r', '\n'};
// Slots are written rarely and read back whole: a middle level gives most of the ratio at a
// few milliseconds per save.
static constexpr int kCompressionLevel = 6;

// Takes one byte value through eight steps of the reflected CRC-32 polynomial, so that vh_crc32
// can do those eight steps with one table lookup.
static constexpr u32 make_crc_entry(u32 n) {
  u32 c = n;
  for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}
static constexpr auto make_crc_table() {
  struct Table {
    u32 v[256];
  } t{};
  for (u32 n = 0; n < 256; n++) t.v[n] = make_crc_entry(n);
  return t;
}
static constexpr auto kCrcTable = make_crc_table();

// The inversion on entry undoes the one on exit, so an earlier result can be passed as `crc` to
// continue: running A and then B gives the CRC of A followed by B. A new run starts with 0.
u32 vh_crc32(const void* data, size_t size, u32 crc) {
  const u8* p = static_cast<const u8*>(data);
  crc = ~crc;
  for (size_t i = 0; i < size; i++) crc = kCrcTable.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Without a loaded ROM the id stays all zero. The title fills at most 21 of its 24 bytes, so the
// rest stay NUL, which vh_cart_id_check relies on.
VhCartId vh_cart_id(const Snes* machine) {
  VhCartId id{};
  const Cart* cart = machine->cart;
  if (!cart || !cart->rom || cart->romSize <= 0) return id;
  id.crc32 = vh_crc32(cart->rom, static_cast<size_t>(cart->romSize));
  // The internal header sits at the end of the first bank of the layout.
  int at = 0x7FC0;
  if (cart->type == CART_HIROM || cart->type == CART_DSP1_HIROM) at = 0xFFC0;
  if (cart->type == CART_EXHIROM) at = 0x40FFC0;
  // A ROM too short to reach its internal header keeps an empty title and is told apart by its CRC
  // alone.
  if (at + 21 <= cart->romSize) {
    for (int i = 0; i < 21; i++) {
      const u8 c = cart->rom[at + i];
      id.title[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
    }
  }
  return id;
}

const char* vh_slot_status_text(VhSlotStatus status) {
  switch (status) {
    case VhSlotStatus::ok: return "OK";
    case VhSlotStatus::missing: return "NO SUCH FILE";
    case VhSlotStatus::unreadable: return "UNREADABLE";
    case VhSlotStatus::not_a_slot: return "NOT A SAVE STATE";
    case VhSlotStatus::other_version: return "OTHER FORMAT VERSION";
    case VhSlotStatus::truncated: return "TRUNCATED";
    case VhSlotStatus::damaged: return "DAMAGED";
    case VhSlotStatus::other_cartridge: return "OTHER CARTRIDGE";
    case VhSlotStatus::refused: return "REFUSED BY THE CONSOLE";
  }
  return "?";
}

// Halves the picture in both directions: thumbnail pixel (x, y) is the average of the 2 x 2 block
// at (2x, 2y).
void vh_slot_make_thumbnail(const u32* game_frame, u16* thumbnail) {
  for (int y = 0; y < kVhThumbHeight; y++) {
    const u32* row0 = game_frame + (y * 2) * kGameFrameWidth;
    const u32* row1 = row0 + kGameFrameWidth;
    for (int x = 0; x < kVhThumbWidth; x++) {
      const u32 px[4] = {row0[x * 2], row0[x * 2 + 1], row1[x * 2], row1[x * 2 + 1]};
      u32 r = 0, g = 0, b = 0;
      for (u32 p : px) {
        r += (p >> 16) & 0xFF;
        g += (p >> 8) & 0xFF;
        b += p & 0xFF;
      }
      // Average of four 8-bit values, then the top five bits.
      r = (r + 2) / 4 >> 3;
      // Greens of 255, 255, 0 and 0 sum to 510; adding 2 rounds the average to 128, and the shift
      // leaves 16.
      g = (g + 2) / 4 >> 3;
      b = (b + 2) / 4 >> 3;
      // Red takes bits 0 to 4, green 5 to 9 and blue 10 to 14, where vh_slot_thumb_color looks for
      // them; the source pixels have red on top.
      thumbnail[y * kVhThumbWidth + x] = static_cast<u16>(r | g << 5 | b << 10);
    }
  }
}

// Widens each channel to 8 bits by repeating its top three bits at the bottom, so 31 becomes 255
// and not 248, 16 becomes 132, and 0 stays 0. Alpha is set to opaque.
u32 vh_slot_thumb_color(u16 color) {
  const u32 r = color & 31, g = (color >> 5) & 31, b = (color >> 10) & 31;
  return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 |
         ((b << 3) | (b >> 2));
}

static void put16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
static void put32(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> (8 * i));
}
static void put64(u8* p, u64 v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<u8>(v >> (8 * i));
}
static u32 get16(const u8* p) { return p[0] | p[1] << 8; }
static u32 get32(const u8* p) {
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
static u64 get64(const u8* p) { return u64(get32(p)) | u64(get32(p + 4)) << 32; }

// Writes 28 bytes. Slot and recording headers both place them at offset 12, so they end at 40,
// where the next field begins.
void vh_cart_id_put(u8* at, const VhCartId& cart) {
  put32(at, cart.crc32);
  memcpy(at + 4, cart.title, 24);
}

VhSlotStatus vh_cart_id_check(const u8* at, const VhCartId* expected, VhCartId* out) {
  VhCartId cart{};
  cart.crc32 = get32(at);
  memcpy(cart.title, at + 4, 24);
  // Tested before the comparison: a title without its closing NUL is damage, not another
  // cartridge.
  if (cart.title[23] != '\0') return VhSlotStatus::damaged;
  if (expected && (cart.crc32 != expected->crc32 || memcmp(cart.title, expected->title, 24) != 0)) {
    return VhSlotStatus::other_cartridge;
  }
  if (out) *out = cart;
  return VhSlotStatus::ok;
}

// Appends `size` bytes compressed; returns the compressed length (0 on failure).
static size_t append_compressed(std::vector<u8>* out, const void* data, size_t size) {
  const size_t at = out->size();
  // The resize may move the storage, so `data` must not point into `out`.
  out->resize(at + ZSTD_compressBound(size));
  const size_t n = ZSTD_compress(out->data() + at, out->size() - at, data, size, kCompressionLevel);
  if (ZSTD_isError(n)) {
    out->resize(at);
    return 0;
  }
  out->resize(at + n);
  return n;
}

// The thumbnail block goes first and the state follows it directly. Their lengths enter the header
// after both are appended but before the CRC, which covers header and blocks alike.
std::vector<u8> vh_slot_encode(const VhSlotHeader& header, const u16* thumbnail,
                               const u8* state, size_t state_size) {
  std::vector<u8> file(kVhSlotHeaderSize, 0);
  memcpy(&file[0], kMagic, 8);
  put32(&file[8], kVhSlotVersion);
  vh_cart_id_put(&file[12], header.cart);
  put64(&file[40], header.frames);
  put16(&file[48], kVhThumbWidth);
  put16(&file[50], kVhThumbHeight);
  u8 thumb_bytes[kVhThumbPixels * 2];
  for (int i = 0; i < kVhThumbPixels; i++) put16(&thumb_bytes[i * 2], thumbnail[i]);
  const size_t t = append_compressed(&file, thumb_bytes, sizeof(thumb_bytes));
  const size_t c = append_compressed(&file, state, state_size);
  // A zstd frame has at least a header, so a length of 0 can only mean failure.
  if (t == 0 || c == 0) return {};
  put32(&file[52], static_cast<u32>(t));
  put32(&file[56], static_cast<u32>(state_size));
  put32(&file[60], static_cast<u32>(c));
  const u32 crc = vh_crc32(file.data(), file.size());
  file.resize(file.size() + 4);
  put32(&file[file.size() - 4], crc);
  return file;
}

// Decompresses exactly `expect` bytes or fails.
static bool decompress_exact(const u8* src, size_t size, u8* dst, size_t expect) {
  const unsigned long long content = ZSTD_getFrameContentSize(src, size);
  // For an unknown size or a bad frame header zstd returns huge values, which fail this same test.
  if (content != expect) return false;
  const size_t n = ZSTD_decompress(dst, expect, src, size);
  return !ZSTD_isError(n) && n == expect;
}

// Unpacks into local buffers first. `header`, `thumbnail` and `state` may each be null, and they
// are written only once both blocks have come out whole, so a failure leaves them as they were.
VhSlotStatus vh_slot_decode(const u8* file, size_t size, const VhCartId* expected,
                            VhSlotHeader* header, u16* thumbnail, std::vector<u8>* state) {
  // A file that does not begin as a slot does is none, however short (a text file, an empty
  // one); only the start of a slot cut off is truncated.
  if (size == 0 || memcmp(file, kMagic, size < 8 ? size : 8) != 0) return VhSlotStatus::not_a_slot;
  if (size < 8) return VhSlotStatus::truncated;
  if (size < 12) return VhSlotStatus::truncated;
  if (get32(file + 8) != kVhSlotVersion) return VhSlotStatus::other_version;
  if (size < kVhSlotHeaderSize + 4) return VhSlotStatus::truncated;
  // t and c may each come close to 4 GiB; held in 64 bits, their sum cannot wrap into a small
  // total.
  const u64 t = get32(file + 52), r = get32(file + 56), c = get32(file + 60);
  const u64 total = kVhSlotHeaderSize + t + c + 4;
  if (size < total) return VhSlotStatus::truncated;
  // r is limited here, before the state buffer is sized from it further down.
  if (size > total || get16(file + 48) != kVhThumbWidth || get16(file + 50) != kVhThumbHeight ||
      r == 0 || r > kVhSlotMaxStateSize) {
    return VhSlotStatus::damaged;
  }
  if (vh_crc32(file, size - 4) != get32(file + size - 4)) return VhSlotStatus::damaged;

  VhCartId cart{};
  if (const VhSlotStatus id = vh_cart_id_check(file + 12, expected, &cart); id != VhSlotStatus::ok) return id;

  u8 thumb_bytes[kVhThumbPixels * 2];
  if (!decompress_exact(file + kVhSlotHeaderSize, t, thumb_bytes, sizeof(thumb_bytes))) {
    return VhSlotStatus::damaged;
  }
  std::vector<u8> bytes(r);
  if (!decompress_exact(file + kVhSlotHeaderSize + t, c, bytes.data(), r)) {
    return VhSlotStatus::damaged;
  }
  if (header) {
    header->cart = cart;
    header->frames = get64(file + 40);
  }
  if (thumbnail) {
    for (int i = 0; i < kVhThumbPixels; i++) thumbnail[i] = static_cast<u16>(get16(&thumb_bytes[i * 2]));
  }
  if (state) *state = std::move(bytes);
  return VhSlotStatus::ok;
}

bool vh_slot_path_for_rom(const char* rom_path, int slot, char* out, size_t out_size) {
  if (slot < 0 || slot >= kVhSlotCount) return false;
  // The battery save's name with the slot's extension in place of ".srm" (same length).
  if (!vh_sram_path_for_rom(rom_path, out, out_size)) return false;
  const size_t n = strlen(out);
  // The name ends in .srm at this point, so its last three characters are overwritten in place:
  // game.srm becomes game.ss0 for slot 0.
  out[n - 3] = 's';
  out[n - 2] = 's';
  out[n - 1] = static_cast<char>('0' + slot);
  return true;
}

// A slot replaces a slot (or an empty file): never the cartridge a name collides with, nor
// anything else that carries the name.
static bool is_slot_file(const unsigned char* bytes, size_t count, unsigned long long, const void*) {
  return count >= sizeof(kMagic) && memcmp(bytes, kMagic, sizeof(kMagic)) == 0;
}
static constexpr VhWriteRule kSlotRule = {"a save state", sizeof(kMagic), is_slot_file, nullptr, false};

const VhWriteRule* vh_slot_write_rule() { return &kSlotRule; }

bool vh_slot_save_file(const char* path, Snes* machine, u64 frames, const u16* thumbnail,
                       char* reason, size_t reason_size) {
  VhSlotHeader header{vh_cart_id(machine), frames};
  // The first call, with a null buffer, gives the size; the second fills a buffer of that size, so
  // the machine must not run in between.
  std::vector<u8> state(static_cast<size_t>(snes_saveState(machine, nullptr)));
  snes_saveState(machine, state.data());
  const std::vector<u8> file = vh_slot_encode(header, thumbnail, state.data(), state.size());
  if (file.empty()) {
    if (reason && reason_size) snprintf(reason, reason_size, "compression failed");
    return false;
  }
  return vh_atomic_write_file(path, file.data(), file.size(), reason, reason_size, &kSlotRule) ==
         VhWriteStatus::written;
}

// Without restore_battery the battery RAM the machine holds now survives the load: it is set aside
// and written back over what the state brought.
bool vh_slot_apply_state(Snes* machine, const std::vector<u8>& state, bool restore_battery) {
  std::vector<u8> battery;
  if (!restore_battery) {
    // Must happen before snes_loadState, which replaces battery RAM along with the rest.
    battery.resize(static_cast<size_t>(snes_saveBattery(machine, nullptr)));
    snes_saveBattery(machine, battery.data());
  }
  if (!snes_loadState(machine, state.data(), static_cast<int>(state.size()))) return false;
  if (!restore_battery) snes_loadBattery(machine, battery.data(), static_cast<int>(battery.size()));
  return true;
}

VhSlotStatus vh_slot_read_file(const char* path, std::vector<u8>* out) {
  // A slot is well under twice the state limit; anything larger is not ours and is refused
  // before a byte of it is read.
  switch (vh_read_file(path, 2 * size_t{kVhSlotMaxStateSize}, out)) {
    case VhReadStatus::ok: return VhSlotStatus::ok;
    case VhReadStatus::missing: return VhSlotStatus::missing;
    case VhReadStatus::too_large: return VhSlotStatus::damaged;
    default: return VhSlotStatus::unreadable;
  }
}

// The slot is decoded against the machine's own cartridge id, so one made with another ROM is
// refused while the machine is still unchanged. `frames` and `thumbnail` may be null and are set
// only after the machine has taken the state.
VhSlotStatus vh_slot_load_file(const char* path, Snes* machine, bool restore_battery,
                               u64* frames, u16* thumbnail) {
  std::vector<u8> file;
  VhSlotStatus status = vh_slot_read_file(path, &file);
  if (status != VhSlotStatus::ok) return status;
  const VhCartId cart = vh_cart_id(machine);
  VhSlotHeader header{};
  std::vector<u8> state;
  u16 thumb[kVhThumbPixels];
  status = vh_slot_decode(file.data(), file.size(), &cart, &header, thumb, &state);
  if (status != VhSlotStatus::ok) return status;
  if (!vh_slot_apply_state(machine, state, restore_battery)) return VhSlotStatus::refused;
  if (frames) *frames = header.frames;
  if (thumbnail) memcpy(thumbnail, thumb, sizeof(thumb));
  return VhSlotStatus::ok;
}
