// The cartridge check every road shares (launcher, browser pick, drop, headless): the loader's
// size rules after a copier header is dropped, and its header and mapping choice.
#include "port/rom_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "snes/cart.h"

namespace {

// A LoROM header at $7FC0 that the loader's scoring recognises.
std::vector<u8> lorom(size_t size) {
  // The header bytes below are written without a bounds check, so size must be at least 0x8000.
  // The cases pass 65536 and kVhRomCapacity.
  std::vector<u8> rom(size, 0xEA);
  const size_t h = 0x7FC0;
  // The title field is 21 bytes padded with spaces. The copy leaves out the string's terminator,
  // and the next field starts at h + 21.
  memcpy(&rom[h], "VH ROM CHECK         ", 21);
  rom[h + 21] = 0x20;
  rom[h + 25] = 0x01;
  rom[h + 30] = 0xFF;
  rom[h + 31] = 0xFF;
  // The reset vector is little-endian: 00 80 is $8000, which LoROM maps to file offset 0, so
  // execution would start at the 0x78 written there.
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  rom[0] = 0x78;
  return rom;
}

TEST(RomImage, SizeHeaderAndMappingAsTheLoaderTakesThem) {
  // 512 bytes in front make this image larger than kVhRomCapacity, so it is accepted only if the
  // copier header comes off before the size is judged.
  std::vector<u8> copier(512, 0);
  const std::vector<u8> full = lorom(kVhRomCapacity);
  copier.insert(copier.end(), full.begin(), full.end());
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    VhRomProblem problem;
    size_t length;
    bool copier_header;
    bool header_found;
  };
  const Case cases[] = {
      {"empty", {}, VhRomProblem::empty, 0, false, false},
      {"six bytes", {'h', 'e', 'l', 'l', 'o', '\n'}, VhRomProblem::too_small, 0, false, false},
      {"one byte short of a bank", std::vector<u8>(32767, 0), VhRomProblem::too_small, 0, false, false},
      {"a bank of zeros: loaded as LoROM without a header", std::vector<u8>(32768, 0), VhRomProblem::none,
       32768, false, false},
      {"a LoROM cartridge", lorom(65536), VhRomProblem::none, 65536, false, true},
      {"full size behind a copier header", copier, VhRomProblem::none, kVhRomCapacity, true, true},
      {"a byte over full size", std::vector<u8>(kVhRomCapacity + 1, 0), VhRomProblem::too_large, 0, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check may shorten the image it is given, so each case hands over a copy.
    std::vector<u8> image = c.bytes;
    const VhRomCheck check = vh_rom_check_image(&image);
    EXPECT_EQ(check.problem, c.problem) << check.reason;
    // The reason is empty exactly when there is no problem, so both directions are tested.
    EXPECT_EQ(check.problem == VhRomProblem::none, check.reason[0] == '\0') << check.reason;
    // For refused images the remaining columns of the table are not compared.
    if (c.problem != VhRomProblem::none) continue;
    EXPECT_EQ(check.length, c.length);
    EXPECT_EQ(image.size(), c.length);
    EXPECT_EQ(check.copier_header, c.copier_header);
    EXPECT_EQ(check.header_found, c.header_found);
    EXPECT_EQ(check.mapping, CART_LOROM);
  }
}

}  // namespace
