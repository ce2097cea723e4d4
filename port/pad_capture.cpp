/*
 * Turns a controller event into the text name of a button or signed axis and passes it to the
 * waiting menu to bind.
 */
#include "port/pad_capture.h"

#include <cstdlib>
#include <string>

#include "port/gui_menu.h"
#include "port/keymap.h"

bool vh_pad_capture_event(VhGuiMenu* menu, VhConfig* config, const SDL_Event* event, int* result) {
  if (!menu || !config || !event || !menu->capturing) return false;
  std::string name;
  if (event->type == SDL_CONTROLLERBUTTONDOWN) {
    const char* button = vh_pad_button_name(event->cbutton.button);
    if (button) name = button;
  } else if (event->type == SDL_CONTROLLERAXISMOTION &&
             std::abs(static_cast<int>(event->caxis.value)) > kVhPadCaptureAxis) {
    const char* axis = vh_pad_axis_name(event->caxis.axis);
    // An axis value of -30000 gets "-", 24001 gets "+"; exactly 24000 either way never reaches
    // here.
    if (axis) name = std::string(event->caxis.value < 0 ? "-" : "+") + axis;
  }
  // Unnamed controls end here too, with `*result` unwritten.
  if (name.empty()) return false;
  const int bound = vh_gui_menu_bind_pad(menu, config, name.c_str());
  if (result) *result = bound;
  return true;
}
