// The time a key takes to reach the screen, measured by the program itself (VH_LATENCY_REPORT=1
// in the windowed program): from a key going down to the end of the first present whose game
// picture differs from the one on display when it went down. A cartridge that answers a
// button with a visible change (tests/snes/carts/latency.s) makes that the whole path from
// the key to the picture: the wait for the frame, the emulated frames, and the present.
#pragma once
#include <cstddef>

#include "snes/types.h"

struct VhLatencyReport {
  double frame_ms;      // the console's frame period, the unit of the figures in frames
  bool waiting;         // a press not yet answered
  i64 press_ns;
  u64 picture_at_press;
  int frames_run;       // emulated frames (real ones, not run ahead) since the press
  int answered;
  double sum_ms;
  double max_ms;
};

void vh_latency_init(VhLatencyReport* report, double frame_rate);
// A key went down at `event_ns` while the display showed the game picture `shown` (a hash).
// A press made while an earlier one is still unanswered is measured with that one.
void vh_latency_press(VhLatencyReport* report, i64 event_ns, u64 shown);
void vh_latency_frames_run(VhLatencyReport* report, int frames);
// A present of the game picture `shown` ended at `now_ns`. Writes the line for the press it
// answers and returns true; false when it answers none. The line ends with `now_ns`: on the
// monotonic clock a program that sent the key can time the whole path from its own side.
bool vh_latency_presented(VhLatencyReport* report, i64 now_ns, u64 shown, char* line, size_t size);
// The closing line: presses answered, the average and the longest.
void vh_latency_summary(const VhLatencyReport* report, char* line, size_t size);
// A 64-bit FNV-1a hash of the game picture.
u64 vh_latency_picture_hash(const u32* pixels, size_t count);
