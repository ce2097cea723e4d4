// The game's catalogue as shipped data, and the catalogue file format.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tools/translator/catalogue.h"

namespace {

// A missing or unreadable file gives an empty string rather than an error, so it shows up in the
// caller's parse or count assertions.
std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(GameCatalogue, HasTheRoutinesBanksAndRegistrationOrderOfTheGame) {
  Catalogue c;
  std::string err;
  // With an empty label map, a line naming a label fails to parse, so the shipped file has to give
  // plain addresses.
  ASSERT_TRUE(catalogue_parse(read_text(VH_SOURCE_DIR "/generated/varnhold_catalogue.txt"), {}, &c, &err)) << err;
  // Fatal on purpose: the fixed indices 127 and 128 below would read past the end of a shorter
  // list.
  ASSERT_EQ(c.entries.size(), 501u);
  // The listed banks number 47 ($00-$03, $05, $06, $08, ... $3E), one more than the
  // "46 modules" said beside the list; the list is what the routines are.
  EXPECT_EQ(c.banks.size(), 47u);
  int jsl = 0;
  for (size_t i = 0; i < c.entries.size(); i++) {
    jsl += c.entries[i].isLong;
    // The file lists them in registration (ascending) order already.
    if (i > 0) {
      // The parser sorts entries by address and keeps each one's source line, so rising line
      // numbers show that sorting moved nothing.
      EXPECT_LT(c.entries[i - 1].line, c.entries[i].line) << "out of order at " << i;
    }
    EXPECT_EQ(c.entries[i].states, 0xF) << "the game's entries carry no pinned widths";
  }
  EXPECT_EQ(jsl, 14);
  // The intercept list holds the first 128 registrations.
  EXPECT_EQ(c.entries[127].addr, 0x03BEE1u);
  EXPECT_EQ(c.entries[128].addr, 0x03BFB8u);
  EXPECT_EQ(c.entries.front().addr, 0x008202u);
  EXPECT_EQ(c.entries.back().addr, 0x3EBA33u);
  std::set<u32> all;
  for (const CatEntry& e : c.entries) all.insert(e.addr);
  ASSERT_EQ(c.same.size(), 14u);
  for (auto [a, b] : c.same) {
    // Both halves of a pair must themselves be entries; the shift then leaves the bank byte, as in
    // $03BEE1 >> 16 = $03.
    EXPECT_TRUE(all.count(a) && all.count(b)) << std::hex << a << " / " << b;
    EXPECT_EQ(a >> 16, b >> 16) << "identical bodies share a bank module";
  }
}

TEST(CatalogueFile, ResolvesLabelsPinsWidthsAndSortsEntries) {
  auto labels = labels_parse("al 0084CC .print_string\nal 008073 .main_loop\n");
  Catalogue c;
  std::string err;
  // The text runs from highest address to lowest, so the entries must come out reversed.
  ASSERT_TRUE(catalogue_parse("$01:9000 jsl m8   # comment\n00:print_string x16\n00:main_loop m16 x8\n", labels, &c,
                              &err))
      << err;
  ASSERT_EQ(c.entries.size(), 3u);
  EXPECT_EQ(c.entries[0].addr, 0x008073u);
  EXPECT_EQ(c.entries[0].states, 1 << 1);  // M16 X8 only
  EXPECT_EQ(c.entries[1].addr, 0x0084CCu);
  // A state's number is 2 for M8 plus 1 for X8. With only x16 pinned, states 0 and 2 remain,
  // giving mask 5.
  EXPECT_EQ(c.entries[1].states, (1 << 2) | (1 << 0));  // either M, X16
  EXPECT_EQ(c.entries[2].addr, 0x019000u);
  EXPECT_TRUE(c.entries[2].isLong);
  EXPECT_EQ(c.entries[2].states, (1 << 3) | (1 << 2));
  // Two entries lie in bank $00, yet it is listed once.
  EXPECT_EQ(c.banks, (std::vector<u8>{0x00, 0x01}));
}

TEST(CatalogueFile, RejectsMalformedLinesNamingTheLine) {
  struct Case {
    const char* text;
    // Matched as a substring, so the rest of the message may change freely.
    const char* message;
  } cases[] = {
      {"$00:8000\n$0:8000\n", "line 2: expected"},
      {"$00:80G0\n", "line 1: bad address"},
      {"00:nowhere\n", "line 1: unknown label \"nowhere\""},
      {"$00:8000\n$00:8000 jsl\n", "line 2: entry listed twice"},
      {"$00:8000 far\n", "line 1: unknown word \"far\""},
      {"same $00:8000\n", "line 1: \"same\" takes two addresses"},
  };
  for (const Case& k : cases) {
    // A fresh catalogue per case keeps $00:8000 from one text from counting as a duplicate in the
    // next.
    Catalogue c;
    std::string err;
    EXPECT_FALSE(catalogue_parse(k.text, {}, &c, &err)) << k.text;
    EXPECT_NE(err.find(k.message), std::string::npos) << k.text << " -> " << err;
  }
}

}  // namespace
