/*
 * Keeps one timed message of one or two lines, with an optional picture, and paints it centred
 * near the top of the canvas. Showing copies the text and pixels into the VhNotice and stores an
 * end time, so the caller's buffers need not outlive the call. Drawing applies the visibility test
 * itself and leaves the canvas alone once the time is up, so both calls need times from the same
 * clock.
 */
#include "port/notice.h"

#include <cstring>

#include "port/presentation.h"
#include "port/snes_ui_rasterizer.h"

static constexpr int kTextColorGold = 1;
static constexpr int kTextColorRed = 2;
static constexpr int kCharWidth = 8;
static constexpr int kLineHeight = 12;
static constexpr int kPadding = 12;
static constexpr int kTop = 10;

static void copy_line(char* out, const char* text) {
  // `out` needs kVhNoticeLineChars + 1 bytes. A null text becomes an empty line.
  size_t n = text ? strnlen(text, kVhNoticeLineChars) : 0;
  memcpy(out, text ? text : "", n);
  out[n] = '\0';
}

void vh_notice_show(VhNotice* notice, const char* first, const char* second, bool error,
                    const u16* thumbnail, u32 now_ms) {
  copy_line(notice->lines[0], first);
  copy_line(notice->lines[1], second);
  notice->line_count = second ? 2 : 1;
  notice->error = error;
  notice->has_thumbnail = thumbnail != nullptr;
  // Reads kVhThumbPixels entries from the caller. Without a thumbnail the old pixels stay, and
  // has_thumbnail keeps them from being drawn.
  if (thumbnail) memcpy(notice->thumbnail, thumbnail, sizeof(notice->thumbnail));
  notice->until_ms = now_ms + kVhNoticeMs;
  notice->shown = true;
}

bool vh_notice_visible(const VhNotice* notice, u32 now_ms) {
  // Signed difference: the millisecond clock may wrap around while a notice is up.
  return notice->shown && static_cast<i32>(notice->until_ms - now_ms) > 0;
}

void vh_notice_draw(const VhNotice* notice, u32* canvas, u32 now_ms) {
  if (!vh_notice_visible(notice, now_ms)) return;
  VhSnesCanvas c;
  vh_snes_canvas_init(&c, canvas, kVhCanvasWidth, kVhCanvasHeight);
  int text_width = 0;
  for (int i = 0; i < notice->line_count; i++) {
    const int w = vh_snes_text_length(notice->lines[i]) * kCharWidth;
    if (w > text_width) text_width = w;
  }
  const int thumb_height = notice->has_thumbnail ? kVhThumbHeight + 8 : 0;
  int inner = text_width;
  if (notice->has_thumbnail && inner < kVhThumbWidth) inner = kVhThumbWidth;
  const int w = inner + 2 * kPadding;
  // With two lines and a picture, the picture starts 12 + 24 + 4 = 40 pixels below the box's top,
  // and 12 remain under it.
  const int h = notice->line_count * kLineHeight + thumb_height + 2 * kPadding - 4;
  const int x = (kVhCanvasWidth - w) / 2;
  draw_snes_9slice_box(&c, x, kTop, w, h, true);
  const int color = notice->error ? kTextColorRed : kTextColorGold;
  for (int i = 0; i < notice->line_count; i++) {
    const int lw = vh_snes_text_length(notice->lines[i]) * kCharWidth;
    draw_snes_tile_text(&c, x + (w - lw) / 2, kTop + kPadding + i * kLineHeight, notice->lines[i], color);
  }
  if (notice->has_thumbnail) {
    const int tx = x + (w - kVhThumbWidth) / 2;
    const int ty = kTop + kPadding + notice->line_count * kLineHeight + 4;
    for (int y = 0; y < kVhThumbHeight; y++) {
      // These pixels bypass the rasteriser, so the position must lie inside the canvas.
      u32* row = canvas + (ty + y) * kVhCanvasWidth + tx;
      for (int px = 0; px < kVhThumbWidth; px++) {
        row[px] = vh_slot_thumb_color(notice->thumbnail[y * kVhThumbWidth + px]);
      }
    }
  }
}
