// Translating a whole catalogue: bounded on any image, every entry accounted for.
#include <gtest/gtest.h>

#include <random>

#include "support/test_files.h"
#include "tools/translator/rom_image.h"
#include "tools/translator/translate.h"

namespace {

Catalogue game_catalogue() {
  Catalogue c;
  std::string err;
  EXPECT_TRUE(catalogue_parse(read_text(VH_SOURCE_DIR "/generated/varnhold_catalogue.txt"), {}, &c, &err)) << err;
  return c;
}

// The game's 501 entries over images that hold no such game: whatever the bytes, each
// routine is translated within its budget or reported on one line, and the generated
// code stays within the catalogue's budget.
TEST(Translate, TheGameCatalogueIsBoundedOverAnyImage) {
  Catalogue cat = game_catalogue();
  ASSERT_EQ(cat.entries.size(), 501u);
  std::mt19937 rng(13);
  std::vector<u8> random(256 * 1024);
  for (u8& b : random) b = u8(rng());
  struct Case {
    const char* name;
    std::vector<u8> image;
  } cases[] = {
      {"random 256 KiB", random},
      {"all $00, 32 KiB", std::vector<u8>(32 * 1024, 0x00)},
      // SBC long,X over and over: code without end in every bank.
      {"all $FF, 32 KiB", std::vector<u8>(32 * 1024, 0xFF)},
      {"demo cartridge", read_bytes(VH_DEMO_ROM)},
  };
  AnalysisBudget budget;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.image.empty()) << c.name;
    RomImage img;
    ASSERT_TRUE(rom_image_load(&img, c.image)) << c.name;
    TranslateResult res = translate_catalogue(cat, rom_image_reader(&img), "", budget);
    ASSERT_EQ(res.routines.size(), cat.entries.size()) << c.name;
    size_t total = 0;
    int over = 0;
    for (const TrRoutine& r : res.routines) {
      total += r.nodes.size();
      EXPECT_LE(r.nodes.size(), size_t(budget.nodes)) << c.name;
      char at[16];
      snprintf(at, sizeof at, "$%06X", r.entry);
      int noted = 0;
      for (const std::string& n : res.notes) {
        EXPECT_EQ(n.find('\n'), std::string::npos) << n;
        noted += n.find(at) != std::string::npos;
      }
      if (!r.overBudget.empty()) {
        over++;
        EXPECT_EQ(noted, 1) << c.name << " " << at;
      } else if (!r.translated()) {
        EXPECT_GE(noted, 1) << c.name << " " << at << " is neither translated nor reported";
      }
    }
    EXPECT_LE(total, size_t(budget.catalogueNodes)) << c.name;
    if (std::string(c.name).find("$FF") != std::string::npos) {
      EXPECT_GT(over, 0) << "endless code is over budget";
    }
  }
}

}  // namespace
