// The SDL boundary of the windowed game: window, renderer, streaming texture and queued
// audio device; the per-frame hand-over of sound and the finished canvas; the keys of the
// menu.
#pragma once
#include <SDL.h>

#include "snes/types.h"

struct VhConfig;
struct VhAudioPacer;

constexpr int kVhCanvasWidth = 800;
constexpr int kVhCanvasHeight = 448;
constexpr int kVhAudioRate = 32040;
// One emulated frame of sound is about 533 stereo sample frames at the device's 32,040 Hz
// (641 for PAL); the pacer decides the exact count of each frame. The block holds the
// largest count it can ask for.
constexpr int kVhAudioFramesMax = 700;
constexpr int kVhAudioValues = kVhAudioFramesMax * 2;

struct VhPresentation {
  SDL_Window* window;
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  SDL_AudioDeviceID audio_device;  // 0 when no device could be opened: the game runs silently
  // The window settings last given to the window: other settings changing leave it alone.
  bool window_fullscreen;
  u8 window_scale;
  bool vsync;  // the renderer waits for the display
  // The picture as last presented: in whole multiples, 8:7 pixels; and the renderer's
  // logical size then (the canvas's, or the window's when the picture is placed by hand).
  bool integer_scale;
  bool tv_aspect;
  int logical_w, logical_h;
};

// Where the 800 x 448 canvas goes in a window of `win_w` x `win_h`, centred: as large as fits
// with square pixels; `tv_aspect` makes every pixel 8:7 wide, the shape a TV gave the
// console's picture (its 256 x 224 at 4:3); `integer_scale` takes the largest whole multiple
// of the height (and of the width, for square pixels) that fits, or the fitted size in a
// window smaller than one.
struct VhPictureRect {
  int x, y, w, h;
};
VhPictureRect vh_picture_rect(int win_w, int win_h, bool integer_scale, bool tv_aspect);
// Whether the picture as last presented was placed by vh_picture_rect (whole multiples or
// the TV's shape) rather than fitted to the window by the renderer's logical size.
bool vh_presentation_placed(const VhPresentation* p);
// The canvas pixel under window point (x, y) for the picture as last presented; false when
// the point lies outside it (`*cx`, `*cy` set to -1).
bool vh_presentation_canvas_point(const VhPresentation* p, int win_w, int win_h, int x, int y,
                                  int* cx, int* cy);

// Switches the renderer's waiting for the display at once (SDL 2.0.18 and later); false when
// the renderer cannot, and the setting then applies from the next start.
bool vh_presentation_set_vsync(VhPresentation* p, bool vsync);
// Creates the window, renderer, texture and audio device after SDL_Init(AUDIO | VIDEO).
void vh_presentation_create(VhPresentation* p, const VhConfig* config);
// Fullscreen-desktop, or a window of window_scale x (400 x 224); only when `fullscreen` or
// `window_scale` differ from what the window was last given, so a window the player
// resized keeps its size through every other change of settings.
void vh_presentation_apply_window(VhPresentation* p, const VhConfig* config);
void vh_presentation_destroy(VhPresentation* p);

// A window's rectangle on the desktop (position and size in screen coordinates).
struct VhWindowRect {
  int x, y, w, h;
};
// Where a window at `old_rect` goes when it becomes `want_w` x `want_h`: its centre stays
// where it was, then it is moved to lie within `usable` (the display less its panels). A
// size larger than `usable` shrinks to fit, keeping its shape.
VhWindowRect vh_window_place(VhWindowRect old_rect, int want_w, int want_h, VhWindowRect usable);

// Queues the sound of the frame just run: as many stereo samples as the audio pacer plans
// for it (after any silence it asks for), with volume and mute applied; nothing when the
// queue is over its cap. `speed` above 1 is fast-forward. Does nothing without an audio
// device: no sound is pulled from the machine then.
void vh_presentation_frame_sound(VhPresentation* p, VhAudioPacer* audio, Snes* machine,
                                 i16* audio_block, const VhConfig* config, double speed);
// Volume in percent on `count` values; 100 leaves them as they are, mute silences.
void vh_audio_apply_volume(i16* samples, int count, int master_volume, bool mute);

// Darkens every odd canvas row to three quarters, in place.
void vh_canvas_apply_scanlines(u32* canvas);
// Scanlines when configured (only on a canvas drawn anew since the last present: a
// repeated picture is not darkened twice), then texture upload and present.
void vh_presentation_present(VhPresentation* p, u32* canvas, const VhConfig* config,
                             bool drawn_anew);
// Copies the 800 x 448 canvas into locked texture memory with `pitch` bytes per row.
void vh_canvas_upload(const u32* canvas, void* pixels, int pitch);

// Menu key code (1 up ... 7 tab, 0 any other) of an SDL key.
int vh_menu_key_from_sdl(SDL_Keycode key);
