#include "port/presentation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "port/config.h"
#include "port/pacing.h"
#include "port/snes_ui_rasterizer.h"
#include "snes/snes.h"

namespace {

TEST(AudioVolume, ScalesTruncatesTowardZeroAndMutes) {
  struct Case {
    const char* name;
    int volume;
    bool mute;
    std::vector<i16> in, out;
  };
  const Case cases[] = {
      {"half rounds toward zero", 50, false, {-3, 3, -1, 1, 32767, -32768}, {-1, 1, 0, 0, 16383, -16384}},
      {"full volume leaves samples alone", 100, false, {-32768, 32767, 5}, {-32768, 32767, 5}},
      {"zero without mute is silent", 0, false, {-32768, 32767, 5}, {0, 0, 0}},
      {"mute wins over any volume", 100, true, {-32768, 32767, 5}, {0, 0, 0}},
      {"99 percent", 99, false, {32767, -32768, 100}, {32439, -32440, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<i16> samples = c.in;
    vh_audio_apply_volume(samples.data(), static_cast<int>(samples.size()), c.volume, c.mute);
    EXPECT_EQ(samples, c.out);
  }
}

// Through SDL's dummy driver, the device held paused but for a moment: the first frame primes
// the queue with silence; while the device has taken nothing the queue keeps that length, each
// frame's samples at its end; once it has, each frame adds about 533 samples (the share of
// 32,040 Hz at 60.0988 frames/s), and past the cap nothing is queued.
TEST(AudioQueue, FrameSoundQueuesThePlannedSamplesUpToTheCap) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
  VhConfig config;
  vh_config_init_defaults(&config);
  config.master_volume = 100;
  VhPresentation p{};
  SDL_AudioSpec want{};
  want.freq = kVhAudioRate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = kVhAudioDeviceBuffer;
  p.audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  ASSERT_NE(p.audio_device, 0u) << SDL_GetError();
  SDL_PauseAudioDevice(p.audio_device, 1);
  VhAudioPacer audio;
  // The longest delay: the device, let run for a moment below, then cannot empty the queue
  // however late this thread gets back to pause it (about sixteen device buffers).
  vh_audio_pacer_init(&audio, kVhAudioRate, kVhNtscFrameRate, kVhAudioMaxLatencyMs);

  Snes* machine = snes_init();
  snes_reset(machine, true);
  std::vector<i16> block(kVhAudioValues);
  const double primed = audio.target + 2 * kVhAudioDeviceBuffer;
  for (int frame = 0; frame < 10; frame++) {
    vh_presentation_frame_sound(&p, &audio, machine, block.data(), &config, 1.0);
    EXPECT_NEAR(SDL_GetQueuedAudioSize(p.audio_device) / 4.0, primed, 1) << frame;
  }
  EXPECT_EQ(audio.frames_waited, 10);
  SDL_PauseAudioDevice(p.audio_device, 0);
  for (int i = 0; i < 6000 && SDL_GetQueuedAudioSize(p.audio_device) / 4.0 > primed - 2; i++) SDL_Delay(5);
  SDL_PauseAudioDevice(p.audio_device, 1);
  u32 queued = SDL_GetQueuedAudioSize(p.audio_device);
  ASSERT_LT(queued / 4.0, primed - 2) << "the dummy device took nothing in 30 s";
  // The first frame after the device began starts from the level, at most.
  vh_presentation_frame_sound(&p, &audio, machine, block.data(), &config, 1.0);
  queued = SDL_GetQueuedAudioSize(p.audio_device);
  EXPECT_LE(queued / 4.0, audio.target + kVhAudioMargin + kVhAudioRate / kVhNtscFrameRate + 1);
  int frames_queued = 0;
  while (queued <= static_cast<u32>(audio.cap) * 4u && frames_queued < 100) {
    vh_presentation_frame_sound(&p, &audio, machine, block.data(), &config, 1.0);
    const u32 now = SDL_GetQueuedAudioSize(p.audio_device);
    // Whole stereo samples, the frame's share give or take the queue level's steering.
    EXPECT_EQ((now - queued) % 4, 0u);
    EXPECT_NEAR((now - queued) / 4.0, kVhAudioRate / kVhNtscFrameRate,
                kVhAudioRate / kVhNtscFrameRate * kVhAudioMaxAdjust + 1);
    queued = now;
    frames_queued++;
  }
  vh_presentation_frame_sound(&p, &audio, machine, block.data(), &config, 1.0);
  EXPECT_EQ(SDL_GetQueuedAudioSize(p.audio_device), queued);
  EXPECT_EQ(audio.dropped, 1);
  snes_free(machine);
  SDL_CloseAudioDevice(p.audio_device);

  // Without a device no sound is pulled from the machine at all (it would need one here).
  p.audio_device = 0;
  vh_presentation_frame_sound(&p, &audio, nullptr, block.data(), &config, 1.0);
  SDL_Quit();
}

// Under SDL's dummy video driver. A window the player resized keeps its size when any
// other setting changes; a new scale or leaving fullscreen sets the configured size.
TEST(Window, OnlyScaleOrFullscreenTouchTheWindow) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  VhConfig config;
  vh_config_init_defaults(&config);
  VhPresentation p{};
  vh_presentation_create(&p, &config);
  ASSERT_NE(p.window, nullptr) << SDL_GetError();
  auto size = [&] {
    int w = 0, h = 0;
    SDL_GetWindowSize(p.window, &w, &h);
    return std::make_pair(w, h);
  };
  EXPECT_EQ(size(), std::make_pair(800, 448));
  SDL_SetWindowSize(p.window, 1000, 600);  // the player drags the border
  config.mute = true;
  config.master_volume = 30;
  config.crt_scanlines = true;
  config.display_mode = 2;
  vh_presentation_apply_window(&p, &config);
  EXPECT_EQ(size(), std::make_pair(1000, 600));
  config.window_scale = 1;
  vh_presentation_apply_window(&p, &config);
  EXPECT_EQ(size(), std::make_pair(400, 224));
  SDL_SetWindowSize(p.window, 900, 500);
  config.fullscreen = true;
  vh_presentation_apply_window(&p, &config);
  EXPECT_NE(SDL_GetWindowFlags(p.window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
  config.fullscreen = false;
  vh_presentation_apply_window(&p, &config);
  EXPECT_EQ(SDL_GetWindowFlags(p.window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
  EXPECT_EQ(size(), std::make_pair(400, 224));
  // The dummy display is smaller than 4 x (400 x 224): the window shrinks onto it.
  SDL_Rect usable;
  ASSERT_EQ(SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(p.window), &usable), 0);
  ASSERT_LT(usable.w, 1600);
  config.window_scale = 4;
  vh_presentation_apply_window(&p, &config);
  int x = 0, y = 0;
  SDL_GetWindowPosition(p.window, &x, &y);
  const auto [w, h] = size();
  EXPECT_EQ(w, usable.w);
  EXPECT_NEAR(h, usable.w * 224 / 400, 1);
  EXPECT_TRUE(x >= usable.x && y >= usable.y && x + w <= usable.x + usable.w &&
              y + h <= usable.y + usable.h)
      << x << "," << y << " " << w << "x" << h;
  vh_presentation_destroy(&p);
  SDL_Quit();
}

// A new window size keeps the centre, then lies within the usable area, shrunk to fit if
// it is larger, in the same shape.
TEST(Window, PlacementKeepsTheCentreAndStaysOnTheDisplay) {
  const VhWindowRect screen{0, 32, 1920, 1048};  // a 1080p display below a 32-pixel panel
  struct Case {
    const char* name;
    VhWindowRect old_rect;
    int want_w, want_h;
    VhWindowRect usable;
    VhWindowRect expect;
  };
  const Case cases[] = {
      {"grows around the centre", {560, 316, 800, 448}, 1200, 672, screen, {360, 204, 1200, 672}},
      {"shrinks around the centre", {360, 204, 1200, 672}, 800, 448, screen, {560, 316, 800, 448}},
      {"odd difference rounds to the top left", {100, 100, 801, 449}, 800, 448, screen,
       {100, 100, 800, 448}},
      {"near the right and bottom edges: pulled in", {1400, 800, 400, 224}, 1600, 896, screen,
       {320, 184, 1600, 896}},
      {"near the top left: never under the panel", {0, 32, 400, 224}, 1200, 672, screen,
       {0, 32, 1200, 672}},
      {"off the display already: brought back", {-900, 2000, 800, 448}, 800, 448, screen,
       {0, 632, 800, 448}},
      {"a second display to the right", {2100, 100, 800, 448}, 1600, 896,
       {1920, 0, 1920, 1080}, {1920, 0, 1600, 896}},
      {"wider than the display: shrinks keeping its shape", {0, 0, 1200, 672}, 1600, 896,
       {0, 0, 1366, 768}, {0, 0, 1366, 764}},
      {"taller than the display: shrinks keeping its shape", {500, 100, 800, 448}, 1600, 896,
       {0, 0, 2000, 700}, {275, 0, 1250, 700}},
      {"no usable area known: centre kept", {100, 100, 400, 224}, 800, 448, {0, 0, 0, 0},
       {-100, -12, 800, 448}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VhWindowRect r = vh_window_place(c.old_rect, c.want_w, c.want_h, c.usable);
    EXPECT_EQ(r.x, c.expect.x);
    EXPECT_EQ(r.y, c.expect.y);
    EXPECT_EQ(r.w, c.expect.w);
    EXPECT_EQ(r.h, c.expect.h);
  }
}

// Where the canvas goes in the window, worked by hand: the fitted scale is the smaller of
// window / picture on each side; whole multiples floor it (a window smaller than one picture
// keeps the fit); the TV's shape is the canvas 8/7 wider (914.29 x 448); centred.
TEST(Window, PictureRectFitsWholeMultiplesAndTheTvShape) {
  const struct {
    const char* what;
    int win_w, win_h;
    bool integer, tv;
    VhPictureRect want;
  } cases[] = {
      {"the canvas's own size", 800, 448, false, false, {0, 0, 800, 448}},
      {"wider: bars at the sides", 1000, 448, false, false, {100, 0, 800, 448}},
      {"fitted at 2.125", 1700, 1000, false, false, {0, 24, 1700, 952}},
      {"whole multiples: 2", 1700, 1000, true, false, {50, 52, 1600, 896}},
      {"TV shape fitted at 2.1", 1920, 1080, false, true, {0, 69, 1920, 941}},
      {"TV shape at twice its height", 1920, 1080, true, true, {45, 92, 1829, 896}},
      {"smaller than one picture: fitted", 600, 300, true, false, {32, 0, 536, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const VhPictureRect r = vh_picture_rect(c.win_w, c.win_h, c.integer, c.tv);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
  // The mouse goes back through the same rectangle.
  VhPresentation p{};
  p.integer_scale = true;
  int cx = 0, cy = 0;
  EXPECT_TRUE(vh_presentation_canvas_point(&p, 1700, 1000, 50, 52, &cx, &cy));
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 0);
  EXPECT_TRUE(vh_presentation_canvas_point(&p, 1700, 1000, 1649, 947, &cx, &cy));
  EXPECT_EQ(cx, 799);
  EXPECT_EQ(cy, 447);
  EXPECT_FALSE(vh_presentation_canvas_point(&p, 1700, 1000, 49, 60, &cx, &cy));
  EXPECT_EQ(cx, -1);
}

TEST(Canvas, ScanlinesDarkenOddRowsOnly) {
  std::vector<u32> canvas(kVhCanvasWidth * kVhCanvasHeight, 0x00FF8003u);
  canvas[1 * kVhCanvasWidth + 799] = 0xFF040404u;
  vh_canvas_apply_scanlines(canvas.data());
  EXPECT_EQ(canvas[0], 0x00FF8003u);                          // even row untouched
  EXPECT_EQ(canvas[446 * kVhCanvasWidth + 5], 0x00FF8003u);
  EXPECT_EQ(canvas[1 * kVhCanvasWidth], 0xFFBF6002u);         // (3c) >> 2, alpha set
  EXPECT_EQ(canvas[1 * kVhCanvasWidth + 799], 0xFF030303u);   // last pixel of the row
  EXPECT_EQ(canvas[447 * kVhCanvasWidth + 400], 0xFFBF6002u); // last row
  vh_canvas_apply_scanlines(canvas.data());                   // a canvas not redrawn darkens again
  EXPECT_EQ(canvas[1 * kVhCanvasWidth], 0xFF8F4801u);
}

TEST(Canvas, UploadHonoursThePitch) {
  std::vector<u32> canvas(kVhCanvasWidth * kVhCanvasHeight);
  for (size_t i = 0; i < canvas.size(); i++) canvas[i] = static_cast<u32>(i * 2654435761u);
  for (int pitch : {kVhCanvasWidth * 4, kVhCanvasWidth * 4 + 64}) {
    SCOPED_TRACE(pitch);
    std::vector<u8> texture(static_cast<size_t>(pitch) * kVhCanvasHeight, 0xAB);
    vh_canvas_upload(canvas.data(), texture.data(), pitch);
    for (int r = 0; r < kVhCanvasHeight; r++) {
      const u8* row = texture.data() + static_cast<size_t>(r) * pitch;
      ASSERT_EQ(memcmp(row, &canvas[r * kVhCanvasWidth], kVhCanvasWidth * 4), 0) << "row " << r;
      for (int b = kVhCanvasWidth * 4; b < pitch; b++) ASSERT_EQ(row[b], 0xAB) << "row " << r;
    }
  }
}

TEST(Keyboard, MenuKeyCodes) {
  const std::pair<SDL_Keycode, int> cases[] = {
      {SDLK_UP, 1},     {SDLK_DOWN, 2},     {SDLK_LEFT, 3}, {SDLK_RIGHT, 4},
      {SDLK_RETURN, 5}, {SDLK_KP_ENTER, 5}, {SDLK_ESCAPE, 6}, {SDLK_TAB, 7},
      {SDLK_SPACE, 0},  {SDLK_F10, 0},      {SDLK_p, 0},    {SDLK_z, 0},
  };
  for (auto [key, code] : cases) EXPECT_EQ(vh_menu_key_from_sdl(key), code) << SDL_GetKeyName(key);
}

}  // namespace
