/*
 * Times one key press at a time: the press stores its time and picture hash, emulated frames are
 * counted while it waits, and the first present with a different hash closes it and feeds the
 * totals.
 */
#include "port/latency_report.h"

#include <algorithm>
#include <cstdio>

void vh_latency_init(VhLatencyReport* report, double frame_rate) {
  *report = VhLatencyReport{};
  report->frame_ms = 1000.0 / frame_rate;
}

void vh_latency_press(VhLatencyReport* report, i64 event_ns, u64 shown) {
  if (report->waiting) return;
  report->waiting = true;
  report->press_ns = event_ns;
  report->picture_at_press = shown;
  report->frames_run = 0;
}

void vh_latency_frames_run(VhLatencyReport* report, int frames) {
  if (report->waiting) report->frames_run += frames;
}

bool vh_latency_presented(VhLatencyReport* report, i64 now_ns, u64 shown, char* line, size_t size) {
  // A press that changes nothing on screen stays open across presents, absorbing later presses
  // until the picture differs.
  if (!report->waiting || shown == report->picture_at_press) return false;
  report->waiting = false;
  const double ms = static_cast<double>(now_ns - report->press_ns) / 1e6;
  report->answered++;
  report->sum_ms += ms;
  report->max_ms = std::max(report->max_ms, ms);
  snprintf(line, size, "[LATENCY] press %d: %.1f ms (%.2f frames), %d frames run, shown at %lld ns\n",
           report->answered, ms, ms / report->frame_ms, report->frames_run, static_cast<long long>(now_ns));
  return true;
}

void vh_latency_summary(const VhLatencyReport* report, char* line, size_t size) {
  // With no press answered the mean is 0, avoiding a division by zero.
  const double mean = report->answered > 0 ? report->sum_ms / report->answered : 0.0;
  snprintf(line, size, "[LATENCY] %d presses answered: %.1f ms on average (%.2f frames), %.1f ms at most\n",
           report->answered, mean, mean / report->frame_ms, report->max_ms);
}

u64 vh_latency_picture_hash(const u32* pixels, size_t count) {
  u64 hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < count; i++) {
    // Mixes in a whole 32-bit pixel per step, not single bytes, so compare only hashes made here.
    hash ^= pixels[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}
