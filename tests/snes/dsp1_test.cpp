#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "snes/cart.h"
#include "snes/dsp1.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "snes/statehandler.h"

namespace {

constexpr u16 kData = 0x8000;

// The unit the command tests drive directly, without a cartridge around it.
Dsp1State dsp1;

// Up to seven 16-bit words, written as a brace list.
struct Words {
  Words(std::initializer_list<i16> list) : count(static_cast<int>(list.size())) {
    std::copy(list.begin(), list.end(), v.begin());
  }
  std::vector<i16> vec() const { return {v.begin(), v.begin() + count}; }
  const i16* begin() const { return v.data(); }
  const i16* end() const { return v.data() + count; }
  std::array<i16, 7> v{};
  int count;
};

struct Call {
  u8 command;
  Words params;
};

void send(const Call& call) {
  dsp1_write(&dsp1, kData, call.command);
  for (i16 p : call.params) {
    dsp1_write(&dsp1, kData, static_cast<u8>(p & 0xFF));
    dsp1_write(&dsp1, kData, static_cast<u8>(static_cast<u16>(p) >> 8));
  }
}

i16 readWord(u16 address = kData) {
  const u8 lo = dsp1_read(&dsp1, address);
  const u8 hi = dsp1_read(&dsp1, address);
  return static_cast<i16>(lo | (hi << 8));
}

std::vector<i16> readWords(int count) {
  std::vector<i16> words;
  for (int i = 0; i < count; i++) words.push_back(readWord());
  return words;
}

class Dsp1Test : public testing::Test {
 protected:
  void SetUp() override {
    dsp1_init(&dsp1);
    dsp1.statusBoundary = 0xC000;
  }
};

// fx, fy, fz, lfe, les, aas (about 30 degrees), azs (90 degrees: past the tilt limit).
const Call kCamera{0x02, {100, 200, 300, 400, 1000, 5461, 16384}};

struct CommandCase {
  const char* name;
  std::vector<Call> setup;
  Call call;
  Words expected;
};

// Expected words worked out from the command formulas with the inputs chosen so
// that no result lies within rounding distance of an integer.
std::vector<CommandCase> commandCases() {
  return {
    {"multiply", {}, {0x00, {0x4000, 0x4000}}, {0x2000}},
    {"multiply saturates", {}, {0x00, {-32768, -32768}}, {32767}},
    {"multiply rounds down", {}, {0x20, {-3, 5}}, {-1}},
    // Attitude 0 turns 90 degrees about X, 1 about Y (negative scale), 2 about Z.
    {"subjective to objective 0", {{0x01, {16384, 0, 0, 16384}}}, {0x03, {401, -803, 1205}},
     {100, 301, 200}},
    {"subjective to objective 1", {{0x11, {-16384, 0, 16384, 0}}}, {0x13, {401, -803, 1205}},
     {301, 200, -101}},
    {"subjective to objective 2", {{0x21, {16384, 16384, 0, 0}}}, {0x23, {401, -803, 1205}},
     {-201, -101, 301}},
    {"objective to subjective 0", {{0x01, {16384, 0, 0, 16384}}}, {0x0D, {401, -803, 1205}},
     {100, -302, -201}},
    {"objective to subjective 1", {{0x11, {-16384, 0, 16384, 0}}}, {0x1D, {401, -803, 1205}},
     {-302, 200, 100}},
    {"objective to subjective 2", {{0x21, {16384, 16384, 0, 0}}}, {0x2D, {401, -803, 1205}},
     {200, 100, 301}},
    {"scalar 0", {{0x01, {16384, 0, 0, 16384}}}, {0x0B, {401, -803, 1205}}, {100}},
    {"scalar 1", {{0x11, {-16384, 0, 16384, 0}}}, {0x1B, {401, -803, 1205}}, {-302}},
    {"scalar 2", {{0x21, {16384, 16384, 0, 0}}}, {0x2B, {401, -803, 1205}}, {200}},
    {"camera parameters", {}, kCamera, {178, -179, 739, -908}},
    {"triangle", {}, {0x04, {-8192, 1000}}, {-708, 707}},
    {"project", {kCamera}, {0x06, {500, -300, 100}}, {91, 193, 243}},
    {"radius", {}, {0x08, {1000, -2000, 3000}}, {0x3F00, 0x01AB}},
    {"radius keeps 32 bits", {}, {0x08, {-32768, -32768, -32768}}, {0, -32768}},
    {"raster", {kCamera}, {0x0A, {-100}}, {858, -2820, 495, 4884}},
    {"rotate", {}, {0x0C, {8192, 100, 200}}, {212, 70}},
    {"target", {kCamera}, {0x0E, {50, -40}}, {1084, -1286}},
    {"memory test", {{0x2F, {0}}}, {0x0F, {0x1234}}, {0}},
    {"inverse of zero", {}, {0x10, {0, 0}}, {0x7FFF, 47}},
    {"inverse of a half", {}, {0x10, {16384, 0}}, {16384, 2}},
    {"inverse of -6", {}, {0x10, {-24576, 3}}, {-21846, -2}},
    {"gyrate", {}, {0x14, {100, 0, 8192, 300, 100, 50}}, {241, 282, 8242}},
    {"gyrate pitched", {}, {0x14, {100, 8192, 0, 300, 200, 50}}, {524, 8392, -250}},
    {"range", {}, {0x18, {1000, 2000, 3000, 500}}, {419}},
    {"range negative", {}, {0x38, {0, 0, 0, 1000}}, {-31}},
    {"range wraps", {}, {0x18, {-32768, -32768, -32768, 0}}, {-32768}},
    {"polar", {}, {0x1C, {8192, 5461, 16384, 200, 0, 101}}, {71, 158, 141}},
    {"distance", {}, {0x28, {3, 4, 12}}, {13}},
    {"distance saturates", {}, {0x28, {-32768, -32768, -32768}}, {32767}},
    {"memory size", {}, {0x2F, {0}}, {0x0101}},
  };
}

// Parameters that drive divisors to zero and results to infinity or NaN.
std::vector<CommandCase> guardCases() {
  return {
    // azs 0: the horizon divides by sin 0 unguarded (infinity) and R1 by g(0).
    {"camera level", {}, {0x02, {0, 0, 0, 0, 1000, 0, 0}}, {32767, -32768, 0, 0}},
    {"camera level, no screen distance (NaN)", {}, {0x02, {0, 0, 0, 0, 0, 0, 0}}, {0, 0, 0, 0}},
    {"camera upside down", {}, {0x02, {0, 0, 0, 0, 1, 0, -32768}}, {32767, -32768, 0, 0}},
    {"project the eye itself", {{0x02, {0, 0, 0, 0, 1000, 0, 0}}}, {0x06, {0, 0, 0}},
     {0, 32767, 32767}},
    {"project with a NaN horizon", {{0x02, {0, 0, 0, 0, 0, 0, 0}}}, {0x06, {0, 0, 0}}, {0, 0, 0}},
    {"target on the horizon", {{0x02, {0, 0, 100, 0, 0, 0, 0}}}, {0x0E, {5, -3}},
     {-32768, 32767}},
    {"raster at zero depth", {{0x02, {0, 0, 100, 0, 0, 0, 0}}}, {0x0A, {7}},
     {32767, 0, 0, 32767}},
    {"inverse overflows to zero", {}, {0x10, {1, 32767}}, {0, 0}},
    {"inverse of an underflow", {}, {0x10, {1, -32768}}, {32767, 0}},
    {"inverse of a negative underflow", {}, {0x10, {-1, -32768}}, {-32768, 0}},
    // Pitch 90 degrees: cos is taken as 1e-6 (1000000 wraps to 16960) and the
    // tangent term leaves the integer range, giving $80000000 whose low word is 0.
    {"gyrate straight up", {}, {0x14, {100, 16384, 0, 1, 0, 0}}, {17060, 16384, 0}},
  };
}

void runCase(const CommandCase& c) {
  SCOPED_TRACE(c.name);
  for (const Call& setup : c.setup) {
    send(setup);
    readWords(dsp1.resultWords);
    ASSERT_EQ(dsp1.phase, 0);
  }
  send(c.call);
  EXPECT_EQ(readWords(c.expected.count), c.expected.vec());
  // Commands other than raster go back to waiting once their results are read.
  if (c.call.command != 0x0A) {
    EXPECT_EQ(dsp1.phase, 0);
  }
}

TEST_F(Dsp1Test, CommandsComputeTheirResults) {
  for (const CommandCase& c : commandCases()) {
    dsp1_reset(&dsp1);
    runCase(c);
  }
}

TEST_F(Dsp1Test, GuardsTurnZeroDivisorsAndNaNIntoSaturatedWords) {
  for (const CommandCase& c : guardCases()) {
    dsp1_reset(&dsp1);
    runCase(c);
  }
}

TEST_F(Dsp1Test, AttitudeCommandsStoreTheirEntryWithoutResults) {
  send({0x11, {100, 200, -300, 400}});
  EXPECT_EQ(dsp1.phase, 0);
  EXPECT_EQ(dsp1.attitude[1].scale, 100);
  EXPECT_EQ(dsp1.attitude[1].zr, 200);
  EXPECT_EQ(dsp1.attitude[1].yr, -300);
  EXPECT_EQ(dsp1.attitude[1].xr, 400);
  EXPECT_EQ(dsp1.attitude[0].scale, 0);
  EXPECT_EQ(dsp1.attitude[2].scale, 0);
}

TEST_F(Dsp1Test, RasterContinuesLineByLineUntilANewCommand) {
  send(kCamera);
  readWords(4);
  send({0x0A, {-100}});
  EXPECT_EQ(readWords(4), (std::vector<i16>{858, -2820, 495, 4884}));
  EXPECT_EQ(readWords(4), (std::vector<i16>{848, -2785, 489, 4822}));
  EXPECT_EQ(dsp1.rasterVs, -99 + 1);  // the line after the one just read is ready
  EXPECT_EQ(dsp1.phase, 3);
  // Any write in the raster phase is a new command.
  send({0x2F, {0}});
  EXPECT_EQ(readWord(), 0x0101);
  EXPECT_EQ(dsp1.phase, 0);
}

TEST_F(Dsp1Test, DataRegisterOutsideResultsReadsReadyByte) {
  EXPECT_EQ(dsp1_read(&dsp1, kData), 0x80);  // waiting for a command
  dsp1_write(&dsp1, kData, 0x00);
  dsp1_write(&dsp1, kData, 0x12);
  EXPECT_EQ(dsp1_read(&dsp1, kData), 0x80);  // mid-parameters
  EXPECT_EQ(dsp1.byteIndex, 1);       // and the read took nothing
}

TEST_F(Dsp1Test, WriteWhileResultsPendingSkipsOneByte) {
  send({0x08, {1000, -2000, 3000}});  // results $3F00, $01AB
  dsp1_write(&dsp1, kData, 0x2F);           // not a command here: it drops the $00
  EXPECT_EQ(dsp1_read(&dsp1, kData), 0x3F);
  EXPECT_EQ(dsp1_read(&dsp1, kData), 0xAB);
  EXPECT_EQ(dsp1_read(&dsp1, kData), 0x01);
  EXPECT_EQ(dsp1.phase, 0);
}

TEST_F(Dsp1Test, UnknownCommandsLeaveTheUnitWaitingForACommand) {
  for (u8 unknown : {0x05, 0x07, 0x09, 0x30, 0x39, 0x40, 0xFF}) {
    SCOPED_TRACE(unknown);
    dsp1_write(&dsp1, kData, unknown);
    EXPECT_EQ(dsp1.phase, 0);
    EXPECT_EQ(dsp1.command, unknown);
    send({0x2F, {0}});
    EXPECT_EQ(readWord(), 0x0101);
  }
}

TEST_F(Dsp1Test, EvenParameterByteClearsTheHighByte) {
  send({0x00, {-1, 0x4000}});  // P0 = $FFFF
  readWord();
  dsp1_write(&dsp1, kData, 0x00);
  dsp1_write(&dsp1, kData, 0x00);  // low byte only ...
  EXPECT_EQ(dsp1.params[0], 0);  // ... yet the old $FF high byte is gone
}

TEST_F(Dsp1Test, StatusReadsReadyInEveryPhaseAndIgnoresWrites) {
  const u16 status = 0xC000;
  EXPECT_EQ(dsp1_read(&dsp1, status), 0x80);
  dsp1_write(&dsp1, status, 0x2F);  // would start a command if taken
  EXPECT_EQ(dsp1.phase, 0);
  dsp1_write(&dsp1, kData, 0x2F);
  EXPECT_EQ(dsp1_read(&dsp1, status), 0x80);  // parameters
  dsp1_write(&dsp1, kData, 0x00);
  dsp1_write(&dsp1, kData, 0x00);
  EXPECT_EQ(dsp1_read(&dsp1, 0xFFFF), 0x80);  // results pending
  EXPECT_EQ(readWord(), 0x0101);       // and the status reads consumed nothing
  send({0x0A, {0}});
  EXPECT_EQ(dsp1_read(&dsp1, status), 0x80);  // raster
  EXPECT_EQ(dsp1.byteIndex, 0);
}

// Every command byte with extreme parameters under extreme cameras: the
// transfer always completes and the unit returns to waiting for a command.
TEST_F(Dsp1Test, ExtremeParametersNeverBreakTheProtocol) {
  const i16 patterns[] = {0, -32768, 32767, 16384, -16384};
  const Call cameras[] = {
      {0x02, {0, 0, 0, 0, 0, 0, 0}},
      {0x02, {-32768, 32767, -32768, 32767, -32768, 16384, 14540}},
      {0x02, {32767, -32768, 32767, -32768, 32767, -16384, -32768}},
  };
  for (const Call& camera : cameras) {
    for (i16 pattern : patterns) {
      for (int command = 0; command < 256; command++) {
        dsp1_reset(&dsp1);
        send(camera);
        readWords(4);
        for (u8 n : {0, 1, 2}) send({static_cast<u8>(n << 4 | 1), {pattern, pattern, pattern, pattern}});
        dsp1_write(&dsp1, kData, static_cast<u8>(command));
        if (dsp1.phase == 0) continue;
        const int params = dsp1.paramWords;
        for (int i = 0; i < params; i++) {
          dsp1_write(&dsp1, kData, static_cast<u8>(pattern));
          dsp1_write(&dsp1, kData, static_cast<u8>(static_cast<u16>(pattern) >> 8));
        }
        readWords(dsp1.resultWords);
        ASSERT_EQ(dsp1.phase, command == 0x0A ? 3 : 0) << "command " << command;
      }
    }
  }
}

TEST_F(Dsp1Test, ResetKeepsOnlyTheStatusBoundary) {
  dsp1.statusBoundary = 0x7000;
  send({0x11, {1, 2, 3, 4}});
  send({0x02, {1, 2, 3, 4, 5, 6, 7}});
  dsp1_reset(&dsp1);
  Dsp1State cleared{};
  cleared.statusBoundary = 0x7000;
  EXPECT_EQ(std::memcmp(&dsp1, &cleared, sizeof(dsp1)), 0);
  dsp1_init(&dsp1);
  EXPECT_EQ(dsp1.statusBoundary, 0);
}

std::vector<u8> saveDsp1() {
  StateHandler* sh = sh_init(true, nullptr, 0);
  dsp1_handleState(&dsp1, sh);
  std::vector<u8> bytes(sh->data, sh->data + sh->offset);
  sh_free(sh);
  return bytes;
}

void loadDsp1(const std::vector<u8>& bytes) {
  StateHandler* sh = sh_init(false, bytes.data(), static_cast<int>(bytes.size()));
  dsp1_handleState(&dsp1, sh);
  sh_free(sh);
}

TEST_F(Dsp1Test, StateIsTheRawRecordInFieldOrder) {
  send({0x0A, {0x1234}});
  dsp1_read(&dsp1, kData);
  const std::vector<u8> bytes = saveDsp1();
  ASSERT_EQ(bytes.size(), 74u);
  EXPECT_EQ(bytes[0], 0x00);  // statusBoundary $C000, low byte first
  EXPECT_EQ(bytes[1], 0xC0);
  EXPECT_EQ(bytes[2], 3);     // phase
  EXPECT_EQ(bytes[3], 0x0A);  // command
  EXPECT_EQ(bytes[4], 1);     // byteIndex
  EXPECT_EQ(bytes[10], 0x34);  // params[0]
  EXPECT_EQ(bytes[72], 0x34);  // rasterVs
  EXPECT_EQ(bytes[73], 0x12);

  // Restoring mid-transfer continues with the same bytes, across the next line.
  std::vector<u8> first, again;
  for (int i = 0; i < 15; i++) first.push_back(dsp1_read(&dsp1, kData));
  loadDsp1(bytes);
  for (int i = 0; i < 15; i++) again.push_back(dsp1_read(&dsp1, kData));
  EXPECT_EQ(again, first);
}

// --- Through the cartridge map ---

struct CartFixture {
  Cart* cart = cart_init(nullptr);
  explicit CartFixture(int type, int sramSize = 0) {
    std::vector<u8> rom(0x8000, 0xEE);
    cart_load(cart, type, rom.data(), static_cast<int>(rom.size()), sramSize);
  }
  ~CartFixture() { cart_free(cart); }
  void write(u32 addr, u8 value) { cart_write(cart, addr >> 16, addr & 0xFFFF, value); }
  u8 read(u32 addr) { return cart_read(cart, addr >> 16, addr & 0xFFFF); }
};

TEST(Dsp1CartTest, LoRomRoutesDataAndStatus) {
  CartFixture c(CART_DSP1_LOROM);
  const Dsp1State& dsp1 = *c.cart->dsp1;
  EXPECT_EQ(dsp1.statusBoundary, 0xC000);
  for (u32 status : {0x30C000u, 0x20FFFFu, 0xBFC000u, 0x007000u, 0x1F7FFFu, 0x807000u}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(c.read(status), 0x80);
  }
  // Command through the upper banks, parameters through the low-bank window.
  c.write(0x308000, 0x00);
  for (u8 b : {0x00, 0x40, 0x00, 0x40}) c.write(0x006000, b);
  c.write(0x007000, 0x55);              // status write: ignored
  EXPECT_EQ(c.read(0x300000), 0x00);    // open bus below $8000, consumes nothing
  EXPECT_EQ(c.read(0x00C000), 0xEE);    // banks $00-$1F at $8000+ stay ROM
  EXPECT_EQ(c.read(0x3FBFFF), 0x00);    // R0 = $2000 from the data register
  EXPECT_EQ(c.read(0x006FFF), 0x20);
  EXPECT_EQ(dsp1.phase, 0);
}

TEST(Dsp1CartTest, HiRomRoutesDataAndStatus) {
  CartFixture c(CART_DSP1_HIROM, 0x2000);
  const Dsp1State& dsp1 = *c.cart->dsp1;
  EXPECT_EQ(dsp1.statusBoundary, 0x7000);
  EXPECT_EQ(c.read(0x007000), 0x80);
  EXPECT_EQ(c.read(0x1F7FFF), 0x80);
  c.write(0x006000, 0x2F);
  c.write(0x106FFF, 0x00);
  c.write(0x006000, 0x00);
  c.write(0x207000, 0x99);  // battery RAM, not the DSP-1
  EXPECT_EQ(c.read(0x207000), 0x99);
  EXPECT_EQ(c.read(0x006000), 0x01);
  EXPECT_EQ(c.read(0x806000), 0x01);
  EXPECT_EQ(dsp1.phase, 0);
}

// Each DSP-1 cartridge owns its unit: a transfer one leaves pending is not seen through
// another, and loading an image of another mapping gives the unit that mapping's status
// boundary, or takes it away.
TEST(Dsp1CartTest, EachCartridgeOwnsItsUnit) {
  CartFixture a(CART_DSP1_LOROM), b(CART_DSP1_LOROM);
  a.write(0x308000, 0x00);  // multiply: two parameters, one result
  for (u8 v : {0x00, 0x40, 0x00, 0x40}) a.write(0x308000, v);
  EXPECT_EQ(b.read(0x308000), 0x80) << "the other unit waits for a command";
  EXPECT_EQ(a.read(0x308000), 0x00);
  EXPECT_EQ(a.read(0x308000), 0x20);
  std::vector<u8> rom(0x8000, 0xEE);
  cart_load(a.cart, CART_DSP1_HIROM, rom.data(), static_cast<int>(rom.size()), 0);
  ASSERT_NE(a.cart->dsp1, nullptr);
  EXPECT_EQ(a.cart->dsp1->statusBoundary, 0x7000);
  cart_load(a.cart, CART_LOROM, rom.data(), static_cast<int>(rom.size()), 0);
  EXPECT_EQ(a.cart->dsp1, nullptr);
}

// A LoROM image whose header declares a DSP-1 (chips nibble 3, coprocessor nibble 0).
std::vector<u8> dsp1Rom() {
  std::vector<u8> rom(0x8000, 0);
  rom[0] = 0x78;  // SEI; BRA -3
  rom[1] = 0x80;
  rom[2] = 0xFD;
  u8* h = &rom[0x7FC0];
  std::memcpy(h, "DSP1 TEST            ", 21);
  h[21] = 0x20;
  h[22] = 0x03;
  h[28] = 0xCB;
  h[29] = 0xED;
  h[30] = 0x34;
  h[31] = 0x12;
  h[60] = 0x00;
  h[61] = 0x80;
  return rom;
}

TEST(Dsp1MachineTest, SaveStateRoundTripsTheCoprocessor) {
  Snes* snes = snes_init();
  const std::vector<u8> rom = dsp1Rom();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(snes_loadRom(snes, rom.data(), static_cast<int>(rom.size())));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(out.find("Detected DSP-1 LoROM cart"), std::string::npos) << out;
  Dsp1State& dsp1 = *snes->cart->dsp1;

  // Camera, then a raster run left half-read.
  auto put = [&](const Call& call) {
    snes_write(snes, 0x308000, call.command);
    for (i16 p : call.params) {
      snes_write(snes, 0x308000, static_cast<u8>(p & 0xFF));
      snes_write(snes, 0x308000, static_cast<u8>(static_cast<u16>(p) >> 8));
    }
  };
  put(kCamera);
  for (int i = 0; i < 8; i++) snes_read(snes, 0x308000);
  put({0x0A, {-100}});
  for (int i = 0; i < 3; i++) snes_read(snes, 0x308000);

  std::vector<u8> state(snes_saveState(snes, nullptr));
  snes_saveState(snes, state.data());
  std::vector<u8> first;
  for (int i = 0; i < 13; i++) first.push_back(snes_read(snes, 0x308000));

  dsp1_reset(&dsp1);
  dsp1.statusBoundary = 0;
  ASSERT_TRUE(snes_loadState(snes, state.data(), static_cast<int>(state.size())));
  EXPECT_EQ(dsp1.statusBoundary, 0xC000);
  std::vector<u8> again;
  for (int i = 0; i < 13; i++) again.push_back(snes_read(snes, 0x308000));
  EXPECT_EQ(again, first);
  // Bytes 3-7 of line -100 end with R3 = 4884, then line -99 begins with 848.
  EXPECT_EQ(first[3] | first[4] << 8, 4884);
  EXPECT_EQ(first[5] | first[6] << 8, 848);
  snes_free(snes);
}

TEST(Dsp1MachineTest, MachineResetClearsTheCoprocessor) {
  Snes* snes = snes_init();
  const std::vector<u8> rom = dsp1Rom();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(snes_loadRom(snes, rom.data(), static_cast<int>(rom.size())));
  testing::internal::GetCapturedStdout();
  const Dsp1State& dsp1 = *snes->cart->dsp1;
  snes_write(snes, 0x308000, 0x11);
  for (int i = 0; i < 8; i++) snes_write(snes, 0x308000, 0x7F);
  snes_write(snes, 0x308000, 0x28);  // left mid-parameters
  ASSERT_EQ(dsp1.attitude[1].scale, 0x7F7F);
  snes_reset(snes, false);
  EXPECT_EQ(dsp1.phase, 0);
  EXPECT_EQ(dsp1.attitude[1].scale, 0);
  EXPECT_EQ(dsp1.statusBoundary, 0xC000);
  snes_free(snes);
}

}  // namespace
