// Short on-screen notices ("SAVED SLOT 3", errors) drawn over the canvas with the UI
// rasteriser for two seconds, optionally with a save state's thumbnail. Time comes in as
// milliseconds from any clock that counts up (SDL's ticks in the program), so tests pass
// their own.
#pragma once
#include "port/save_slots.h"
#include "snes/types.h"

constexpr u32 kVhNoticeMs = 2000;
constexpr int kVhNoticeLineChars = 46;

struct VhNotice {
  char lines[2][kVhNoticeLineChars + 1];
  int line_count;
  bool error;  // drawn in red instead of gold
  bool has_thumbnail;
  u16 thumbnail[kVhThumbPixels];
  u32 until_ms;
  bool shown;  // a notice was given (and may have run out)
};

// Replaces any notice: `second` may be null; lines longer than kVhNoticeLineChars are cut.
// The thumbnail (may be null) is drawn under the text.
void vh_notice_show(VhNotice* notice, const char* first, const char* second, bool error,
                    const u16* thumbnail, u32 now_ms);
bool vh_notice_visible(const VhNotice* notice, u32 now_ms);
// Draws the notice at the top of the 800 x 448 canvas while it is visible.
void vh_notice_draw(const VhNotice* notice, u32* canvas, u32 now_ms);
