#include "support/tiny_carts.h"

#include <cstring>

std::vector<u8> battery_counter_cartridge(const char* title) {
  std::vector<u8> rom(32768, 0xEA);
  char name[21];
  memset(name, ' ', sizeof(name));
  memcpy(name, title, strnlen(title, sizeof(name)));
  memcpy(&rom[0x7FC0], name, sizeof(name));
  rom[0x7FD5] = 0x20;
  rom[0x7FD6] = 0x02;  // ROM + RAM + battery
  rom[0x7FD7] = 0x08;
  rom[0x7FD8] = 0x01;  // 2 KiB
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  const u8 code[] = {0x9C, 0x21, 0x21,        // STZ $2121: colour 0, the backdrop
                     0xA9, 0xFF,              // LDA #$FF
                     0x8D, 0x22, 0x21,        // STA $2122
                     0xA9, 0x7F,              // LDA #$7F
                     0x8D, 0x22, 0x21,        // STA $2122: white
                     0xA9, 0x0F,              // LDA #$0F
                     0x8D, 0x00, 0x21,        // STA $2100: the screen on, full brightness
                     0xAF, 0x00, 0x00, 0x70,  // LDA $700000
                     0x1A,                    // INC A
                     0x8F, 0x00, 0x00, 0x70,  // STA $700000
                     0x80, 0xFE};             // BRA -2
  memcpy(rom.data(), code, sizeof(code));
  return rom;
}
