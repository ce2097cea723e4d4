// Controller ports: standard pad, mouse and Super Scope serial protocols.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "port/frame.h"
#include "snes/input.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "snes/statehandler.h"

namespace {

struct Port : ::testing::Test {
  Input* input = nullptr;
  void SetUp() override { input = input_init(nullptr); }
  void TearDown() override { input_free(input); }

  u32 readBits(int n) {
    u32 v = 0;
    for (int i = 0; i < n; i++) v = v << 1 | input_read(input);
    return v;
  }
  void strobe() {
    input_latch(input, true);
    input_latch(input, false);
  }
};

TEST_F(Port, InitialState) {
  EXPECT_EQ(input->device, 1);
  EXPECT_TRUE(input->scopeOffscreen);
  EXPECT_EQ(input->buttons, 0);
}

TEST_F(Port, PadShiftsButtonsOutThenOnes) {
  input->buttons = 0x0A05;  // B, Select, A, L
  strobe();
  u16 got = 0;
  for (int bit = 0; bit < 16; bit++) got |= static_cast<u16>(input_read(input) << bit);
  EXPECT_EQ(got, 0x0A05);
  EXPECT_EQ(input_read(input), 1) << "seventeenth read";
  EXPECT_EQ(input_read(input), 1);

  // While the latch is high every read shows the live B button.
  input_latch(input, true);
  for (int i = 0; i < 3; i++) EXPECT_EQ(input_read(input), 1);
  input->buttons = 0x0004;
  EXPECT_EQ(input_read(input), 0);
}

TEST_F(Port, UnknownDeviceActsAsPad) {
  input->device = 9;
  input->buttons = 0x0002;
  strobe();
  EXPECT_EQ(input_read(input), 0);
  EXPECT_EQ(input_read(input), 1);
}

TEST_F(Port, MouseReportsClampedMotionOncePerLatch) {
  struct Case {
    i16 dx, dy;
    u8 buttons;
    u32 report;
  };
  const Case cases[] = {
      {300, 0, 0, 0x0001007F},     // clamped, positive
      {-5, 3, 1, 0x00410385},      // left button, negative x
      {0, -200, 2, 0x0081FF00},    // right button, clamped negative y
      {-128, -128, 3, 0x00C1FFFF}, // -128 clamps to -127
  };
  input->device = 2;
  for (const Case& c : cases) {
    input_setMouse(input, c.dx, c.dy, c.buttons);
    strobe();
    EXPECT_EQ(readBits(32), c.report) << c.dx << "," << c.dy;
    EXPECT_EQ(input_read(input), 1) << "past the report";
    strobe();
    EXPECT_EQ(readBits(32) & 0xFFFF, 0u) << "motion is consumed by the latch";
  }

  // Motion accumulates with 16-bit wrap between latches; the speed field is reported.
  input->mouseSpeed = 2;
  input_setMouse(input, 0x7FFF, 0, 0);
  input_setMouse(input, 2, 0, 0);
  EXPECT_EQ(input->mouseDx, -0x7FFF);
  strobe();
  EXPECT_EQ(readBits(32), 0x002100FFu) << "wrapped to -32767, clamped to -127";
}

TEST_F(Port, MouseReadWhileLatchedRestartsTheReport) {
  input->device = 2;
  input_setMouse(input, 4, 0, 0);
  input_latch(input, true);
  input_setMouse(input, 4, 0, 0);
  EXPECT_EQ(input_read(input), 0);
  EXPECT_EQ(input->mouseDx, 4) << "reads while latched keep the motion";
  input_latch(input, false);
  EXPECT_EQ(readBits(32), 0x00010004u);
}

TEST_F(Port, SuperScopeReport) {
  struct Case {
    u16 x, y;
    u8 buttons;
    bool offscreen;
    u16 report;
  };
  const Case cases[] = {
      {10, 20, 0x05, false, 0x005F},
      {256, 20, 0x01, true, 0x0110},
      {10, 224, 0x00, true, 0x0100},
      {255, 223, 0xFF, false, 0x00FF},
  };
  input->device = 3;
  for (const Case& c : cases) {
    input_setSuperScope(input, c.x, c.y, c.buttons);
    EXPECT_EQ(input->scopeOffscreen, c.offscreen);
    strobe();
    u16 got = 0;
    for (int bit = 0; bit < 16; bit++) got |= static_cast<u16>(input_read(input) << bit);
    EXPECT_EQ(got, c.report) << c.x << "," << c.y;
  }
}

TEST_F(Port, ResetKeepsButtonsAndDevice) {
  input->device = 2;
  input->buttons = 0x0101;
  input->mouseSpeed = 1;
  input_setMouse(input, 5, 5, 3);
  input_setSuperScope(input, 5, 5, 1);
  input_latch(input, true);
  input_reset(input);
  EXPECT_EQ(input->device, 2);
  EXPECT_EQ(input->buttons, 0x0101);
  EXPECT_EQ(input->mouseButtons, 3);
  EXPECT_EQ(input->mouseSpeed, 1);
  EXPECT_FALSE(input->latchLine);
  EXPECT_EQ(input->mouseDx, 0);
  EXPECT_EQ(input->scopeX, 0);
  EXPECT_TRUE(input->scopeOffscreen);
}

TEST_F(Port, StateRoundTripInFieldOrder) {
  input->device = 2;
  input->mouseButtons = 1;
  input->buttons = 0xBEEF;
  input->mouseDx = -2;
  input->mouseReport = 0x01020304;
  StateHandler* out = sh_init(true, nullptr, 0);
  input_handleState(input, out);
  ASSERT_EQ(out->offset, 5 + 3 + 8 + 4 + 4);
  EXPECT_EQ(out->data[0], 2);
  EXPECT_EQ(out->data[1], 1);
  EXPECT_EQ(out->data[8], 0xEF);
  EXPECT_EQ(out->data[9], 0xBE);
  EXPECT_EQ(out->data[16], 0xFE);
  EXPECT_EQ(out->data[20], 0x04);

  Input* copy = input_init(nullptr);
  StateHandler* in = sh_init(false, out->data, out->offset);
  input_handleState(copy, in);
  EXPECT_EQ(copy->device, 2);
  EXPECT_EQ(copy->buttons, 0xBEEF);
  EXPECT_EQ(copy->mouseDx, -2);
  EXPECT_EQ(copy->mouseReport, 0x01020304u);
  EXPECT_TRUE(copy->scopeOffscreen);
  sh_free(in);
  sh_free(out);
  input_free(copy);
}

TEST(MachineInput, SettersRouteToPorts) {
  Snes* snes = snes_init();
  snes_reset(snes, true);
  snes_setInputDevice(snes, 5, 2);  // anything but 1 is port 2
  EXPECT_EQ(snes->port2->device, 2);
  snes_setMouseState(snes, 2, 7, -7, false, true);
  EXPECT_EQ(snes->port2->mouseDx, 7);
  EXPECT_EQ(snes->port2->mouseButtons, 2);
  snes_setInputDevice(snes, 2, 2);
  EXPECT_EQ(snes->port2->mouseDx, 0) << "choosing a device clears the mouse";
  EXPECT_EQ(snes->port2->mouseButtons, 0);
  snes_setButtonState(snes, 1, 11, true);
  snes_setButtonState(snes, 1, -1, true);
  snes_setButtonState(snes, 1, 20, true);
  EXPECT_EQ(snes->port1->buttons, 0x0800);
  snes_setSuperScopeState(snes, 300, 10, 1);
  EXPECT_TRUE(snes->port2->scopeOffscreen);
  EXPECT_EQ(snes->port2->scopeButtons, 1);
  snes_free(snes);
}

// The latency cartridge (tests/snes/carts/latency.s) answers a button in the first picture
// drawn after the automatic read that saw it: a button set before frame t is read at the
// vertical blank that ends frame t (the frame's picture is already drawn), and frame t + 1's
// picture is white. The button let go, the same one frame later it is black again. This is
// the console's own delay, the yardstick for what the desktop program adds.
TEST(MachineInput, TheLatencyCartridgeAnswersInTheNextPicture) {
  std::ifstream in(std::string(VH_BINARY_DIR) + "/tests/carts/latency.sfc", std::ios::binary);
  const std::vector<u8> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Snes* snes = snes_init();
  ASSERT_TRUE(snes_loadRom(snes, rom.data(), int(rom.size())));
  snes_reset(snes, true);
  std::vector<u32> pixels(size_t(kGameFrameWidth) * kGameFrameHeight);
  // 'w' white, 'b' black, '?' anything else, for the picture of each frame run.
  auto frames = [&](int count, bool held) {
    std::string seen;
    for (int i = 0; i < count; i++) {
      snes_setButtonState(snes, 1, 8, held);  // A
      snes_runFrame(snes);
      vh_snes_take_picture(snes, pixels.data());
      const u32 first = pixels[0] & 0xFFFFFF;
      bool uniform = true;
      for (u32 p : pixels) uniform = uniform && (p & 0xFFFFFF) == first;
      seen += !uniform ? '?' : first == 0xFFFFFF ? 'w' : first == 0 ? 'b' : '?';
    }
    return seen;
  };
  EXPECT_EQ(frames(4, false), "bbbb");
  EXPECT_EQ(frames(3, true), "bww");
  EXPECT_EQ(frames(3, false), "wbb");
  snes_free(snes);
}

}  // namespace
