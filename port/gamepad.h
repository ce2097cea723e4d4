// Gamepads through SDL's game-controller API: the standard layout whatever the device,
// connected and disconnected while playing. The first pad plays on port 1 (beside the
// keyboard), the second on port 2; a pad keeps its port until it is unplugged, and a new one
// takes the first free port. A mapping database in SDL_GameControllerDB format beside the
// INI file ("gamecontrollerdb.txt") adds or corrects devices.
#pragma once
#include <SDL.h>

#include "port/keymap.h"

constexpr const char* kVhGamepadDbFile = "gamecontrollerdb.txt";
// The community database is some 600 KiB; far more is not a mapping database.
constexpr size_t kVhGamepadDbMaxSize = 16u << 20;
constexpr int kVhGamepadPorts = 2;

struct VhGamepads {
  SDL_GameController* controllers[kVhGamepadPorts];
  SDL_JoystickID ids[kVhGamepadPorts];  // instance ids of the open controllers, -1 when free
  int db_mappings;  // the database file's mappings for this platform; -1 when it was absent or unreadable
};

// Starts SDL's game-controller subsystem, reads the database at `db_path` when it exists,
// and opens the pads already connected.
void vh_gamepads_init(VhGamepads* pads, const char* db_path);
// Hot-plug: SDL_CONTROLLERDEVICEADDED opens the pad on a free port,
// SDL_CONTROLLERDEVICEREMOVED frees its port. Returns true when the event was one of these.
bool vh_gamepads_handle_event(VhGamepads* pads, const SDL_Event* event);
// The state of the pad on each port (not connected when the port is free).
void vh_gamepads_read(const VhGamepads* pads, VhPadState out[kVhGamepadPorts]);
void vh_gamepads_close(VhGamepads* pads);
