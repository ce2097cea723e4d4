// The settings' binding capture from a gamepad: which of SDL's controller events is the
// input the player pressed for the chosen action, and its binding into "[pad]". The frame
// loop hands it every controller button and axis event; only a waiting menu takes one.
#pragma once
#include <SDL.h>

struct VhConfig;
struct VhGuiMenu;

// A stick or trigger counts as pushed for the capture only this far from rest, well past any
// dead zone (a stick resting off-centre, or brushed on the way to a button, binds nothing).
constexpr int kVhPadCaptureAxis = 24000;

// While `menu->capturing`: a controller button pressed, or a stick or trigger pushed past
// kVhPadCaptureAxis (named with its direction, "-leftx"), is bound through
// vh_gui_menu_bind_pad. True when the event was taken: `*result` is then the menu's result,
// and the pads must not also work the menu this frame. Any other event, or none awaited,
// leaves everything as it was.
bool vh_pad_capture_event(VhGuiMenu* menu, VhConfig* config, const SDL_Event* event, int* result);
