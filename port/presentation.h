// The SDL boundary of the windowed game: window, renderer, streaming texture and queued
// audio device; the per-frame hand-over of sound and the finished canvas; the keyboard
// bindings of the pad and of the menu.
#pragma once
#include <SDL.h>

#include "snes/types.h"

struct VhConfig;

constexpr int kVhCanvasWidth = 800;
constexpr int kVhCanvasHeight = 448;
constexpr int kVhAudioRate = 32040;
// One emulated frame of sound: 534 stereo sample frames (534 x 60 = 32,040 per second).
constexpr int kVhAudioFrames = 534;
constexpr int kVhAudioValues = kVhAudioFrames * 2;
constexpr int kVhAudioBlockBytes = kVhAudioValues * 2;
// A new block is queued only while at most this many bytes wait: never past four blocks.
constexpr u32 kVhAudioQueueLimit = 4 * kVhAudioBlockBytes - 1;

struct VhPresentation {
  SDL_Window* window;
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  SDL_AudioDeviceID audio_device;  // 0 when no device could be opened: the game runs silently
};

// Creates the window, renderer, texture and audio device after SDL_Init(AUDIO | VIDEO).
void vh_presentation_create(VhPresentation* p, const VhConfig* config);
// Fullscreen-desktop, or a window of window_scale x (400 x 224).
void vh_presentation_apply_window(VhPresentation* p, const VhConfig* config);
void vh_presentation_destroy(VhPresentation* p);

// Pulls the frame's 534 stereo samples from the machine into `audio_block`, applies volume
// and mute, and queues the block unless four blocks are already waiting. Does nothing
// without an audio device: no sound is pulled from the machine then.
void vh_presentation_frame_sound(VhPresentation* p, Snes* machine, i16* audio_block,
                                 const VhConfig* config);
// Volume in percent on `count` values; 100 leaves them as they are, mute silences.
void vh_audio_apply_volume(i16* samples, int count, int master_volume, bool mute);
// Whether a new block may join a queue that holds `queued_bytes`.
bool vh_audio_may_queue(u32 queued_bytes);

// Darkens every odd canvas row to three quarters, in place.
void vh_canvas_apply_scanlines(u32* canvas);
// Scanlines when configured, then texture upload and present.
void vh_presentation_present(VhPresentation* p, u32* canvas, const VhConfig* config);
// Copies the 800 x 448 canvas into locked texture memory with `pitch` bytes per row.
void vh_canvas_upload(const u32* canvas, void* pixels, int pitch);

// Player 1's pad word (auto-joypad bit order: B is bit 15, R bit 4) from SDL's keyboard
// state array indexed by scancode.
u16 vh_pad_word_from_keyboard(const u8* keys, int key_count);
// Menu key code (1 up ... 7 tab, 0 any other) of an SDL key.
int vh_menu_key_from_sdl(SDL_Keycode key);
