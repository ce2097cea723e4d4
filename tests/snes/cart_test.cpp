/*
 * Exercises the SNES cartridge loader and its memory map on images built in memory. An image
 * starts as an index-dependent pattern, has its candidate header areas zeroed and then receives
 * the headers under test. The loader tests pass such images through snes_loadRom and compare the
 * printed text, detected mapping, sizes and ROM bytes. The map tests skip detection: they hand a
 * type and sizes straight to cart_load and probe single addresses for ROM, SRAM or open bus. One
 * further test drives two machines through the same images and compares their saved states.
 */
#include "snes/cart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

// --- building cartridge images ------------------------------------------------

struct Header {
  // Designated initializers must name fields in declaration order, so moving a field here breaks
  // the tables below that set several at once.
  int at = 0;                  // file offset of the $xFC0 header area
  u8 speedMap = 0x30;          // speed nibble 3, map nibble 0
  u8 chipset = 0x00;           // coprocessor nibble, chips nibble
  // RAM size is 1024 << code in the cases below, so 3 asks for 8192 bytes; the cases that leave it
  // at 0 expect no RAM.
  u8 ramCode = 0;
  u8 region = 1;               // North America: NTSC
  u16 reset = 0x8000;
  u8 firstOpcode = 0x78;       // SEI
  bool checksumOk = true;
  const char* title = "VARNHOLD TEST";
};

// Bytes that vary with the index, so mirrored and shifted copies are told apart.
u8 patternByte(u32 i) { return static_cast<u8>((i * 2654435761u) >> 24); }

// A byte depends on its index alone, so a shorter image equals the start of a longer one.
std::vector<u8> patternImage(int size) {
  std::vector<u8> image(size);
  for (int i = 0; i < size; i++) image[i] = patternByte(static_cast<u32>(i));
  return image;
}

// Zeroed header areas score far below zero, so only the headers written later compete.
void clearCandidates(std::vector<u8>& image) {
  // The second offset of each pair lies $200 further on, where the same header lands when 512
  // copier bytes precede the ROM. An area that would run past the end is skipped; one that ends
  // exactly there, as $7FC0 does in a 32 KiB image, is still cleared.
  for (int p : {0x7FC0, 0x81C0, 0xFFC0, 0x101C0, 0x40FFC0, 0x4101C0}) {
    if (p + 0x40 <= static_cast<int>(image.size())) std::memset(&image[p], 0, 0x40);
  }
}

// Writes only the fields the tests vary; the remaining header bytes keep what the image held,
// which is zero after clearCandidates. The caller must place h.at so that the 62 bytes from it lie
// inside the image.
void writeHeader(std::vector<u8>& image, const Header& h) {
  u8* p = &image[h.at];
  // Spaces go in first because the title is copied without its terminator: a short one ends up
  // padded to 21 characters, as the expected output shows, and a longer one is cut there.
  std::memset(p, ' ', 21);
  std::memcpy(p, h.title, std::min<size_t>(21, std::strlen(h.title)));
  p[21] = h.speedMap;
  p[22] = h.chipset;
  p[24] = h.ramCode;
  p[25] = h.region;
  const u16 checksum = 0x1234;
  // The pair is valid when it adds up to $FFFF: $1234 + $EDCB does, while $1234 + $1111 gives
  // $2345.
  const u16 complement = h.checksumOk ? static_cast<u16>(~checksum) : 0x1111;
  // 16-bit fields are stored low byte first, with the complement ahead of the checksum.
  p[28] = complement & 0xFF;
  p[29] = complement >> 8;
  p[30] = checksum & 0xFF;
  p[31] = checksum >> 8;
  p[60] = h.reset & 0xFF;
  p[61] = h.reset >> 8;
  // Turns the CPU's reset address into a file offset in the same 32 KiB half as the header. A
  // header at $FFC0 with reset $8000 gives $FFC0 - $7FC0 + 0 = $8000; one at $7FC0 with reset
  // $1234 gives $1234. An offset outside the image leaves it unchanged.
  const int first = h.at - 0x7FC0 + (h.reset & 0x7FFF);
  if (first >= 0 && first < static_cast<int>(image.size())) image[first] = h.firstOpcode;
}

// The order matters: clearing must follow the pattern, whose bytes could otherwise earn points as
// a stray header, and must precede writeHeader, whose work it would wipe out.
std::vector<u8> makeImage(int size, std::initializer_list<Header> headers) {
  std::vector<u8> image = patternImage(size);
  clearCandidates(image);
  for (const Header& h : headers) writeHeader(image, h);
  return image;
}

// Ties a machine's lifetime to a scope, so an ASSERT that leaves a test early still frees it.
// Copying one would free the same pointer twice.
struct Machine {
  Snes* snes = snes_init();
  ~Machine() { snes_free(snes); }
};

// Loads and returns what the loader printed.
std::string load(Snes* snes, const u8* data, int size, bool* ok) {
  // Capture begins after snes_init has run, so only the loader's own text is returned. It must end
  // before the next load, as GoogleTest allows one stdout capture at a time.
  testing::internal::CaptureStdout();
  *ok = snes_loadRom(snes, data, size);
  return testing::internal::GetCapturedStdout();
}

// --- the loader -----------------------------------------------------------------

struct LoadCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  std::vector<u8> image;
  u8 type;
  // The size after filling up to a power of two, which can exceed the image: 6 MiB of ExHiROM
  // gives 8 MiB.
  int romSize;
  int sramSize;
  bool pal;
  int romStart;  // offset in the image of the cartridge's first ROM byte
  const char* printed;
};

std::vector<LoadCase> loadCases() {
  std::vector<LoadCase> cases;
  cases.push_back({"LoRom2MiB", makeImage(0x200000, {{.at = 0x7FC0}}), CART_LOROM, 0x200000, 0,
                   false, 0,
                   "Loaded LoROM rom (NTSC)\n\"VARNHOLD TEST        \"\n"
                   "32K banks: 64, ramsize: 0\n"});
  {
    // The 512 filler bytes push the header from $7FC0 to $81C0 in the file. The expected size
    // stays 2 MiB, and romStart makes the byte comparison begin behind them.
    std::vector<u8> image(512, 0xEE);
    std::vector<u8> body = makeImage(0x200000, {{.at = 0x7FC0}});
    image.insert(image.end(), body.begin(), body.end());
    cases.push_back({"CopierHeaderIsDropped", image, CART_LOROM, 0x200000, 0, false, 512,
                     "Loaded LoROM rom (NTSC)\n\"VARNHOLD TEST        \"\n"
                     "32K banks: 64, ramsize: 0\n"});
  }
  // RAM code 3 gives 1024 << 3 = 8192 bytes, and 1 MiB divided into 64 KiB banks gives the 16 in
  // the printed line.
  cases.push_back({"HiRomWithBatteryRam",
                   makeImage(0x100000, {{.at = 0xFFC0, .speedMap = 0x31, .chipset = 0x02,
                                         .ramCode = 3, .title = "HIGH"}}),
                   CART_HIROM, 0x100000, 8192, false, 0,
                   "Loaded HiROM rom (NTSC)\n\"HIGH                 \"\n"
                   "64K banks: 16, ramsize: 8192\n"});
  cases.push_back({"PalRegion", makeImage(0x8000, {{.at = 0x7FC0, .region = 2, .title = "EU"}}),
                   CART_LOROM, 0x8000, 0, true, 0,
                   "Loaded LoROM rom (PAL)\n\"EU                   \"\n"
                   "32K banks: 1, ramsize: 0\n"});
  cases.push_back({"Dsp1LoRom",
                   makeImage(0x100000, {{.at = 0x7FC0, .chipset = 0x03, .ramCode = 1,
                                         .title = "PILOT"}}),
                   CART_DSP1_LOROM, 0x100000, 2048, false, 0,
                   "Detected DSP-1 LoROM cart\nLoaded DSP-1 LoROM rom (NTSC)\n"
                   "\"PILOT                \"\n32K banks: 32, ramsize: 2048\n"});
  cases.push_back({"Dsp1HiRom",
                   makeImage(0x80000, {{.at = 0xFFC0, .speedMap = 0x31, .chipset = 0x05,
                                        .ramCode = 1, .title = "RACER"}}),
                   CART_DSP1_HIROM, 0x80000, 2048, false, 0,
                   "Detected DSP-1 HiROM cart\nLoaded DSP-1 HiROM rom (NTSC)\n"
                   "\"RACER                \"\n64K banks: 8, ramsize: 2048\n"});
  cases.push_back({"SuperFx",
                   makeImage(0x100000, {{.at = 0x7FC0, .speedMap = 0x20, .chipset = 0x15,
                                         .ramCode = 5, .title = "STAR"}}),
                   CART_LOROM_SUPERFX, 0x100000, 32768, false, 0,
                   "Loaded LoROM+SuperFX rom (NTSC)\n\"STAR                 \"\n"
                   "32K banks: 32, ramsize: 32768\n"
                   "Super FX GSU-2 initialized (64 KB work RAM)\n"});
  // The header lies above 4 MiB, so the image needs at least $410000 bytes to contain it. The 8
  // MiB buffer is what the printed 128 banks count.
  cases.push_back({"ExHiRom",
                   makeImage(0x600000, {{.at = 0x40FFC0, .speedMap = 0x35, .title = "BIG"}}),
                   CART_EXHIROM, 0x800000, 0, false, 0,
                   "Loaded ExHiROM rom (NTSC)\n\"BIG                  \"\n"
                   "64K banks: 128, ramsize: 0\n"});
  // Both headers earn the full 47 points, which leaves the decision to the tie rule alone.
  cases.push_back({"TieGoesToTheHigherCandidate",
                   makeImage(0x20000, {{.at = 0x7FC0, .title = "LOW"},
                                       {.at = 0xFFC0, .title = "HIGH"}}),
                   CART_HIROM, 0x20000, 0, false, 0,
                   "Loaded HiROM rom (NTSC)\n\"HIGH                 \"\n"
                   "64K banks: 2, ramsize: 0\n"});
  // The low header drops from 47 to 19 because its vector term goes from +8 to -20. The high one
  // loses 14 for its checksum and still wins with 33.
  cases.push_back({"ResetVectorBelowRomLoses",
                   makeImage(0x20000, {{.at = 0x7FC0, .reset = 0x1234, .title = "LOW"},
                                       {.at = 0xFFC0, .checksumOk = false, .title = "HIGH"}}),
                   CART_HIROM, 0x20000, 0, false, 0,
                   "Loaded HiROM rom (NTSC)\n\"HIGH                 \"\n"
                   "64K banks: 2, ramsize: 0\n"});
  {
    // The HiROM header's last bytes are cut off: it cannot compete.
    std::vector<u8> image = makeImage(0x10000, {{.at = 0xFFC0, .title = "CUT"}});
    // Keeps $30 of the header's $40 bytes, so its reset vector at offset 60 is gone. The zeroed
    // LoROM header is used instead: its 21 zero title bytes print as dots, and the remaining $FFF0
    // bytes still fill up to $10000.
    image.resize(0xFFC0 + 0x30);
    cases.push_back({"TruncatedHeaderFallsBackToLoRom", image, CART_LOROM, 0x10000, 0, false, 0,
                     "Loaded LoROM rom (NTSC)\n\".....................\"\n"
                     "32K banks: 2, ramsize: 0\n"});
  }
  {
    // Both header areas score the same: -4 -2 +5 -2 -2 -6 +8 -6 = -9. The tie rule alone would
    // pick HiROM, so this row pins the fallback to LoROM when no header scores well.
    std::vector<u8> image(0x10000, 0xFF);
    image[0x7FC0] = 'A';
    image[0x7FC1] = 0x7F;  // not printable
    // Its RAM code $FF asks for 1024 << 31 bytes: capped at the 512 KiB the map can reach.
    cases.push_back({"GarbageScoresBadlyAndLoadsAsLoRom", image, CART_LOROM, 0x10000, 0x80000,
                     false, 0,
                     "Loaded LoROM rom (NTSC)\n\"A....................\"\n"
                     "32K banks: 2, ramsize: 524288\n"});
  }
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Without it a failure would dump the struct's raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoaderTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoaderTest, DetectsMappingPrintsItsLinesAndLoadsTheImage) {
  const LoadCase& c = GetParam();
  Machine m;
  // Starts from the opposite of the expected timing, so a loader that leaves the flag untouched
  // fails the check below.
  m.snes->palTiming = !c.pal;
  bool ok = false;
  const std::string printed = load(m.snes, c.image.data(), static_cast<int>(c.image.size()), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(printed, c.printed);
  const Cart* cart = m.snes->cart;
  EXPECT_EQ(cart->type, c.type);
  // Fatal on a mismatch, because the memcmp at the end reads up to c.romSize bytes from cart->rom.
  ASSERT_EQ(cart->romSize, c.romSize);
  EXPECT_EQ(cart->sramSize, c.sramSize);
  EXPECT_EQ(cart->sram == nullptr, c.sramSize == 0);
  for (int i = 0; i < c.sramSize; i++) ASSERT_EQ(cart->sram[i], 0) << i;
  EXPECT_EQ(m.snes->palTiming, c.pal);
  // Compares only bytes the image supplies; what the loader adds to reach a power of two is left
  // to MirrorTest.
  const int length = static_cast<int>(c.image.size()) - c.romStart;
  EXPECT_EQ(std::memcmp(cart->rom, c.image.data() + c.romStart, std::min(length, c.romSize)), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, LoaderTest, testing::ValuesIn(loadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The header score, term by term: speed nibble 2/3 +5 (else -4); map nibble <= 3 or 5
// +5 (-2); coprocessor nibble <= 5 or >= 14 +5 (-2); chips nibble 0-6, 9, 10 +5 (-2);
// region <= $14 +5 (-2); checksum + complement = $FFFF +8 (-6); reset vector >= $8000
// +8 (-20); first instruction SEI/CLC +6, JMP/JML/STZ +3, BRK/$FF/STP -6, else 0.
// A valid header starting with SEI scores 5 x 5 + 8 + 8 + 6 = 47; the same starting
// with JMP 44. Each row flips one term of the 47-point header while a 44-point rival
// stands at another position; ties go to the higher candidate (HiROM over LoROM,
// ExHiROM over HiROM).
enum class At { LoRom, HiRom, ExHiRom };

// One duel between two headers in the same image. The target takes the position named here and the
// rival another one: HiROM against a LoROM or ExHiROM target, LoROM against a HiROM target.
struct ScoreCase {
  const char* name;
  At target;
  Header header;  // the target's header with the one term changed; `at` is filled in
  const char* winner;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class HeaderScoreTest : public testing::TestWithParam<ScoreCase> {};

// Judges the outcome twice: by the mapping name in the first printed line, which follows from the
// winning position, and by which of the two titles was printed.
TEST_P(HeaderScoreTest, OneFlippedTermDecidesAgainstARivalHeader) {
  const ScoreCase& c = GetParam();
  Header target = c.header;
  target.title = "TARGET";
  Header rival{.firstOpcode = 0x4C, .title = "RIVAL"};  // JMP: 44
  int size = 0x10000;
  switch (c.target) {
    case At::LoRom: target.at = 0x7FC0; rival.at = 0xFFC0; break;
    case At::HiRom: target.at = 0xFFC0; rival.at = 0x7FC0; break;
    // The header ends at $40FFC0 + $40 = $410000, so this is the smallest image that contains it.
    case At::ExHiRom: target.at = 0x40FFC0; rival.at = 0xFFC0; size = 0x410000; break;
  }
  const std::vector<u8> image = makeImage(size, {target, rival});
  Machine m;
  bool ok = false;
  const std::string printed = load(m.snes, image.data(), size, &ok);
  ASSERT_TRUE(ok);
  // Reduces a line such as "Loaded HiROM rom (NTSC)" to "Loaded HiROM", so the region code a row
  // changes has no say in the comparison.
  const std::string first = printed.substr(0, printed.find('\n'));
  EXPECT_EQ(first.substr(0, first.find(" rom (")), std::string("Loaded ") + c.winner);
  // The opening quote and the trailing space tie the match to the printed title field, which is
  // padded with spaces.
  const bool targetWon = printed.find("\"TARGET ") != std::string::npos;
  const bool rivalWon = printed.find("\"RIVAL ") != std::string::npos;
  EXPECT_NE(targetWon, rivalWon);
}

// The number after a row is the target's score, to be held against the rival's 44. A term that
// falls from +5 to -2 costs 7 and gives 40; speed costs 9 and gives 38; NOP earns 0 in place of 6
// and gives 41. Rows at 44 rest on the tie rule, so the same score loses for LoROM and wins for
// HiROM.
INSTANTIATE_TEST_SUITE_P(
    Terms, HeaderScoreTest,
    testing::Values(
        // LoROM 47 against a HiROM rival of 44.
        ScoreCase{"LoValid", At::LoRom, {}, "LoROM"},
        ScoreCase{"LoSpeed1", At::LoRom, {.speedMap = 0x10}, "HiROM"},             // 38
        ScoreCase{"LoSpeed2Passes", At::LoRom, {.speedMap = 0x20}, "LoROM"},       // 47
        ScoreCase{"LoMap4", At::LoRom, {.speedMap = 0x34}, "HiROM"},               // 40
        ScoreCase{"LoMap5Passes", At::LoRom, {.speedMap = 0x35}, "LoROM"},         // 47
        ScoreCase{"LoCoprocessor6", At::LoRom, {.chipset = 0x60}, "HiROM"},        // 40
        ScoreCase{"LoCoprocessor14Passes", At::LoRom, {.chipset = 0xE0}, "LoROM"}, // 47
        ScoreCase{"LoChips7", At::LoRom, {.chipset = 0x07}, "HiROM"},              // 40
        ScoreCase{"LoChips10Passes", At::LoRom, {.chipset = 0x0A}, "LoROM"},       // 47
        ScoreCase{"LoRegion15", At::LoRom, {.region = 0x15}, "HiROM"},             // 40
        ScoreCase{"LoRegion14Passes", At::LoRom, {.region = 0x14}, "LoROM"},       // 47
        ScoreCase{"LoChecksum", At::LoRom, {.checksumOk = false}, "HiROM"},        // 33
        // $0000 points at the same file byte as $8000, so only the vector term moves.
        ScoreCase{"LoResetVector", At::LoRom, {.reset = 0x0000}, "HiROM"},         // 19
        ScoreCase{"LoClc", At::LoRom, {.firstOpcode = 0x18}, "LoROM"},             // 47
        ScoreCase{"LoJmpTies", At::LoRom, {.firstOpcode = 0x4C}, "HiROM"},         // 44
        ScoreCase{"LoBrk", At::LoRom, {.firstOpcode = 0x00}, "HiROM"},             // 35
        ScoreCase{"LoNop", At::LoRom, {.firstOpcode = 0xEA}, "HiROM"},             // 41
        // HiROM 47 against a LoROM rival of 44.
        ScoreCase{"HiValid", At::HiRom, {}, "HiROM"},
        ScoreCase{"HiSpeed1", At::HiRom, {.speedMap = 0x10}, "LoROM"},             // 38
        ScoreCase{"HiMap4", At::HiRom, {.speedMap = 0x34}, "LoROM"},               // 40
        ScoreCase{"HiCoprocessor6", At::HiRom, {.chipset = 0x60}, "LoROM"},        // 40
        ScoreCase{"HiChips7", At::HiRom, {.chipset = 0x07}, "LoROM"},              // 40
        ScoreCase{"HiRegion15", At::HiRom, {.region = 0x15}, "LoROM"},             // 40
        ScoreCase{"HiChecksum", At::HiRom, {.checksumOk = false}, "LoROM"},        // 33
        ScoreCase{"HiResetVector", At::HiRom, {.reset = 0x0000}, "LoROM"},         // 19
        ScoreCase{"HiJmlTies", At::HiRom, {.firstOpcode = 0x5C}, "HiROM"},         // 44
        ScoreCase{"HiStp", At::HiRom, {.firstOpcode = 0xDB}, "LoROM"},             // 35
        // ExHiROM 47 against a HiROM rival of 44.
        ScoreCase{"ExHiValid", At::ExHiRom, {}, "ExHiROM"},
        ScoreCase{"ExHiChecksum", At::ExHiRom, {.checksumOk = false}, "HiROM"},    // 33
        ScoreCase{"ExHiRegion15", At::ExHiRom, {.region = 0x15}, "HiROM"},         // 40
        ScoreCase{"ExHiStzTies", At::ExHiRom, {.firstOpcode = 0x9C}, "ExHiROM"}),  // 44
    [](const auto& info) { return std::string(info.param.name); });

struct MirrorCase {
  const char* name;
  int imageSize;
  int headerAt;
  int bufferSize;
  // Empty when the image already has a power-of-two size. Sources are offsets in the image as
  // well, since its bytes fill the start of the buffer.
  std::vector<std::array<int, 3>> copies;  // {destination, source, length} within the buffer
};

void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class MirrorTest : public testing::TestWithParam<MirrorCase> {};

// Checks the image's own bytes first, then each repeated stretch against the part of the image it
// must duplicate.
TEST_P(MirrorTest, FillsUpToAPowerOfTwoByRepeatingTrailingParts) {
  const MirrorCase& c = GetParam();
  const std::vector<u8> image = makeImage(c.imageSize, {{.at = c.headerAt}});
  Machine m;
  bool ok = false;
  load(m.snes, image.data(), c.imageSize, &ok);
  ASSERT_TRUE(ok);
  const Cart* cart = m.snes->cart;
  // Must hold before the comparisons below, which read cart->rom up to c.bufferSize.
  ASSERT_EQ(cart->romSize, c.bufferSize);
  EXPECT_EQ(std::memcmp(cart->rom, image.data(), c.imageSize), 0);
  int covered = c.imageSize;
  for (const auto& [dst, src, len] : c.copies) {
    EXPECT_EQ(std::memcmp(cart->rom + dst, image.data() + src, len), 0) << dst;
    covered += len;
  }
  // Guards the table itself: a row that forgets a stretch of the buffer fails here. For FortyKiB
  // the sum is $A000 + 3 x $2000 = $10000.
  EXPECT_EQ(covered, c.bufferSize);
}

// The part beyond the largest power of two is what repeats. 1.5 MiB is 1 MiB + 512 KiB, so the 512
// KiB tail appears twice; 40 KiB is 32 + 8, so the 8 KiB tail appears four times.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MirrorTest,
    testing::Values(
        MirrorCase{"Exact32KiB", 0x8000, 0x7FC0, 0x8000, {}},
        MirrorCase{"OneAndAHalfMiB", 0x180000, 0x7FC0, 0x200000, {{0x180000, 0x100000, 0x80000}}},
        MirrorCase{"ThreeMiBHiRom", 0x300000, 0xFFC0, 0x400000, {{0x300000, 0x200000, 0x100000}}},
        MirrorCase{"FortyKiB", 0xA000, 0x7FC0, 0x10000,
                   {{0xA000, 0x8000, 0x2000}, {0xC000, 0x8000, 0x2000}, {0xE000, 0x8000, 0x2000}}}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<u8> savedState(Snes* snes) {
  // Called with null, snes_saveState only reports the size; the second call fills a buffer of
  // exactly that length, so the machine must not run in between.
  std::vector<u8> state(static_cast<size_t>(snes_saveState(snes, nullptr)));
  snes_saveState(snes, state.data());
  return state;
}

// A machine that loads each image into a new buffer (the reference) and one that fills the
// buffer its last cartridge left whenever the image fits, loaded with the same images of
// every mapping from 8 MiB down to 40 KiB and back up, and with its own ROM: the two must
// agree on the ROM, the cartridge and the whole state at load and after running.
TEST(Loader, AMachineReusingItsRomBufferMatchesOneLoadedFresh) {
  std::vector<std::vector<u8>> images;
  for (const LoadCase& c : loadCases()) images.push_back(c.image);
  // The largest (ExHiROM, 8 MiB) first.
  std::iter_swap(images.begin(), std::max_element(images.begin(), images.end(), [](const auto& x, const auto& y) {
                   return x.size() < y.size();
                 }));
  images.push_back(makeImage(0xA000, {{.at = 0x7FC0, .title = "FORTY"}}));  // mirrored tail
  // Asks for 8 MiB again right after a small cartridge, so it counts as a reuse only if the buffer
  // kept its full capacity while smaller ROMs occupied it.
  images.push_back(images[0]);
  Machine fresh;
  Machine reused;
  // The one setting in which the two machines differ; any later disagreement therefore comes from
  // reusing the buffer.
  fresh.snes->cart->freshRom = true;
  int reuses = 0;
  // Runs one pass more than there are images; the last one reloads the ROM already in the machine.
  for (size_t i = 0; i <= images.size(); i++) {
    SCOPED_TRACE(i);
    // Taken before the load, because an unchanged pointer afterwards is how a reuse is recognised.
    const u8* before = reused.snes->cart->rom;
    bool okFresh = false;
    bool okReused = false;
    if (i < images.size()) {
      load(fresh.snes, images[i].data(), static_cast<int>(images[i].size()), &okFresh);
      load(reused.snes, images[i].data(), static_cast<int>(images[i].size()), &okReused);
    } else {
      // The cartridge's own ROM loaded again: read from the buffer it would be filled into.
      const std::vector<u8> copy(fresh.snes->cart->rom, fresh.snes->cart->rom + fresh.snes->cart->romSize);
      // Both machines receive the whole filled-up buffer as input, but only the second is given a
      // pointer into its own cartridge.
      load(fresh.snes, copy.data(), static_cast<int>(copy.size()), &okFresh);
      load(reused.snes, reused.snes->cart->rom, reused.snes->cart->romSize, &okReused);
    }
    ASSERT_TRUE(okFresh && okReused);
    if (reused.snes->cart->rom == before) reuses++;
    const Cart* a = fresh.snes->cart;
    const Cart* b = reused.snes->cart;
    ASSERT_EQ(a->type, b->type);
    // Fatal, since the memcmp below takes its length from one cartridge and applies it to both.
    ASSERT_EQ(a->romSize, b->romSize);
    ASSERT_EQ(a->sramSize, b->sramSize);
    EXPECT_EQ(std::memcmp(a->rom, b->rom, a->romSize), 0);
    EXPECT_EQ(savedState(fresh.snes), savedState(reused.snes));
    // Running two frames brings out differences that a comparison right after loading would miss,
    // such as code reading ROM bytes left over from the previous cartridge.
    for (int f = 0; f < 2; f++) {
      snes_runFrame(fresh.snes);
      snes_runFrame(reused.snes);
    }
    EXPECT_EQ(savedState(fresh.snes), savedState(reused.snes));
  }
  // Every image after the first 8 MiB one fits its buffer, but the reload of its own ROM.
  EXPECT_EQ(reuses, static_cast<int>(images.size()) - 1);
}

struct RejectCase {
  const char* name;
  // Bytes really allocated, kept apart from the size the loader is told so that the two can
  // disagree.
  int bufferSize;
  int claimedSize;
  bool nullData;
  const char* printed;
};

TEST(Loader, RefusesImagesItCannotUseAndKeepsThePreviousCartridge) {
  const RejectCase cases[] = {
      {"empty", 0, 0, false, "Failed to load rom: ROM too small (0 bytes)\n"},
      {"missing", 0, 0, true, "Failed to load rom: ROM too small (0 bytes)\n"},
      {"one byte short", 32767, 32767, false, "Failed to load rom: ROM too small (32767 bytes)\n"},
      {"negative size", 16, -5, false, "Failed to load rom: ROM too small (-5 bytes)\n"},
      // Refused before any byte is read, so the short buffer is never overrun.
      {"oversized", 0x8000, INT_MAX, false, "Failed to load rom: rom too big (2147483647 bytes)\n"},
  };
  Machine m;
  const std::vector<u8> good = makeImage(0x8000, {{.at = 0x7FC0}});
  bool ok = false;
  load(m.snes, good.data(), 0x8000, &ok);
  ASSERT_TRUE(ok);
  // The address is remembered as well as the size, so a refused load that swaps the buffer for
  // another of equal size is still noticed.
  const u8* rom = m.snes->cart->rom;
  // The cases share one machine on purpose: the cartridge has to survive the whole series of
  // refusals, not just a single one.
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> data(c.bufferSize, 0x78);
    const std::string printed = load(m.snes, c.nullData ? nullptr : data.data(), c.claimedSize, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(m.snes->cart->type, CART_LOROM);
    EXPECT_EQ(m.snes->cart->rom, rom);
    EXPECT_EQ(m.snes->cart->romSize, 0x8000);
  }
}

// --- the memory map -------------------------------------------------------------

constexpr u8 kOpenBus = 0xA5;
enum Source { ROM, SRAM, OPEN };

struct MapCase {
  u8 type;
  int romSize;
  int sramSize;
  u8 bank;
  u16 addr;
  Source source;
  u32 index;  // into ROM or SRAM
};

// Owns a bare machine record: the map needs nothing of it but openBus.
// The largest ROM of the map tests; smaller ones use its start.
const std::vector<u8>& sharedPattern() {
  // Built on the first call and kept until the program ends, so fixtures can hold plain pointers
  // into it and the 8 MiB are not generated again for every row.
  static const std::vector<u8> pattern = patternImage(0x800000);
  return pattern;
}

// Sets up a cartridge with a chosen mapping and no header detection. The machine record outlives
// the cartridge attached to it: the destructor body calls cart_free before the snes member is
// destroyed.
struct CartFixture {
  std::unique_ptr<Snes> snes = std::make_unique<Snes>();
  Cart* cart = nullptr;
  const u8* rom = sharedPattern().data();
  CartFixture(int type, int romSize, int sramSize) {
    snes->openBus = kOpenBus;
    cart = cart_init(snes.get());
    cart_load(cart, type, rom, romSize, sramSize);
    // Has to follow cart_load, which hands out zeroed SRAM. The formula differs from the ROM
    // pattern, so reading the wrong memory is likely to show, as is reading the wrong SRAM byte.
    for (int i = 0; i < sramSize; i++) cart->sram[i] = static_cast<u8>(~patternByte(i * 3));
  }
  ~CartFixture() { cart_free(cart); }
};

// Each row names the memory that must answer and the offset in it. The expected byte comes from
// the test's own pattern for ROM and from the cartridge's buffer for SRAM.
TEST(CartMap, ReadsReachTheRightByteOfRomSramOrOpenBus) {
  // LoROM drops bank bit 7 and counts 32 KiB per bank: $9F:FFFF is $1F x $8000 + $7FFF = $FFFFF.
  // Offsets wrap at the memory's size, so $41:0234 gives $208234, which is $8234 in 1 MiB, and
  // $70:2000 is byte 0 of 8 KiB SRAM. HiROM counts 8 KiB of SRAM per bank: $A1:7FFF is $21 x $2000
  // + $1FFF = $43FFF, which wraps to $3FFF in 32 KiB.
  const MapCase cases[] = {
      // LoROM: 32 KiB pages at $8000, whole banks where bit 6 is set; SRAM at $70-$7D/$F0-$FF.
      {CART_LOROM, 0x100000, 0x2000, 0x00, 0x8000, ROM, 0x0000},
      {CART_LOROM, 0x100000, 0x2000, 0x01, 0x8123, ROM, 0x8123},
      {CART_LOROM, 0x100000, 0x2000, 0x9F, 0xFFFF, ROM, 0xFFFFF},
      {CART_LOROM, 0x100000, 0x2000, 0x41, 0x0234, ROM, 0x8234},
      {CART_LOROM, 0x100000, 0x2000, 0x00, 0x6000, OPEN, 0},
      {CART_LOROM, 0x100000, 0x2000, 0x70, 0x0000, SRAM, 0x0000},
      {CART_LOROM, 0x100000, 0x2000, 0x70, 0x2000, SRAM, 0x0000},
      {CART_LOROM, 0x100000, 0x2000, 0xF0, 0x1234, SRAM, 0x1234},
      {CART_LOROM, 0x100000, 0x8000, 0x7D, 0x7FFF, SRAM, 0x7FFF},
      {CART_LOROM, 0x100000, 0x20000, 0x71, 0x0001, SRAM, 0x8001},
      {CART_LOROM, 0x100000, 0x2000, 0x70, 0x8000, ROM, 0x80000},
      {CART_LOROM, 0x100000, 0, 0x70, 0x1234, ROM, 0x81234 & 0xFFFFF},
      // HiROM: 64 KiB banks; SRAM in $6000-$7FFF of banks with bit 6 clear.
      {CART_HIROM, 0x100000, 0x8000, 0x00, 0x8000, ROM, 0x8000},
      {CART_HIROM, 0x100000, 0x8000, 0xC1, 0x0010, ROM, 0x10010},
      {CART_HIROM, 0x100000, 0x8000, 0x40, 0x6000, ROM, 0x6000},
      {CART_HIROM, 0x100000, 0x8000, 0x01, 0x6000, SRAM, 0x2000},
      {CART_HIROM, 0x100000, 0x8000, 0xA1, 0x7FFF, SRAM, 0x3FFF},
      {CART_HIROM, 0x100000, 0x8000, 0x00, 0x5FFF, OPEN, 0},
      {CART_HIROM, 0x100000, 0, 0x00, 0x6000, OPEN, 0},
      // ExHiROM: banks $00-$7F reach the upper 4 MiB.
      {CART_EXHIROM, 0x800000, 0x2000, 0x00, 0x8000, ROM, 0x408000},
      {CART_EXHIROM, 0x800000, 0x2000, 0x3F, 0xFFFF, ROM, 0x7FFFFF},
      {CART_EXHIROM, 0x800000, 0x2000, 0x40, 0x0000, ROM, 0x400000},
      {CART_EXHIROM, 0x800000, 0x2000, 0x80, 0x8000, ROM, 0x008000},
      {CART_EXHIROM, 0x800000, 0x2000, 0xFF, 0x0001, ROM, 0x3F0001},
      {CART_EXHIROM, 0x800000, 0x2000, 0x80, 0x6001, SRAM, 0x0001},
      // DSP-1 LoROM outside the DSP-1's windows behaves as LoROM.
      {CART_DSP1_LOROM, 0x100000, 0x2000, 0x00, 0x8000, ROM, 0x0000},
      {CART_DSP1_LOROM, 0x100000, 0x2000, 0x41, 0x0234, ROM, 0x8234},
      {CART_DSP1_LOROM, 0x100000, 0x2000, 0x70, 0x0042, SRAM, 0x0042},
      // DSP-1 HiROM: SRAM in $20-$3F:$6000-$7FFF.
      {CART_DSP1_HIROM, 0x80000, 0x8000, 0x20, 0x6000, SRAM, 0x0000},
      {CART_DSP1_HIROM, 0x80000, 0x8000, 0x21, 0x6001, SRAM, 0x2001},
      {CART_DSP1_HIROM, 0x80000, 0x8000, 0xA3, 0x7FFF, SRAM, 0x7FFF},
      {CART_DSP1_HIROM, 0x80000, 0, 0x20, 0x6000, OPEN, 0},
      {CART_DSP1_HIROM, 0x80000, 0x8000, 0x20, 0x5000, OPEN, 0},
      {CART_DSP1_HIROM, 0x80000, 0x8000, 0x00, 0x8000, ROM, 0x8000},
      {CART_DSP1_HIROM, 0x80000, 0x8000, 0xC2, 0x1000, ROM, 0x21000},
      // LoROM+SuperFX: ROM-Lo at $8000, linear 64 KiB banks at $40-$5F.
      {CART_LOROM_SUPERFX, 0x200000, 0, 0x00, 0x8000, ROM, 0x0000},
      {CART_LOROM_SUPERFX, 0x200000, 0, 0x81, 0x9000, ROM, 0x9000},
      {CART_LOROM_SUPERFX, 0x200000, 0, 0x40, 0x1234, ROM, 0x1234},
      {CART_LOROM_SUPERFX, 0x200000, 0, 0xDF, 0xFFFF, ROM, 0x1FFFFF},
      {CART_LOROM_SUPERFX, 0x200000, 0, 0x00, 0x4000, OPEN, 0},
      {CART_LOROM_SUPERFX, 0x200000, 0, 0x7C, 0x8000, OPEN, 0},
      // Nothing loaded.
      {CART_NONE, 0x8000, 0, 0x00, 0x8000, OPEN, 0},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " at " << std::hex << int(c.bank)
                                    << ":" << c.addr);
    // A new cartridge for each row, so no mapping or SRAM content carries over from the one
    // before.
    CartFixture f(c.type, c.romSize, c.sramSize);
    const u8 got = cart_read(f.cart, c.bank, c.addr);
    switch (c.source) {
      case ROM: EXPECT_EQ(got, f.rom[c.index]); break;
      case SRAM: EXPECT_EQ(got, f.cart->sram[c.index]); break;
      case OPEN: EXPECT_EQ(got, kOpenBus); break;
    }
  }
}

struct WriteCase {
  u8 type;
  int sramSize;
  u8 writeBank;
  u16 writeAddr;
  // The offset after mapping and wrapping: $70:2001 in 8 KiB of SRAM is 1, and $22:6004 on DSP-1
  // HiROM is 2 x $2000 + 4 = $4004.
  int sramIndex;  // -1: the write must change nothing
};

// Compares all of ROM and all of SRAM after a single write, so a byte that lands in the wrong
// place is caught as well as one that is lost.
TEST(CartMap, WritesReachOnlyCartridgeRamAndNeverRom) {
  const WriteCase cases[] = {
      {CART_LOROM, 0x2000, 0xF0, 0x1234, 0x1234},
      {CART_LOROM, 0x2000, 0x70, 0x2001, 0x0001},
      {CART_LOROM, 0, 0x70, 0x0000, -1},
      {CART_LOROM, 0x2000, 0x00, 0x8000, -1},
      {CART_LOROM, 0x2000, 0x7E, 0x0100, -1},
      {CART_HIROM, 0x8000, 0x81, 0x6002, 0x2002},
      {CART_HIROM, 0x8000, 0x40, 0x6000, -1},
      {CART_HIROM, 0, 0x00, 0x6000, -1},
      {CART_EXHIROM, 0x2000, 0x00, 0x7FFF, 0x1FFF},
      {CART_DSP1_LOROM, 0x2000, 0xF1, 0x0003, 0x0003},
      {CART_DSP1_HIROM, 0x8000, 0x22, 0x6004, 0x4004},
      {CART_DSP1_HIROM, 0x8000, 0x02, 0x6004, -1},
      {CART_NONE, 0, 0x70, 0x0000, -1},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " at " << std::hex
                                    << int(c.writeBank) << ":" << c.writeAddr);
    // ExHiROM gets 8 MiB because its banks $00-$7F map to the upper 4 MiB.
    CartFixture f(c.type, c.type == CART_EXHIROM ? 0x800000 : 0x80000, c.sramSize);
    // Without SRAM the pointer is null and the size 0, which makes an empty vector here and in the
    // comparison below.
    const std::vector<u8> sramBefore(f.cart->sram, f.cart->sram + c.sramSize);
    cart_write(f.cart, c.writeBank, c.writeAddr, 0x5A);
    EXPECT_EQ(std::memcmp(f.cart->rom, f.rom, f.cart->romSize), 0);
    std::vector<u8> sramExpected = sramBefore;
    if (c.sramIndex >= 0) sramExpected[c.sramIndex] = 0x5A;
    EXPECT_EQ(std::vector<u8>(f.cart->sram, f.cart->sram + c.sramSize), sramExpected);
  }
}

TEST(CartMap, LoadReplacesRomAndZeroesFreshSram) {
  // The fixture leaves patterned SRAM behind, so the zero check after the next load would expose
  // old contents.
  CartFixture f(CART_LOROM, 0x8000, 0x2000);
  const std::vector<u8> other(0x10000, 0x42);
  cart_load(f.cart, CART_HIROM, other.data(), 0x10000, 0x800);
  EXPECT_EQ(f.cart->type, CART_HIROM);
  EXPECT_EQ(f.cart->romSize, 0x10000);
  // Bank $C0 is the first 64 KiB of HiROM, so this reads the last byte of the new ROM, beyond the
  // 32 KiB the first one had.
  EXPECT_EQ(cart_read(f.cart, 0xC0, 0xFFFF), 0x42);
  ASSERT_EQ(f.cart->sramSize, 0x800);
  for (int i = 0; i < 0x800; i++) ASSERT_EQ(f.cart->sram[i], 0);
  // Going from 2 KiB of SRAM to none must drop the old buffer as well as the size: other tests
  // here take a null pointer to mean no SRAM.
  cart_load(f.cart, CART_LOROM, other.data(), 0x8000, 0);
  EXPECT_EQ(f.cart->sram, nullptr);
  EXPECT_EQ(f.cart->sramSize, 0);
}

}  // namespace
