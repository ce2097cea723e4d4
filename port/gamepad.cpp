#include "port/gamepad.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "port/atomic_file.h"

// The database's mappings for this platform, by device GUID (its name checksum cleared, as
// the database writes it). Handing SDL the whole file costs a search of every mapping it
// holds per line, quadratic in the file's size (a minute and a half for 16 MiB); only the
// pads actually plugged in get their line, once each, when they are opened.
static std::unordered_map<std::string, std::string> s_db;

// A GUID text as the database keys it: lower case, the name checksum (characters 4-7) zero.
static std::string db_key(std::string guid) {
  for (char& c : guid) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (guid.size() == 32) guid.replace(4, 4, "0000");
  return guid;
}

// One pass over the file: a line is "GUID,name,mapping...,"; comments, blank lines, lines of
// another platform and lines without a 32-digit GUID are skipped; a later line for a GUID
// replaces an earlier one, as SDL does.
static int parse_db(const std::vector<unsigned char>& db) {
  s_db.clear();
  const std::string platform = SDL_GetPlatform();
  size_t start = 0;
  while (start < db.size()) {
    const unsigned char* nl = static_cast<const unsigned char*>(memchr(db.data() + start, '\n', db.size() - start));
    const size_t end = nl ? static_cast<size_t>(nl - db.data()) : db.size();
    std::string line(reinterpret_cast<const char*>(db.data()) + start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find(',');
    if (comma != 32) continue;
    bool hex = true;
    for (size_t i = 0; i < 32; i++) hex = hex && isxdigit(static_cast<unsigned char>(line[i])) != 0;
    if (!hex) continue;
    const size_t field = line.find("platform:");
    if (field != std::string::npos) {
      const size_t value_end = line.find(',', field);
      const std::string value = line.substr(field + 9, value_end == std::string::npos ? std::string::npos : value_end - field - 9);
      if (value != platform) continue;
    }
    s_db[db_key(line.substr(0, 32))] = std::move(line);
  }
  return static_cast<int>(s_db.size());
}

// Gives SDL the database's line for the device, when there is one, before it is asked
// whether the device is a pad.
static void add_db_mapping(int device_index) {
  if (s_db.empty()) return;
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), guid, sizeof guid);
  const auto found = s_db.find(db_key(guid));
  if (found == s_db.end()) return;
  SDL_GameControllerAddMapping(found->second.c_str());
  s_db.erase(found);  // taken once; SDL keeps it from now on
}

static void open_device(VhGamepads* pads, int device_index) {
  add_db_mapping(device_index);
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
  for (SDL_JoystickID& id : pads->ids) id = -1;
  pads->db_mappings = -1;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
  // Read by us, not by SDL's fopen: a FIFO or a device in its place must not hold the start.
  std::vector<unsigned char> db;
  char reason[160] = "";
  const VhReadStatus read = db_path ? vh_read_file(db_path, kVhGamepadDbMaxSize, &db, reason, sizeof(reason))
                                    : VhReadStatus::missing;
  s_db.clear();
  if (read == VhReadStatus::ok) {
    pads->db_mappings = parse_db(db);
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
