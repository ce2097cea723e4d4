/*
 * Turns the user's pad, mouse or light gun state into the serial bits a controller port delivers.
 * The setters store live state, input_latch freezes it into a report, and input_read returns one
 * bit per call. Pad and scope share a 16-bit shift register sent lowest bit first, while the mouse
 * sends a 32-bit report from the top through its own bit index.
 */
#include "snes/input.h"

#include <cstdlib>

#include "snes/snes.h"
#include "snes/statehandler.h"

// Device values other than mouse and scope are handled as a pad.
enum : u8 { kDevicePad = 1, kDeviceMouse = 2, kDeviceScope = 3 };

Input* input_init(Snes* snes) {
  Input* input = static_cast<Input*>(std::calloc(1, sizeof(Input)));
  input->machine = snes;
  input->device = kDevicePad;
  input->scopeOffscreen = true;
  return input;
}

void input_free(Input* input) { std::free(input); }

// Held buttons, the chosen device and the mouse's buttons/speed are the user's
// hands on the hardware; only the serial state goes back to power-on values.
void input_reset(Input* input) {
  // A report under way is dropped, along with mouse motion not yet sent.
  input->latchLine = false;
  input->shiftReg = 0;
  input->mouseDx = 0;
  input->mouseDy = 0;
  input->mouseReport = 0;
  input->mouseBitIndex = 0;
  input->scopeX = 0;
  input->scopeY = 0;
  input->scopeButtons = 0;
  input->scopeLatched = false;
  input->scopeOffscreen = true;
}

// Sign bit plus 7-bit magnitude, after clamping to what the report can carry.
static u32 mouseAxis(i16 motion) {
  int v = motion;
  // Clamping comes before the negation, so even -32768 fits in seven bits; -5 becomes 0x85.
  if (v > 127) v = 127;
  if (v < -127) v = -127;
  u32 sign = v < 0 ? 0x80 : 0;
  return sign | static_cast<u32>(v < 0 ? -v : v);
}

static u32 mouseReport(const Input* input) {
  u32 report = 0x10000;  // signature bit 16
  // The left-hand fields go out first. Buttons 1, speed 0, dy -5 and dx 3 give 0x418503.
  report |= static_cast<u32>((input->mouseButtons >> 1) & 1) << 23;
  report |= static_cast<u32>(input->mouseButtons & 1) << 22;
  report |= static_cast<u32>(input->mouseSpeed & 3) << 20;
  report |= mouseAxis(input->mouseDy) << 8;
  report |= mouseAxis(input->mouseDx);
  return report;
}

static u16 scopeReport(const Input* input) {
  // On screen the low four bits are ones; off screen they are zero and bit 8 is set. The buttons
  // take bits 4 to 7.
  u16 report = input->scopeOffscreen ? 0x000 : 0x00F;
  report |= static_cast<u16>((input->scopeButtons & 0xF) << 4);
  if (input->scopeOffscreen) report |= 0x100;
  return report;
}

void input_latch(Input* input, bool level) {
  input->latchLine = level;
  // Lowering the line leaves the frozen report ready for reading.
  if (!level) return;
  switch (input->device) {
    case kDeviceMouse:
      input->mouseReport = mouseReport(input);
      // Motion now belongs to the report, so counting starts again from zero.
      input->mouseDx = 0;
      input->mouseDy = 0;
      input->mouseBitIndex = 0;
      break;
    case kDeviceScope:
      input->shiftReg = scopeReport(input);
      break;
    default:
      input->shiftReg = input->buttons;
      break;
  }
}

u8 input_read(Input* input) {
  if (input->device == kDeviceMouse) {
    if (input->latchLine) {
      // Motion is kept: only a latch edge consumes it.
      input->mouseReport = mouseReport(input);
      input->mouseBitIndex = 0;
      // The first bit out is bit 31, which no report field reaches.
      return 0;
    }
    if (input->mouseBitIndex >= 32) return 1;
    u8 bit = (input->mouseReport >> (31 - input->mouseBitIndex)) & 1;
    input->mouseBitIndex++;
    return bit;
  }
  u16 v;
  if (input->latchLine) {
    // While the line is high the report is rebuilt on each read, so the first bit keeps following
    // the live state.
    v = input->device == kDeviceScope ? scopeReport(input) : input->buttons;
  } else {
    v = input->shiftReg;
  }
  // Ones shift in from the top, so reads past the report return 1.
  input->shiftReg = static_cast<u16>((v >> 1) | 0x8000);
  return v & 1;
}

void input_setMouse(Input* input, i16 dx, i16 dy, u8 buttons) {
  input->mouseButtons = buttons;
  // Motion adds up between latches, while buttons are simply replaced. The unsigned sum wraps
  // modulo 65536.
  input->mouseDx = static_cast<i16>(static_cast<u16>(input->mouseDx) + static_cast<u16>(dx));
  input->mouseDy = static_cast<i16>(static_cast<u16>(input->mouseDy) + static_cast<u16>(dy));
}

void input_setSuperScope(Input* input, u16 x, u16 y, u8 buttons) {
  input->scopeX = x;
  input->scopeY = y;
  input->scopeButtons = buttons;
  // The visible area is 256 by 224.
  input->scopeOffscreen = x > 255 || y > 223;
}

void input_handleState(Input* input, StateHandler* sh) {
  // The order of these calls is the saved layout.
  sh_handleBytes(sh, &input->device, &input->mouseButtons, &input->mouseSpeed,
                 &input->mouseBitIndex, &input->scopeButtons, nullptr);
  sh_handleBools(sh, &input->latchLine, &input->scopeOffscreen, &input->scopeLatched, nullptr);
  sh_handleWords(sh, &input->buttons, &input->shiftReg, &input->scopeX, &input->scopeY, nullptr);
  sh_handleWordsS(sh, &input->mouseDx, &input->mouseDy, nullptr);
  sh_handleInts(sh, &input->mouseReport, nullptr);
}

const char* input_checkState(const Input* input) {
  // The report has 32 bits; the index stops one past the last.
  if (input->mouseBitIndex > 32) return "mouse report bit";
  return nullptr;
}
