#include "port/sram.h"
#include "port/platform.h"

#include "port/atomic_file.h"
#include "port/paths.h"
#include "port/snes_ui_rasterizer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "snes/snes_other.h"

bool vh_sram_path_for_rom(const char* rom_path, char* out, size_t out_size) {
  if (!rom_path || !out || out_size == 0) return false;
  const size_t length = strlen(rom_path);
  size_t name_start = 0;
  for (size_t i = 0; i < length; i++) {
    if (rom_path[i] == '/' || rom_path[i] == '\\') name_start = i + 1;
  }
  // The extension is the last dot of the file name; a leading dot starts a hidden name.
  size_t stem_end = length;
  for (size_t i = length; i > name_start + 1; i--) {
    if (rom_path[i - 1] == '.') {
      stem_end = i - 1;
      break;
    }
  }
  static constexpr char kExtension[] = ".srm";
  if (stem_end + sizeof(kExtension) > out_size) return false;
  memcpy(out, rom_path, stem_end);
  memcpy(out + stem_end, kExtension, sizeof(kExtension));
  return true;
}

// Takes the lock for this copy; true when another program holds it.
static bool lock_cartridge(VhSram* sram, const char* rom_path) {
  return vh_platform_lock_file(rom_path, &sram->lock) == VhLockResult::held_elsewhere;
}

static void release(VhSram* sram) {
  vh_platform_unlock_file(sram->lock);
  vh_platform_unlock_file(sram->save_lock);
  sram->lock = -1;
  sram->save_lock = -1;
  free(sram->saved);
  free(sram->scratch);
  sram->saved = nullptr;
  sram->scratch = nullptr;
  sram->size = 0;
}

// The identity file: magic, the cartridge as the slots store it, CRC32 of what precedes.
static constexpr u8 kIdMagic[8] = {'V', 'H', 'S', 'R', 'M', 'I', 'D', '\n'};
static constexpr size_t kIdSize = 8 + kVhCartIdSize + 4;

static std::vector<u8> encode_id(const VhCartId& cart) {
  std::vector<u8> file(kIdSize, 0);
  memcpy(file.data(), kIdMagic, 8);
  vh_cart_id_put(&file[8], cart);
  const u32 crc = vh_crc32(file.data(), kIdSize - 4);
  for (int i = 0; i < 4; i++) file[kIdSize - 4 + i] = static_cast<u8>(crc >> (8 * i));
  return file;
}

static bool is_id_file(const unsigned char* bytes, size_t count, unsigned long long, const void*) {
  return count >= 8 && memcmp(bytes, kIdMagic, 8) == 0;
}
static constexpr VhWriteRule kIdRule = {"a battery save's cartridge record", 8, is_id_file, nullptr, false};

// The battery file replaces only a battery file: one of exactly the cartridge's RAM size.
static bool is_battery_file(const unsigned char*, size_t, unsigned long long size, const void* context) {
  return size == static_cast<unsigned long long>(*static_cast<const int*>(context));
}

static void turn_off(VhSram* sram, const char* why) {
  snprintf(sram->off, sizeof(sram->off), "%s", why);
  fprintf(stderr, "[SRAM] %s: battery save off: %s; the file is left untouched\n", sram->path, why);
}

static bool is_link(const char* path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(vh_platform_path(path), ec));
}

static bool is_folder(const char* path) {
  std::error_code ec;
  return std::filesystem::is_directory(vh_platform_path(path), ec);
}

static long long file_size(const char* path) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(vh_platform_path(path), ec);
  return ec ? -1 : static_cast<long long>(n);
}

// Another copy of the program holds a lock on this save: said in one line, and kept.
static void say_another_copy(VhSram* sram) {
  sram->another_copy = true;
  fprintf(stderr, "[SRAM] %s: another copy of the program keeps %s\n", kVhAnotherCopyText, sram->path);
}

// Locks the identity file (it is written once and never replaced, unlike the save).
static void lock_save(VhSram* sram) {
  if (sram->save_lock >= 0) return;
  if (vh_platform_lock_file(sram->id_path, &sram->save_lock) == VhLockResult::held_elsewhere &&
      !sram->another_copy) {
    sram->another_copy_found = sram->attached;
    say_another_copy(sram);
  }
}

// The identity file against this cartridge: 1 it names this one, 0 there is none yet (or,
// with no save beside it, one that claims nothing worth keeping: it is replaced), -1 it
// names another cartridge whose save is there, or cannot be read as ours (saving is then off).
static int check_identity(VhSram* sram, bool save_exists) {
  static constexpr const char* kIdNotOurs = "its cartridge record (.srm.id) is damaged or not ours";
  std::vector<unsigned char> file;
  if (is_link(sram->id_path)) {
    turn_off(sram, "its cartridge record (.srm.id) is a link");
    return -1;
  }
  const VhReadStatus status = vh_read_file(sram->id_path, kIdSize, &file);
  if (status == VhReadStatus::missing) return 0;
  if (status != VhReadStatus::ok || file.size() != kIdSize || memcmp(file.data(), kIdMagic, 8) != 0 ||
      vh_crc32(file.data(), kIdSize - 4) !=
          (u32(file[kIdSize - 4]) | u32(file[kIdSize - 3]) << 8 | u32(file[kIdSize - 2]) << 16 |
           u32(file[kIdSize - 1]) << 24)) {
    if (!save_exists) return 0;
    turn_off(sram, kIdNotOurs);
    return -1;
  }
  VhCartId theirs{};
  const VhSlotStatus id = vh_cart_id_check(file.data() + 8, &sram->cart, &theirs);
  if (id != VhSlotStatus::ok && !save_exists) return 0;
  if (id == VhSlotStatus::other_cartridge) {
    turn_off(sram, "it belongs to another cartridge");
    return -1;
  }
  if (id != VhSlotStatus::ok) {
    turn_off(sram, kIdNotOurs);
    return -1;
  }
  sram->id_confirmed = true;
  lock_save(sram);
  return 1;
}

// Before the battery file is first written: the identity beside it names this cartridge
// (written now when there is none). False when it cannot be, with `reason`.
static bool claim_save(VhSram* sram, char* reason, size_t reason_size) {
  if (sram->id_confirmed) return true;
  std::error_code ec;
  const int known = check_identity(sram, std::filesystem::exists(std::filesystem::symlink_status(vh_platform_path(sram->path), ec)));
  if (known < 0) {
    snprintf(reason, reason_size, "%s", sram->off);
    return false;
  }
  if (known == 0) {
    // Written before the save it names, and replaced only while no save stands beside it.
    const std::vector<u8> id = encode_id(sram->cart);
    char why[160] = "";
    if (vh_atomic_write_file(sram->id_path, id.data(), id.size(), why, sizeof(why), &kIdRule) !=
        VhWriteStatus::written) {
      snprintf(reason, reason_size, "cannot record its cartridge beside it: %s", why);
      return false;
    }
    sram->id_confirmed = true;
    lock_save(sram);
  }
  return true;
}

void vh_sram_attach(VhSram* sram, Snes* machine, const char* rom_path) {
  *sram = VhSram{};
  sram->lock = -1;
  sram->save_lock = -1;
  const int size = snes_saveBattery(machine, nullptr);
  if (size <= 0) return;
  if (!vh_sram_path_for_rom(rom_path, sram->path, sizeof(sram->path))) {
    fprintf(stderr, "[SRAM] ROM path too long for a save file; battery RAM is not kept\n");
    return;
  }
  snprintf(sram->id_path, sizeof(sram->id_path), "%s.id", sram->path);
  sram->saved = static_cast<u8*>(malloc(static_cast<size_t>(size)));
  sram->scratch = static_cast<u8*>(malloc(static_cast<size_t>(size)));
  if (!sram->saved || !sram->scratch) {
    fprintf(stderr, "[SRAM] Out of memory; battery RAM is not kept\n");
    release(sram);
    return;
  }
  sram->size = size;
  sram->cart = vh_cart_id(machine);
  if (lock_cartridge(sram, rom_path)) say_another_copy(sram);

  // Read one byte past the cartridge's size at most: a longer file is refused whatever it
  // is, and a FIFO or a device in its place never holds the start up.
  std::vector<unsigned char> file;
  char reason[160] = "";
  VhReadStatus status = VhReadStatus::missing;
  if (is_link(sram->path)) {
    // No save is written through a link it did not make: nor read through one it will not keep.
    turn_off(sram, "it is a link");
  } else if (vh_platform_same_file(sram->path, rom_path)) {
    turn_off(sram, "it is the cartridge image itself");
  } else {
    status = vh_read_file(sram->path, static_cast<size_t>(size), &file, reason, sizeof(reason));
    char why[96];
    if (status == VhReadStatus::missing) {
      // No save yet: the file (and its identity) appear once the game writes its battery RAM.
    } else if (status == VhReadStatus::too_large ||
               (status == VhReadStatus::ok && file.size() != static_cast<size_t>(size))) {
      snprintf(why, sizeof why, "the file is %lld bytes, not %d", file_size(sram->path), size);
      turn_off(sram, why);
    } else if (status == VhReadStatus::not_regular) {
      turn_off(sram, is_folder(sram->path) ? "a folder is in its place"
                                           : "it is not a regular file (a FIFO or a device)");
    } else if (status != VhReadStatus::ok) {
      snprintf(why, sizeof why, "cannot read it (%s)", reason);
      turn_off(sram, why);
    } else {
      // A save made before identities were kept is taken as this cartridge's and claimed.
      const int known = check_identity(sram, true);
      if (known >= 0) {
        if (known == 0 && !claim_save(sram, reason, sizeof(reason))) {
          fprintf(stderr, "[SRAM] %s: %s\n", sram->path, reason);
        }
        snes_loadBattery(machine, file.data(), size);
      }
    }
  }
  if (status == VhReadStatus::missing && !sram->off[0]) {
    // No save yet: a record of this cartridge is locked at once (another's is replaced with
    // the first save).
    check_identity(sram, false);
  }
  snes_saveBattery(machine, sram->saved);
  sram->attached = true;
}

bool vh_sram_flush(VhSram* sram, Snes* machine) {
  if (sram->size == 0 || sram->blocked) return true;
  snes_saveBattery(machine, sram->scratch);
  if (memcmp(sram->scratch, sram->saved, static_cast<size_t>(sram->size)) == 0) return true;
  char reason[160] = "";
  if (sram->off[0]) {
    snprintf(sram->failure, sizeof(sram->failure), "%s", sram->off);
    return false;
  }
  static constexpr const char* kKind = "a battery save of this cartridge's size";
  const VhWriteRule rule = {kKind, 0, is_battery_file, &sram->size, false};
  VhWriteStatus status = VhWriteStatus::failed;
  if (claim_save(sram, reason, sizeof(reason))) {
    status = vh_atomic_write_file(sram->path, sram->scratch, static_cast<size_t>(sram->size), reason,
                                  sizeof(reason), &rule);
  }
  if (status != VhWriteStatus::written) {
    fprintf(stderr, "[SRAM] Cannot write %s: %s\n", sram->path, reason);
    // Kept in memory as it is: the next check writes it again, so a disk that has room again
    // (or a file made writable again) gets the save.
    sram->failed_saves++;
    snprintf(sram->failure, sizeof(sram->failure), "%s", reason);
    return false;
  }
  memcpy(sram->saved, sram->scratch, static_cast<size_t>(sram->size));
  sram->failure[0] = '\0';
  return true;
}

bool vh_sram_frame(VhSram* sram, Snes* machine) {
  if (++sram->frames_since_check < kVhSramSaveInterval) return true;
  sram->frames_since_check = 0;
  if (sram->off[0]) {
    // Saving off: the first change the game makes is the moment to say it is lost.
    if (sram->off_change_reported || vh_sram_flush(sram, machine)) return true;
    sram->off_change_reported = true;
    fprintf(stderr, "[SRAM] %s: the game's battery save changed and cannot be kept: %s\n", sram->path,
            sram->off);
    return false;
  }
  return vh_sram_flush(sram, machine);
}

bool vh_sram_detach(VhSram* sram, Snes* machine) {
  const bool last_ok = vh_sram_flush(sram, machine);
  if (!last_ok && sram->off[0]) {
    fprintf(stderr, "[SRAM] %s: the game's battery save changed and was not kept: %s\n", sram->path,
            sram->off);
  }
  const bool ok = last_ok && sram->failed_saves == 0;
  release(sram);
  *sram = VhSram{};
  sram->lock = -1;
  sram->save_lock = -1;
  return ok;
}

bool vh_sram_off_notice(const VhSram* sram, char* line, size_t line_size) {
  if (!sram->off[0] || line_size == 0) return false;
  snprintf(line, line_size, "%s", sram->off);
  vh_snes_text_upper(line);
  return true;
}
