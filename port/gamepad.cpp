/*
 * Keeps up to kVhGamepadPorts game controllers open and turns their state into snapshots, one per
 * port. vh_gamepads_init comes first: it marks the ports free, loads extra mappings before a pad
 * is opened, then opens what is plugged in. Device events then go to vh_gamepads_handle_event,
 * which fills and frees ports, while vh_gamepads_read polls the open ones.
 */
#include "port/gamepad.h"

#include <cstdio>
#include <vector>

#include "port/atomic_file.h"

// SDL device indices shift as pads come and go, so an open pad is recognised by its instance id.
// The check matters because SDL also announces the pads present at start, which vh_gamepads_init
// has already opened.
static void open_device(VhGamepads* pads, int device_index) {
  if (!SDL_IsGameController(device_index)) return;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  for (int p = 0; p < kVhGamepadPorts; p++) {
    if (pads->controllers[p] && pads->ids[p] == id) return;  // already open
  }
  for (int p = 0; p < kVhGamepadPorts; p++) {
    if (pads->controllers[p]) continue;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return;
    pads->controllers[p] = controller;
    pads->ids[p] = id;
    return;
  }
  // Both ports taken: a third pad waits until one is unplugged.
}

void vh_gamepads_init(VhGamepads* pads, const char* db_path) {
  *pads = VhGamepads{};
  // Instance ids count from 0, so a free port needs -1.
  for (SDL_JoystickID& id : pads->ids) id = -1;
  pads->db_mappings = -1;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
  // Read by us, not by SDL's fopen: a FIFO or a device in its place must not hold the start.
  std::vector<unsigned char> db;
  char reason[160] = "";
  const VhReadStatus read = db_path ? vh_read_file(db_path, kVhGamepadDbMaxSize, &db, reason, sizeof(reason))
                                    : VhReadStatus::missing;
  if (read == VhReadStatus::ok) {
    // The final 1 has SDL close the stream, which only borrows db.
    pads->db_mappings = SDL_GameControllerAddMappingsFromRW(
        SDL_RWFromConstMem(db.data(), static_cast<int>(db.size())), 1);
  } else if (read != VhReadStatus::missing) {
    fprintf(stderr, "[PAD] %s not read: %s\n", db_path, reason);
  }
  for (int i = 0; i < SDL_NumJoysticks(); i++) open_device(pads, i);
}

bool vh_gamepads_handle_event(VhGamepads* pads, const SDL_Event* event) {
  if (event->type == SDL_CONTROLLERDEVICEADDED) {
    open_device(pads, event->cdevice.which);
    return true;
  }
  if (event->type == SDL_CONTROLLERDEVICEREMOVED) {
    for (int p = 0; p < kVhGamepadPorts; p++) {
      // On removal `which` is an instance id; on arrival, above, it is a device index.
      if (pads->controllers[p] && pads->ids[p] == event->cdevice.which) {
        SDL_GameControllerClose(pads->controllers[p]);
        pads->controllers[p] = nullptr;
        pads->ids[p] = -1;
      }
    }
    // A pad that found no free port earlier may take the one just freed.
    for (int i = 0; i < SDL_NumJoysticks(); i++) open_device(pads, i);
    return true;
  }
  return false;
}

void vh_gamepads_read(const VhGamepads* pads, VhPadState out[kVhGamepadPorts]) {
  for (int p = 0; p < kVhGamepadPorts; p++) {
    out[p] = VhPadState{};
    SDL_GameController* c = pads->controllers[p];
    if (!c) continue;
    out[p].connected = true;
    // Bit b is SDL button b, 0 to 14; higher-numbered buttons are left out.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1; b++) {
      if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b))) out[p].buttons |= 1u << b;
    }
    for (int a = 0; a < kVhPadAxes; a++) {
      out[p].axes[a] = SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(a));
    }
  }
}

void vh_gamepads_close(VhGamepads* pads) {
  for (int p = 0; p < kVhGamepadPorts; p++) {
    if (pads->controllers[p]) SDL_GameControllerClose(pads->controllers[p]);
    pads->controllers[p] = nullptr;
    pads->ids[p] = -1;
  }
}
