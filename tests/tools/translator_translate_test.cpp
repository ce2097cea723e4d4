// Translating a whole catalogue: bounded on any image, every entry accounted for, and
// the intercept window kept to the catalogue's first entries.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <set>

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
  std::vector<u8> random(256 * 1024), renderable(256 * 1024);
  for (u8& b : random) b = u8(rng());
  // Only instructions the translator renders and no returns: no routine stops early.
  std::vector<u8> ops;
  for (int op = 0; op < 256; op++)
    if (analysis_translatable(u8(op)) && op != 0x60 && op != 0x6B) ops.push_back(u8(op));
  for (u8& b : renderable) b = ops[rng() % ops.size()];
  struct Case {
    const char* name;
    std::vector<u8> image;
  } cases[] = {
      {"random 256 KiB", random},
      {"renderable instructions, 256 KiB", renderable},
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

// Addresses in the order the generated registration functions hand them to the intercept
// list (banks ascending, as gen_register_all calls them).
std::vector<u32> intercept_order(const TranslateResult& res) {
  std::map<std::string, std::string> banks;
  for (const GeneratedFile& f : res.files)
    if (f.name.rfind("vh_bank_", 0) == 0) banks[f.name] = f.text;
  std::vector<u32> out;
  std::regex call(R"((func_table_register_flags|recomp_timed_add_intercept)\(0x([0-9A-F]{6})u)");
  for (const auto& [name, text] : banks)
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
      out.push_back(u32(std::stoul((*it)[2].str(), nullptr, 16)));
  return out;
}

TEST(Translate, EntriesThatFailToTranslateKeepTheirPlaceInTheInterceptWindow) {
  // 130 entries: LDA #$01; RTS, except every tenth (NOP, then no more ROM), which is not
  // translated.
  std::map<u32, u8> rom;
  std::string text;
  for (int i = 0; i < 130; i++) {
    u32 a = u32(i < 65 ? 0x008000 : 0x018000) + u32(i % 65) * 4;
    std::vector<u8> code = i % 10 == 0 ? std::vector<u8>{0xEA} : std::vector<u8>{0xA9, 0x01, 0x60};
    for (size_t k = 0; k < code.size(); k++) rom[a + u32(k)] = code[k];
    char line[32];
    snprintf(line, sizeof line, "$%02X:%04X m8\n", a >> 16, a & 0xFFFF);
    text += line;
  }
  Catalogue cat;
  std::string err;
  ASSERT_TRUE(catalogue_parse(text, {}, &cat, &err)) << err;
  TranslateResult res = translate_catalogue(
      cat, [&](u32 a) { auto it = rom.find(a); return it == rom.end() ? -1 : int(it->second); }, "");
  int translated = 0;
  for (const TrRoutine& r : res.routines) translated += r.translated();
  ASSERT_EQ(translated, 130 - 13);
  std::vector<u32> order = intercept_order(res);
  ASSERT_EQ(order.size(), cat.entries.size());
  for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(order[i], cat.entries[i].addr) << i;
}

}  // namespace
