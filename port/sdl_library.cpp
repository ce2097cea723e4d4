// SDL2 is opened on first use instead of being a load-time dependency of the program.
// libSDL2 pulls in some fifty shared libraries (X11, Wayland, PulseAudio, ALSA, codecs);
// mapping and relocating them costs more than the headless road needs for its whole
// start-up, and that road never touches SDL. The windowed road calls the same SDL_*
// names as always: each one below forwards to the library's own function, looked up once.
#include <SDL.h>

#include "port/platform.h"

// The static is set by the first call and kept for the life of the process, null included: a
// failed open is not tried again, and the library is not closed here.
static void* sdl_handle() {
  static void* handle = vh_platform_library_open(vh_platform_sdl_library_name());
  return handle;
}

// Each forwarding function keeps its own static pointer from this lookup, so a name is resolved at
// that function's first call and a null result is remembered too. The first lookup is also what
// opens the library.
static void* sdl_symbol(const char* name) {
  return vh_platform_library_symbol(sdl_handle(), name);
}

// The function pointer has the exact type of the declaration in SDL's header, so a
// signature that drifted from the library's would not compile.
#define VH_SDL_REAL(name) \
  static const auto real = reinterpret_cast<decltype(&name)>(sdl_symbol(#name))

// Without the library every call that can fail reports failure (-1 or null) and
// SDL_GetError says why; the others do nothing.
#define VH_SDL_FORWARD(name, fallback, ...) \
  VH_SDL_REAL(name);                        \
  return real ? real(__VA_ARGS__) : fallback

// Expands to a declaration and an `if`, so it needs a braced function body of its own. Output
// parameters stay unwritten when the pointer is null.
#define VH_SDL_FORWARD_VOID(name, ...) \
  VH_SDL_REAL(name);                   \
  if (real) real(__VA_ARGS__)

extern "C" {

// Written out because the fallback text has to be fetched at the time of the call. The lookup
// comes first, so the open has been attempted before the platform is asked why it failed.
const char* SDL_GetError(void) {
  VH_SDL_REAL(SDL_GetError);
  if (real) return real();
  const char* why = vh_platform_library_error();
  return why ? why : "libSDL2-2.0.so.0 could not be loaded";
}

// SDL reports success as 0, so the -1 here lets a caller's usual check stop the windowed start-up
// before a window is asked for.
int SDL_Init(Uint32 flags) { VH_SDL_FORWARD(SDL_Init, -1, flags); }
int SDL_InitSubSystem(Uint32 flags) { VH_SDL_FORWARD(SDL_InitSubSystem, -1, flags); }
// Even this call opens the library when nothing has before it, so code that wants to stay clear of
// SDL must not call it.
void SDL_Quit(void) { VH_SDL_FORWARD_VOID(SDL_Quit); }

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
  VH_SDL_FORWARD(SDL_CreateWindow, nullptr, title, x, y, w, h, flags);
}
void SDL_DestroyWindow(SDL_Window* window) { VH_SDL_FORWARD_VOID(SDL_DestroyWindow, window); }
// SDL does not copy `pixels`: the buffer must outlive the surface.
SDL_Surface* SDL_CreateRGBSurfaceWithFormatFrom(void* pixels, int width, int height, int depth,
                                                int pitch, Uint32 format) {
  VH_SDL_FORWARD(SDL_CreateRGBSurfaceWithFormatFrom, nullptr, pixels, width, height, depth, pitch,
                 format);
}
// The fallback works per name: a library that opens but lacks this function gives -1 here while
// the other calls go through.
int SDL_RenderSetVSync(SDL_Renderer* renderer, int vsync) {
  VH_SDL_FORWARD(SDL_RenderSetVSync, -1, renderer, vsync);
}
// An empty string, as SDL itself gives for a key without a name, so the result can be used as text
// without a null check.
const char* SDL_GetScancodeName(SDL_Scancode scancode) {
  VH_SDL_FORWARD(SDL_GetScancodeName, "", scancode);
}
void SDL_free(void* memory) { VH_SDL_FORWARD_VOID(SDL_free, memory); }
void SDL_FreeSurface(SDL_Surface* surface) { VH_SDL_FORWARD_VOID(SDL_FreeSurface, surface); }
void SDL_SetWindowIcon(SDL_Window* window, SDL_Surface* icon) {
  VH_SDL_FORWARD_VOID(SDL_SetWindowIcon, window, icon);
}
int SDL_SetWindowFullscreen(SDL_Window* window, Uint32 flags) {
  VH_SDL_FORWARD(SDL_SetWindowFullscreen, -1, window, flags);
}
void SDL_SetWindowSize(SDL_Window* window, int w, int h) {
  VH_SDL_FORWARD_VOID(SDL_SetWindowSize, window, w, h);
}
// Without the library `w` and `h` keep what the caller put there, so they need a starting value.
void SDL_GetWindowSize(SDL_Window* window, int* w, int* h) {
  VH_SDL_FORWARD_VOID(SDL_GetWindowSize, window, w, h);
}
void SDL_GetWindowPosition(SDL_Window* window, int* x, int* y) {
  VH_SDL_FORWARD_VOID(SDL_GetWindowPosition, window, x, y);
}
void SDL_SetWindowPosition(SDL_Window* window, int x, int y) {
  VH_SDL_FORWARD_VOID(SDL_SetWindowPosition, window, x, y);
}
int SDL_GetWindowDisplayIndex(SDL_Window* window) {
  VH_SDL_FORWARD(SDL_GetWindowDisplayIndex, -1, window);
}
// On -1 from the fallback `rect` is not filled in; check the result before reading it.
int SDL_GetDisplayUsableBounds(int display, SDL_Rect* rect) {
  VH_SDL_FORWARD(SDL_GetDisplayUsableBounds, -1, display, rect);
}
int SDL_GetWindowBordersSize(SDL_Window* window, int* top, int* left, int* bottom, int* right) {
  VH_SDL_FORWARD(SDL_GetWindowBordersSize, -1, window, top, left, bottom, right);
}

SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, Uint32 flags) {
  VH_SDL_FORWARD(SDL_CreateRenderer, nullptr, window, index, flags);
}
void SDL_DestroyRenderer(SDL_Renderer* renderer) {
  VH_SDL_FORWARD_VOID(SDL_DestroyRenderer, renderer);
}
int SDL_RenderSetLogicalSize(SDL_Renderer* renderer, int w, int h) {
  VH_SDL_FORWARD(SDL_RenderSetLogicalSize, -1, renderer, w, h);
}
int SDL_RenderClear(SDL_Renderer* renderer) { VH_SDL_FORWARD(SDL_RenderClear, -1, renderer); }
int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* srcrect,
                   const SDL_Rect* dstrect) {
  VH_SDL_FORWARD(SDL_RenderCopy, -1, renderer, texture, srcrect, dstrect);
}
void SDL_RenderPresent(SDL_Renderer* renderer) { VH_SDL_FORWARD_VOID(SDL_RenderPresent, renderer); }

SDL_Texture* SDL_CreateTexture(SDL_Renderer* renderer, Uint32 format, int access, int w, int h) {
  VH_SDL_FORWARD(SDL_CreateTexture, nullptr, renderer, format, access, w, h);
}
void SDL_DestroyTexture(SDL_Texture* texture) { VH_SDL_FORWARD_VOID(SDL_DestroyTexture, texture); }
int SDL_LockTexture(SDL_Texture* texture, const SDL_Rect* rect, void** pixels, int* pitch) {
  VH_SDL_FORWARD(SDL_LockTexture, -1, texture, rect, pixels, pitch);
}
void SDL_UnlockTexture(SDL_Texture* texture) { VH_SDL_FORWARD_VOID(SDL_UnlockTexture, texture); }

// Device ids are unsigned and 0 is SDL's failure value, so the fallback is 0 and not -1.
SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture,
                                      const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                      int allowed_changes) {
  VH_SDL_FORWARD(SDL_OpenAudioDevice, 0, device, iscapture, desired, obtained, allowed_changes);
}
void SDL_CloseAudioDevice(SDL_AudioDeviceID dev) { VH_SDL_FORWARD_VOID(SDL_CloseAudioDevice, dev); }
void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on) {
  VH_SDL_FORWARD_VOID(SDL_PauseAudioDevice, dev, pause_on);
}
int SDL_QueueAudio(SDL_AudioDeviceID dev, const void* data, Uint32 len) {
  VH_SDL_FORWARD(SDL_QueueAudio, -1, dev, data, len);
}
// 0 reads as an empty queue, so a loop waiting for the sound to drain ends.
Uint32 SDL_GetQueuedAudioSize(SDL_AudioDeviceID dev) {
  VH_SDL_FORWARD(SDL_GetQueuedAudioSize, 0, dev);
}
void SDL_ClearQueuedAudio(SDL_AudioDeviceID dev) { VH_SDL_FORWARD_VOID(SDL_ClearQueuedAudio, dev); }

// 0 means no event is pending and leaves `event` unwritten, which ends a polling loop at once.
int SDL_PollEvent(SDL_Event* event) { VH_SDL_FORWARD(SDL_PollEvent, 0, event); }
// The fallback returns at once and does not wait out `timeout`.
int SDL_WaitEventTimeout(SDL_Event* event, int timeout) { VH_SDL_FORWARD(SDL_WaitEventTimeout, 0, event, timeout); }
// With the fallback the clock stands at 0, so the difference between two readings is 0 as well.
Uint32 SDL_GetTicks(void) { VH_SDL_FORWARD(SDL_GetTicks, 0); }
// Written out because the plain fallback would leave the position unset. Either pointer may be
// null, as SDL allows.
Uint32 SDL_GetMouseState(int* x, int* y) {
  VH_SDL_REAL(SDL_GetMouseState);
  if (real) return real(x, y);
  if (x) *x = 0;
  if (y) *y = 0;
  return 0;
}
// The count is zeroed along with the null result, so a caller that bounds its index by `numkeys`
// does not touch the null array.
const Uint8* SDL_GetKeyboardState(int* numkeys) {
  VH_SDL_REAL(SDL_GetKeyboardState);
  if (real) return real(numkeys);
  if (numkeys) *numkeys = 0;
  return nullptr;
}

// The same answer SDL gives for a name it does not recognise, so callers need one check for both
// cases.
SDL_Scancode SDL_GetScancodeFromName(const char* name) {
  VH_SDL_FORWARD(SDL_GetScancodeFromName, SDL_SCANCODE_UNKNOWN, name);
}

// 0 rather than a negative error: a loop over the devices simply does not run.
int SDL_NumJoysticks(void) { VH_SDL_FORWARD(SDL_NumJoysticks, 0); }
SDL_JoystickID SDL_JoystickGetDeviceInstanceID(int device_index) {
  VH_SDL_FORWARD(SDL_JoystickGetDeviceInstanceID, -1, device_index);
}
SDL_bool SDL_IsGameController(int joystick_index) {
  VH_SDL_FORWARD(SDL_IsGameController, SDL_FALSE, joystick_index);
}
SDL_GameController* SDL_GameControllerOpen(int joystick_index) {
  VH_SDL_FORWARD(SDL_GameControllerOpen, nullptr, joystick_index);
}
void SDL_GameControllerClose(SDL_GameController* gamecontroller) {
  VH_SDL_FORWARD_VOID(SDL_GameControllerClose, gamecontroller);
}
// 0 is a released button, and for the axis below a centred stick, so missing input reads as no
// input.
Uint8 SDL_GameControllerGetButton(SDL_GameController* gamecontroller,
                                  SDL_GameControllerButton button) {
  VH_SDL_FORWARD(SDL_GameControllerGetButton, 0, gamecontroller, button);
}
Sint16 SDL_GameControllerGetAxis(SDL_GameController* gamecontroller, SDL_GameControllerAxis axis) {
  VH_SDL_FORWARD(SDL_GameControllerGetAxis, 0, gamecontroller, axis);
}
SDL_RWops* SDL_RWFromFile(const char* file, const char* mode) {
  VH_SDL_FORWARD(SDL_RWFromFile, nullptr, file, mode);
}

// The stream reads straight from `mem`, which must stay valid until the stream is closed.
SDL_RWops* SDL_RWFromConstMem(const void* mem, int size) {
  VH_SDL_FORWARD(SDL_RWFromConstMem, nullptr, mem, size);
}
// With `freerw` nonzero SDL closes `rw` itself, so the caller must not close it again. The
// fallback leaves `rw` alone.
int SDL_GameControllerAddMappingsFromRW(SDL_RWops* rw, int freerw) {
  VH_SDL_FORWARD(SDL_GameControllerAddMappingsFromRW, -1, rw, freerw);
}
// SDL returns 1 for a mapping added and 0 for one updated, so only -1 can stand for failure.
int SDL_GameControllerAddMapping(const char* mapping) {
  VH_SDL_FORWARD(SDL_GameControllerAddMapping, -1, mapping);
}
// The fallback is an all-zero GUID, which is also SDL's answer for an invalid device index.
SDL_JoystickGUID SDL_JoystickGetDeviceGUID(int device_index) {
  VH_SDL_FORWARD(SDL_JoystickGetDeviceGUID, SDL_JoystickGUID{}, device_index);
}
// The text is emptied before forwarding because the void macro writes nothing without the library,
// and the caller would read an unset buffer. The guard covers a null or zero-length one.
void SDL_JoystickGetGUIDString(SDL_JoystickGUID guid, char* text, int size) {
  if (text && size > 0) text[0] = '\0';
  VH_SDL_FORWARD_VOID(SDL_JoystickGetGUIDString, guid, text, size);
}
const char* SDL_GetPlatform(void) { VH_SDL_FORWARD(SDL_GetPlatform, ""); }

}  // extern "C"
