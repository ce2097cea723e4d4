/*
 * Builds a bootable cartridge image in memory from filler, a header, a reset vector and a short
 * program.
 */
#include "support/tiny_carts.h"

#include <cstring>

std::vector<u8> battery_counter_cartridge(const char* title) {
  std::vector<u8> rom(32768, 0xEA);
  char name[21];
  memset(name, ' ', sizeof(name));
  // A short title keeps its space padding; a longer one is cut at 21 bytes, with no terminator
  // stored.
  memcpy(name, title, strnlen(title, sizeof(name)));
  memcpy(&rom[0x7FC0], name, sizeof(name));
  rom[0x7FD5] = 0x20;
  rom[0x7FD6] = 0x02;  // ROM + RAM + battery
  rom[0x7FD7] = 0x08;
  rom[0x7FD8] = 0x01;  // 2 KiB
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  const u8 code[] = {0xAF, 0x00, 0x00, 0x70,  // LDA $700000
                     0x1A,                    // INC A
                     0x8F, 0x00, 0x00, 0x70,  // STA $700000
                     0x80, 0xFE};             // BRA -2
  memcpy(rom.data(), code, sizeof(code));
  return rom;
}
