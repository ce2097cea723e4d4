/*
 * Opens the SDL window, renderer, streaming texture and audio device, then feeds them sound and a
 * finished canvas. The VhPresentation struct carries the state between calls: settings last
 * applied, the renderer's logical size and the picture mode that pointer mapping reads back.
 * Creation comes first and destruction last, with sound and present calls between them. Sound goes
 * from the machine through the volume step into SDL's queue, while pixels go from the canvas
 * through optional scanlines into the texture and on to the window. The placement and pixel
 * helpers need no SDL state.
 */
#include "port/presentation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "port/config.h"
#include "port/icon.h"
#include "port/pacing.h"
#include "port/snes_ui_rasterizer.h"
#include "snes/snes.h"

static constexpr const char* kWindowTitle = "Varnhold: Thornmere (PC)";
static constexpr int kWindowUnitWidth = 400;
static constexpr int kWindowUnitHeight = 224;

// A configured scale of 0 stands for 2, which gives an 800 x 448 window.
static int window_scale_of(const VhConfig* config) {
  return config->window_scale == 0 ? 2 : config->window_scale;
}

void vh_presentation_create(VhPresentation* p, const VhConfig* config) {
  const int s = window_scale_of(config);
  Uint32 window_flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
  if (config->fullscreen) window_flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  p->window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               s * kWindowUnitWidth, s * kWindowUnitHeight, window_flags);
  if (p->window) {
    // The icon the desktop entry installs, drawn at the window's size.
    static u32 icon[kVhWindowIconSize * kVhWindowIconSize];
    // SDL_CreateRGBSurfaceWithFormatFrom does not copy the pixels, so the buffer must outlive the
    // surface made over it.
    vh_icon_draw(kVhWindowIconSize, icon);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        icon, kVhWindowIconSize, kVhWindowIconSize, 32, kVhWindowIconSize * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface) {
      SDL_SetWindowIcon(p->window, surface);
      SDL_FreeSurface(surface);
    }
  }
  // The raw setting is stored, with 0 not yet turned into 2, because vh_presentation_apply_window
  // compares it with the raw configuration.
  p->window_fullscreen = config->fullscreen;
  p->window_scale = config->window_scale;
  p->vsync = config->vsync;
  Uint32 renderer_flags = SDL_RENDERER_ACCELERATED;
  if (config->vsync) renderer_flags |= SDL_RENDERER_PRESENTVSYNC;
  p->renderer = SDL_CreateRenderer(p->window, -1, renderer_flags);
  if (!p->renderer) {
    // No accelerated driver on this display: SDL's software renderer still shows the game.
    p->renderer = SDL_CreateRenderer(p->window, -1, renderer_flags & ~SDL_RENDERER_ACCELERATED);
  }
  SDL_RenderSetLogicalSize(p->renderer, kVhCanvasWidth, kVhCanvasHeight);
  p->logical_w = kVhCanvasWidth;
  p->logical_h = kVhCanvasHeight;
  p->texture = SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_ARGB8888,
                                 SDL_TEXTUREACCESS_STREAMING, kVhCanvasWidth, kVhCanvasHeight);

  SDL_AudioSpec want = {};
  want.freq = kVhAudioRate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = kVhAudioDeviceBuffer;
  want.callback = nullptr;  // push model: the frame loop queues whole blocks
  SDL_AudioSpec have;
  // The final 0 allows no deviation from the wanted format, so SDL converts where the hardware
  // differs. The queue therefore always holds 16-bit stereo at 4 bytes per sample frame, which the
  // sizes in vh_presentation_frame_sound rely on.
  p->audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  // SDL opens devices paused; without this call queued sound would never play.
  if (p->audio_device != 0) SDL_PauseAudioDevice(p->audio_device, 0);
}

void vh_presentation_apply_window(VhPresentation* p, const VhConfig* config) {
  if (config->fullscreen == p->window_fullscreen && config->window_scale == p->window_scale) return;
  p->window_fullscreen = config->fullscreen;
  p->window_scale = config->window_scale;
  if (config->fullscreen) {
    SDL_SetWindowFullscreen(p->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    return;
  }
  // Leaving fullscreen, or a changed scale: the configured size wins over any manual resize.
  SDL_SetWindowFullscreen(p->window, 0);
  const int s = window_scale_of(config);
  VhWindowRect old_rect{};
  SDL_GetWindowPosition(p->window, &old_rect.x, &old_rect.y);
  SDL_GetWindowSize(p->window, &old_rect.w, &old_rect.h);
  SDL_Rect bounds;
  const int display = SDL_GetWindowDisplayIndex(p->window);
  // Without usable bounds there is nothing to fit into, so only the size changes.
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &bounds) != 0) {
    SDL_SetWindowSize(p->window, s * kWindowUnitWidth, s * kWindowUnitHeight);
    return;
  }
  // The frame the window manager draws around the window lies within the usable area too.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  // SDL's window position and size exclude the frame, so the borders are taken off the area. With
  // borders of 8 left, right and bottom and 30 on top, 1920 x 1040 at (0, 0) becomes 1904 x 1002
  // at (8, 30).
  const VhWindowRect usable{bounds.x + left, bounds.y + top, bounds.w - left - right,
                            bounds.h - top - bottom};
  const VhWindowRect placed =
      vh_window_place(old_rect, s * kWindowUnitWidth, s * kWindowUnitHeight, usable);
  SDL_SetWindowSize(p->window, placed.w, placed.h);
  SDL_SetWindowPosition(p->window, placed.x, placed.y);
}

// For example, a 400 x 224 window at (100, 100) that wants 1600 x 896 in a usable 1280 x 720 at
// (0, 0) shrinks to 1280 x 716. Keeping the centre gives (-340, -146), which the clamp moves to
// (0, 0).
VhWindowRect vh_window_place(VhWindowRect old_rect, int want_w, int want_h, VhWindowRect usable) {
  VhWindowRect r{0, 0, std::max(want_w, 1), std::max(want_h, 1)};
  if (usable.w > 0 && usable.h > 0 && (r.w > usable.w || r.h > usable.h)) {
    // The larger shrink of the two, so that both sides fit.
    if (static_cast<long long>(r.w) * usable.h > static_cast<long long>(r.h) * usable.w) {
      // The height is computed first because it needs the width from before the shrink.
      r.h = std::max(1, static_cast<int>(static_cast<long long>(r.h) * usable.w / r.w));
      r.w = usable.w;
    } else {
      r.w = std::max(1, static_cast<int>(static_cast<long long>(r.w) * usable.h / r.h));
      r.h = usable.h;
    }
  }
  // The same centre (to the pixel: an odd difference rounds towards the top left).
  r.x = old_rect.x + (old_rect.w - r.w) / 2;
  r.y = old_rect.y + (old_rect.h - r.h) / 2;
  if (usable.w > 0 && usable.h > 0) {
    // std::clamp needs its lower bound not above its upper one; the shrink above ensures that by
    // making the window no larger than the area.
    r.x = std::clamp(r.x, usable.x, usable.x + usable.w - r.w);
    r.y = std::clamp(r.y, usable.y, usable.y + usable.h - r.h);
  }
  return r;
}

bool vh_presentation_set_vsync(VhPresentation* p, bool vsync) {
  if (vsync == p->vsync) return true;
  // On failure the stored value stays as it was, so a later call with the same request tries
  // again.
  if (!p->renderer || SDL_RenderSetVSync(p->renderer, vsync ? 1 : 0) != 0) return false;
  p->vsync = vsync;
  return true;
}

void vh_presentation_destroy(VhPresentation* p) {
  if (p->audio_device != 0) SDL_CloseAudioDevice(p->audio_device);
  // Destroying a renderer also frees its textures, so the texture has to go first.
  if (p->texture) SDL_DestroyTexture(p->texture);
  if (p->renderer) SDL_DestroyRenderer(p->renderer);
  if (p->window) SDL_DestroyWindow(p->window);
  *p = VhPresentation{};
}

void vh_audio_apply_volume(i16* samples, int count, int master_volume, bool mute) {
  if (mute) {
    memset(samples, 0, static_cast<size_t>(count) * sizeof(i16));
    return;
  }
  if (master_volume >= 100) return;
  for (int i = 0; i < count; i++) {
    // The product is formed in 32 bits because it can exceed 16: -20000 at volume 50 passes
    // through -1000000 to give -10000.
    samples[i] = static_cast<i16>(static_cast<i32>(samples[i]) * master_volume / 100);
  }
}

void vh_presentation_frame_sound(VhPresentation* p, VhAudioPacer* audio, Snes* machine,
                                 i16* audio_block, const VhConfig* config, double speed) {
  if (p->audio_device == 0) return;
  const VhAudioPlan plan = vh_audio_pacer_plan(audio, SDL_GetQueuedAudioSize(p->audio_device), speed);
  if (!plan.queue) return;
  // Old sound is dropped before the silence is queued, and the silence precedes the new samples,
  // so the order of these steps is the order of playback.
  if (plan.clear) SDL_ClearQueuedAudio(p->audio_device);
  static const i16 kSilence[kVhAudioValues] = {};
  // Silence longer than the buffer goes out in pieces: 1500 frames are queued as 700, 700 and 100.
  for (int left = plan.silence_before; left > 0;) {
    const int n = left < kVhAudioFramesMax ? left : kVhAudioFramesMax;
    SDL_QueueAudio(p->audio_device, kSilence, static_cast<Uint32>(n * 4));
    left -= n;
  }
  // The cap keeps the write within audio_block, which must have room for kVhAudioValues values.
  const int samples = plan.samples < kVhAudioFramesMax ? plan.samples : kVhAudioFramesMax;
  if (samples <= 0) return;
  snes_setSamples(machine, audio_block, samples);
  vh_audio_apply_volume(audio_block, samples * 2, config->master_volume, config->mute);
  SDL_QueueAudio(p->audio_device, audio_block, static_cast<Uint32>(samples * 4));
}

// Red and blue share one multiplication, since the empty byte above each takes the carry. The
// masks then remove bits shifted down into a neighbouring channel. A channel of 255 becomes 765 >>
// 2 = 191, and alpha is forced to opaque.
static inline u32 darken(u32 p) {
  const u32 rb = ((p & 0x00FF00FFu) * 3 >> 2) & 0x00FF00FFu;
  const u32 g = ((p & 0x0000FF00u) * 3 >> 2) & 0x0000FF00u;
  return 0xFF000000u | rb | g;
}

void vh_canvas_apply_scanlines(u32* canvas) {
  for (int y = 1; y < kVhCanvasHeight; y += 2) {
    u32* row = canvas + y * kVhCanvasWidth;
    // Four pixels per step need a canvas width divisible by 4, as 800 is; otherwise the last step
    // would run past the row.
    for (int x = 0; x < kVhCanvasWidth; x += 4) {
      row[x] = darken(row[x]);
      row[x + 1] = darken(row[x + 1]);
      row[x + 2] = darken(row[x + 2]);
      row[x + 3] = darken(row[x + 3]);
    }
  }
}

void vh_canvas_upload(const u32* canvas, void* pixels, int pitch) {
  u8* out = static_cast<u8*>(pixels);
  const size_t row_bytes = kVhCanvasWidth * sizeof(u32);
  // Rows without padding, 3200 bytes each, can be copied in one go.
  if (pitch == static_cast<int>(row_bytes)) {
    memcpy(out, canvas, row_bytes * kVhCanvasHeight);
    return;
  }
  for (int r = 0; r < kVhCanvasHeight; r++) {
    memcpy(out + static_cast<size_t>(r) * pitch, canvas + r * kVhCanvasWidth, row_bytes);
  }
}

void vh_presentation_present(VhPresentation* p, u32* canvas, const VhConfig* config,
                             bool drawn_anew) {
  if (config->crt_scanlines && drawn_anew) vh_canvas_apply_scanlines(canvas);
  void* pixels = nullptr;
  int pitch = 0;
  // A failed lock keeps the previous texture content on screen.
  if (p->texture && SDL_LockTexture(p->texture, nullptr, &pixels, &pitch) == 0) {
    vh_canvas_upload(canvas, pixels, pitch);
    SDL_UnlockTexture(p->texture);
  }
  // Both flags must be stored before vh_presentation_placed reads them; pointer mapping uses them
  // afterwards too.
  p->integer_scale = config->integer_scale;
  p->tv_aspect = config->tv_aspect;
  int want_w = kVhCanvasWidth, want_h = kVhCanvasHeight;
  SDL_Rect dst{};
  const bool placed = vh_presentation_placed(p);
  if (placed) {
    // The renderer then works in window pixels and the picture goes where it is placed.
    SDL_GetWindowSize(p->window, &want_w, &want_h);
    const VhPictureRect r = vh_picture_rect(want_w, want_h, p->integer_scale, p->tv_aspect);
    dst = SDL_Rect{r.x, r.y, r.w, r.h};
  }
  // Starting from the canvas size means that leaving a placed mode restores the canvas as logical
  // size. In a placed mode this also follows window resizes.
  if (want_w != p->logical_w || want_h != p->logical_h) {
    SDL_RenderSetLogicalSize(p->renderer, want_w, want_h);
    p->logical_w = want_w;
    p->logical_h = want_h;
  }
  SDL_RenderClear(p->renderer);
  SDL_RenderCopy(p->renderer, p->texture, nullptr, placed ? &dst : nullptr);
  SDL_RenderPresent(p->renderer);
}

// A 1920 x 1080 window with TV aspect gives scale 2.1 and a 1920 x 941 picture at (0, 69). With
// whole multiples as well, the scale drops to 2 and the picture is 1829 x 896 at (45, 92).
VhPictureRect vh_picture_rect(int win_w, int win_h, bool integer_scale, bool tv_aspect) {
  if (win_w <= 0 || win_h <= 0) return VhPictureRect{0, 0, kVhCanvasWidth, kVhCanvasHeight};
  // The picture's shape: the canvas, or its width 8/7 wider.
  const double shape_w = tv_aspect ? kVhCanvasWidth * 8.0 / 7.0 : kVhCanvasWidth;
  const double shape_h = kVhCanvasHeight;
  double scale = std::min(win_w / shape_w, win_h / shape_h);
  // Below 1 the floor would be 0 and the picture would vanish, so the fractional scale stays.
  if (integer_scale && scale >= 1.0) scale = std::floor(scale);
  VhPictureRect r{};
  r.w = std::max(1, static_cast<int>(std::lround(shape_w * scale)));
  r.h = std::max(1, static_cast<int>(std::lround(shape_h * scale)));
  r.w = std::min(r.w, win_w);
  r.h = std::min(r.h, win_h);
  r.x = (win_w - r.w) / 2;
  r.y = (win_h - r.h) / 2;
  return r;
}

bool vh_presentation_placed(const VhPresentation* p) { return p->integer_scale || p->tv_aspect; }

// Takes window pixels, not logical ones. In a 1600 x 1000 window with both flags off the picture
// is 1600 x 896 at (0, 52), so point (801, 500) maps to canvas pixel (400, 224).
bool vh_presentation_canvas_point(const VhPresentation* p, int win_w, int win_h, int x, int y,
                                  int* cx, int* cy) {
  const VhPictureRect r = vh_picture_rect(win_w, win_h, p->integer_scale, p->tv_aspect);
  *cx = *cy = -1;
  if (x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h) return false;
  *cx = static_cast<int>(static_cast<long long>(x - r.x) * kVhCanvasWidth / r.w);
  *cy = static_cast<int>(static_cast<long long>(y - r.y) * kVhCanvasHeight / r.h);
  return true;
}

int vh_menu_key_from_sdl(SDL_Keycode key) {
  switch (key) {
    case SDLK_UP: return 1;
    case SDLK_DOWN: return 2;
    case SDLK_LEFT: return 3;
    case SDLK_RIGHT: return 4;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 5;
    case SDLK_ESCAPE: return 6;
    case SDLK_TAB: return 7;
    default: return 0;
  }
}
