// Save-slot files on any bytes: loaded into a waiting machine (LoROM with battery RAM,
// three frames in), a file that is refused leaves the machine exactly as it was; one that
// loads keeps the battery RAM unless asked, and runs two frames. Whatever decodes (for any
// cartridge) encodes again to a file that decodes to the same header, thumbnail and state.
//
// Input: byte 0 bit 1 restores the battery RAM. Bit 2 composes the file: the rest is a
// 64-byte header and then 4-byte changes (a 24-bit offset into the waiting machine's
// thumbnail and state, taken modulo their size, and a byte to put there); the target
// compresses the changed thumbnail and state, fills in the three lengths and closes with
// a CRC32, so that mutations change the state rather than zstd's bit stream. Otherwise the
// rest is the file, and bit 0 rewrites its closing CRC32 to match.
#include <zstd.h>

#include <cstddef>
#include <cstdint>

#include "port/save_slots.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kFrames = 2;

Snes* g_machine = nullptr;
FuzzBytes g_base;
FuzzBytes g_contents;  // what a composed file starts from: a thumbnail, then g_base

constexpr size_t kThumbBytes = kVhThumbPixels * 2;

size_t appendCompressed(FuzzBytes* out, const u8* bytes, size_t size) {
  const size_t at = out->size();
  out->resize(at + ZSTD_compressBound(size));
  const size_t n = ZSTD_compress(out->data() + at, out->size() - at, bytes, size, 1);
  if (ZSTD_isError(n)) return 0;
  out->resize(at + n);
  return n;
}

FuzzBytes battery(Snes* snes) {
  FuzzBytes bytes(static_cast<size_t>(snes_saveBattery(snes, nullptr)));
  snes_saveBattery(snes, bytes.data());
  return bytes;
}

void roundTrip(const FuzzBytes& file) {
  VhSlotHeader header{};
  u16 thumb[kVhThumbPixels];
  std::vector<u8> state;
  if (vh_slot_decode(file.data(), file.size(), nullptr, &header, thumb, &state) != VhSlotStatus::ok) return;
  fuzz_check(!state.empty() && state.size() <= kVhSlotMaxStateSize, "decoded state size");
  const std::vector<u8> again = vh_slot_encode(header, thumb, state.data(), state.size());
  VhSlotHeader header2{};
  u16 thumb2[kVhThumbPixels];
  std::vector<u8> state2;
  fuzz_check(vh_slot_decode(again.data(), again.size(), &header.cart, &header2, thumb2, &state2) == VhSlotStatus::ok,
        "a decoded file does not encode again");
  fuzz_check(header2.frames == header.frames && std::memcmp(&header2.cart, &header.cart, sizeof header.cart) == 0 &&
            std::memcmp(thumb, thumb2, sizeof thumb) == 0 && state2 == state,
        "encoding again changes what decodes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  g_machine = fuzz_slot_machine();
  if (g_machine == nullptr) std::abort();
  g_base = fuzz_save_state(g_machine);
  g_contents.assign(kThumbBytes, 0x11);
  g_contents.insert(g_contents.end(), g_base.begin(), g_base.end());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool restore_battery = data[0] & 2;
  FuzzBytes file(data + 1, data + size);
  if ((data[0] & 4) && file.size() >= kVhSlotHeaderSize) {
    FuzzBytes contents = g_contents;
    for (size_t at = kVhSlotHeaderSize; at + 4 <= file.size(); at += 4) {
      const size_t offset = file[at] | file[at + 1] << 8 | file[at + 2] << 16;
      contents[offset % contents.size()] = file[at + 3];
    }
    FuzzBytes composed(file.begin(), file.begin() + kVhSlotHeaderSize);
    const size_t t = appendCompressed(&composed, contents.data(), kThumbBytes);
    const size_t state = contents.size() - kThumbBytes;
    const size_t c = appendCompressed(&composed, contents.data() + kThumbBytes, state);
    if (t == 0 || c == 0) return 0;
    fuzz_put32(composed, 52, static_cast<u32>(t));
    fuzz_put32(composed, 56, static_cast<u32>(state));
    fuzz_put32(composed, 60, static_cast<u32>(c));
    composed.resize(composed.size() + 4);
    fuzz_put32(composed, composed.size() - 4, vh_crc32(composed.data(), composed.size() - 4));
    file = std::move(composed);
  } else if ((data[0] & 1) && file.size() >= 4) {
    fuzz_put32(file, file.size() - 4, vh_crc32(file.data(), file.size() - 4));
  }
  roundTrip(file);

  const std::string path = fuzz_scratch_dir() + "/game.ss0";
  if (!fuzz_write_file(path, file.data(), file.size())) return 0;
  if (!snes_loadState(g_machine, g_base.data(), static_cast<int>(g_base.size()))) std::abort();
  const FuzzBytes battery_before = battery(g_machine);
  u64 frames = 0;
  u16 thumb[kVhThumbPixels];
  const VhSlotStatus status = vh_slot_load_file(path.c_str(), g_machine, restore_battery, &frames, thumb);
  fuzz_check(vh_slot_status_text(status) != nullptr, "status text");
  if (status != VhSlotStatus::ok) {
    fuzz_check(fuzz_save_state(g_machine) == g_base, "a refused file changed the machine");
    return 0;
  }
  if (!restore_battery) fuzz_check(battery(g_machine) == battery_before, "the battery RAM was not kept");
  for (int i = 0; i < kFrames; i++) snes_runFrame(g_machine);
  return 0;
}
