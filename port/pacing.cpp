#include "port/pacing.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

static i64 system_now_ns(void*) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<i64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// An absolute deadline, so a signal that cuts the sleep short does not lengthen it.
static void system_sleep_ns(void* context, i64 ns) {
  if (ns <= 0) return;
  const i64 until = system_now_ns(context) + ns;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(until / 1000000000);
  ts.tv_nsec = static_cast<long>(until % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

VhClock vh_clock_system() { return VhClock{nullptr, system_now_ns, system_sleep_ns}; }

// Nanoseconds per emulated frame at the current speed (unlimited speed has no period).
static double period_ns(const VhPacer* p) {
  return p->speed > 0 ? 1e9 / (p->rate * p->speed) : 0.0;
}

void vh_pacer_init(VhPacer* pacer, double rate, bool vsync) {
  *pacer = VhPacer{};
  pacer->rate = rate > 0 ? rate : kVhNtscFrameRate;
  pacer->speed = 1.0;
  pacer->vsync = vsync;
  pacer->frame_delay = true;
}

// Puts the timeline's base so that the next frame is due `lead` periods before `now`.
static void anchor_at(VhPacer* p, i64 now_ns, double lead) {
  const double period = period_ns(p);
  p->base_ns = now_ns - static_cast<i64>((static_cast<double>(p->frames) + lead) * period);
  p->started = true;
}

// The next frame is due at once; with vsync half a period early, so that presents
// jittering around the display's refresh each find a steady one frame due.
static void anchor(VhPacer* p, i64 now_ns) { anchor_at(p, now_ns, p->vsync ? 0.5 : 0.0); }

void vh_pacer_set_rate(VhPacer* pacer, double rate, i64 now_ns) {
  if (rate <= 0 || rate == pacer->rate) return;
  pacer->rate = rate;
  if (pacer->started) anchor(pacer, now_ns);
}

void vh_pacer_set_speed(VhPacer* pacer, double speed, i64 now_ns) {
  if (speed < 0 || speed == pacer->speed) return;
  pacer->speed = speed;
  if (pacer->started && speed > 0) anchor(pacer, now_ns);
}

void vh_pacer_set_vsync(VhPacer* pacer, bool vsync, i64 now_ns) {
  if (vsync == pacer->vsync) return;
  pacer->vsync = vsync;
  pacer->interval_count = 0;
  pacer->interval_next = 0;
  pacer->last_interval_ns = 0;
  if (pacer->started) anchor(pacer, now_ns);
}

// The last present waited for the display (or, before the second present, is expected to):
// presentation paces the loop.
static bool display_paces(const VhPacer* p) {
  return p->vsync && (p->stretch_presents < 2 || p->last_interval_ns >= kVhPacerMinDisplayPeriodNs);
}

i64 vh_pacer_display_period_ns(const VhPacer* pacer) {
  if (pacer->interval_count < kVhPacerIntervals / 2) return 0;
  i64 sorted[kVhPacerIntervals];
  const int n = pacer->interval_count;
  std::copy(pacer->intervals, pacer->intervals + n, sorted);
  std::nth_element(sorted, sorted + n / 2, sorted + n);
  return sorted[n / 2];
}

// The wait within the refresh before this iteration's input is read (see kVhFrameDelayMarginNs).
static i64 frame_delay_ns(const VhPacer* p, i64 now_ns) {
  if (!p->frame_delay || p->speed != 1.0) return 0;
  if (p->work_count < kVhPacerWorkSamples / 4 || p->last_present_ns == 0) return 0;
  const i64 period = std::min(vh_pacer_display_period_ns(p), static_cast<i64>(period_ns(p)));
  if (period <= 0) return 0;
  const i64 longest = *std::max_element(p->work, p->work + p->work_count);
  const i64 wait =
      p->last_present_ns + period - 2 * longest - kVhFrameDelayMarginNs - p->delay_backoff_ns - now_ns;
  return wait >= kVhFrameDelayMinNs ? wait : 0;
}

void vh_pacer_set_frame_delay(VhPacer* pacer, bool on) { pacer->frame_delay = on; }
void vh_pacer_idle(VhPacer* pacer) { pacer->hold = true; }

void vh_pacer_submitting(VhPacer* pacer, i64 now_ns) {
  if (pacer->held) return;
  pacer->work[pacer->work_next] = now_ns - pacer->began_ns;
  pacer->work_next = (pacer->work_next + 1) % kVhPacerWorkSamples;
  pacer->work_count = std::min(pacer->work_count + 1, kVhPacerWorkSamples);
}

i64 vh_pacer_wait_ns(const VhPacer* pacer, i64 now_ns) {
  if (!pacer->started || pacer->speed <= 0 || pacer->hold) return 0;
  if (display_paces(pacer)) return frame_delay_ns(pacer, now_ns);
  const i64 due = pacer->base_ns + static_cast<i64>(static_cast<double>(pacer->frames) * period_ns(pacer));
  return due > now_ns ? due - now_ns : 0;
}

// The display refreshes within the tolerance of the game's rate: one frame per refresh
// (more after a present that took several refreshes).
static bool snapped_to_display(const VhPacer* p, i64* display_period) {
  if (!display_paces(p) || p->speed != 1.0) return false;
  *display_period = vh_pacer_display_period_ns(p);
  if (*display_period <= 0) return false;
  const double ratio = static_cast<double>(*display_period) / period_ns(p);
  return std::fabs(ratio - 1.0) < kVhPacerSnapTolerance;
}

// The per-iteration limits grow with the speed: at 4x a 60 Hz display needs 4 frames a
// refresh.
static int max_per_iteration(const VhPacer* p) {
  return kVhPacerMaxFramesPerIteration * std::max(1, static_cast<int>(std::ceil(p->speed)));
}

bool vh_pacer_unlimited_more(const VhPacer* pacer, i64 started_ns, i64 now_ns) {
  if (pacer->speed > 0) return false;
  const i64 period = display_paces(pacer) ? vh_pacer_display_period_ns(pacer) : 0;
  const i64 budget = period > 0 ? static_cast<i64>(static_cast<double>(period) * kVhPacerUnlimitedShare)
                                : kVhPacerUnlimitedBudgetNs;
  return now_ns - started_ns < budget;
}

int vh_pacer_frames_due(VhPacer* pacer, i64 now_ns) {
  if (!pacer->started) anchor(pacer, now_ns);
  int due = 0;
  i64 display_period = 0;
  if (pacer->speed <= 0) {
    // As fast as the machine goes: one frame, and more while vh_pacer_unlimited_more says so.
    due = 1;
  } else if (snapped_to_display(pacer, &display_period)) {
    const i64 refreshes = (pacer->last_interval_ns + display_period / 2) / display_period;
    due = static_cast<int>(std::clamp<i64>(refreshes, 1, kVhPacerMaxFramesPerIteration));
    pacer->frames += due;
    // Should the display drift away from the game's rate, the timeline goes on from here.
    anchor_at(pacer, now_ns, -0.5);
    return due;
  } else {
    const double period = period_ns(pacer);
    const int most = max_per_iteration(pacer);
    const i64 behind = static_cast<i64>(kVhPacerMaxBehind) * (most / kVhPacerMaxFramesPerIteration);
    const double elapsed = static_cast<double>(now_ns - pacer->base_ns);
    // The small bias keeps a frame due exactly at `now` from rounding down to the last one.
    i64 owed = static_cast<i64>(std::floor(elapsed / period + 1e-6)) + 1 - pacer->frames;
    if (owed > behind) {
      // Too far behind to catch up unnoticed (a stall, a debugger, a fast-forward the
      // machine cannot keep up with): the lost time is dropped, the emulation goes on.
      pacer->resyncs++;
      pacer->base_ns += static_cast<i64>(static_cast<double>(owed - most) * period);
      owed = most;
    }
    due = static_cast<int>(std::clamp<i64>(owed, 0, most));
    pacer->lag = owed - due > 0 ? owed - due : 0;
  }
  pacer->frames += due;
  return due;
}

int vh_pacer_begin(VhPacer* pacer, const VhClock* clock) {
  const i64 now_ns = clock->now_ns(clock->context);
  pacer->held = pacer->hold;
  pacer->hold = false;
  if (pacer->held) {
    // Play, when it comes, starts a stretch of its own: frame 0 due at once, and no interval
    // measured across the menu.
    pacer->started = false;
    pacer->last_present_ns = 0;
    pacer->last_interval_ns = 0;
    pacer->stretch_presents = 0;
    pacer->slept = false;
    pacer->delayed = false;
    pacer->began_ns = now_ns;
    return 0;
  }
  const bool within_refresh = display_paces(pacer);
  const i64 wait = vh_pacer_wait_ns(pacer, now_ns);
  if (wait > 0) clock->sleep_ns(clock->context, wait);
  // An interval that includes a sleep to a frame's time says nothing about the display; a
  // frame delay ends before the refresh, so the present still waits for it.
  pacer->slept = wait > 0 && !within_refresh;
  pacer->delayed = wait > 0 && within_refresh;
  if (pacer->delayed) pacer->delayed_iterations++;
  pacer->began_ns = clock->now_ns(clock->context);
  return vh_pacer_frames_due(pacer, pacer->began_ns);
}

void vh_pacer_presented(VhPacer* pacer, i64 now_ns, int frames_run) {
  pacer->presents++;
  if (pacer->presents == 1) pacer->first_present_ns = now_ns;
  pacer->final_present_ns = now_ns;
  pacer->total_frames += frames_run;
  if (pacer->held) {
    // A menu's picture: neither a repeated game picture nor a measure of the display.
    pacer->held = false;
    return;
  }
  if (frames_run == 0) pacer->repeated_pictures++;
  if (frames_run > 1) pacer->skipped_pictures += frames_run - 1;
  pacer->stretch_presents++;
  if (pacer->last_present_ns != 0) {
    pacer->last_interval_ns = now_ns - pacer->last_present_ns;
    // A delayed iteration whose present came a refresh late: the delay left too little time.
    const i64 period = vh_pacer_display_period_ns(pacer);
    const i64 interval = pacer->last_interval_ns;
    if (pacer->delayed && period > 0 && interval > period + period / 2 && interval < 2 * period + period / 2) {
      pacer->delay_misses++;
      pacer->delay_backoff_ns += kVhFrameDelayBackoffNs;
      pacer->delay_calm = 0;
    } else if (++pacer->delay_calm >= kVhFrameDelayCalmPresents) {
      pacer->delay_calm = 0;
      pacer->delay_backoff_ns = std::max<i64>(0, pacer->delay_backoff_ns - kVhFrameDelayRecoverNs);
    }
    // Intervals at unlimited speed measure the frame budget, not the display.
    if (!pacer->slept && pacer->speed > 0 && pacer->last_interval_ns >= kVhPacerMinDisplayPeriodNs &&
        pacer->last_interval_ns <= kVhPacerMaxDisplayPeriodNs) {
      pacer->intervals[pacer->interval_next] = pacer->last_interval_ns;
      pacer->interval_next = (pacer->interval_next + 1) % kVhPacerIntervals;
      pacer->interval_count = std::min(pacer->interval_count + 1, kVhPacerIntervals);
    }
  }
  // With vsync the first present lands on the display's first refresh: the timeline starts
  // there, so the refreshes fall between frame due times rather than on them.
  if (pacer->stretch_presents == 1 && pacer->vsync && pacer->speed > 0) anchor(pacer, now_ns);
  pacer->last_present_ns = now_ns;
  pacer->slept = false;
}

void vh_audio_pacer_init(VhAudioPacer* audio, double device_rate, double frame_rate, int latency_ms) {
  *audio = VhAudioPacer{};
  audio->device_rate = device_rate;
  audio->samples_per_frame = device_rate / frame_rate;
  const int frame_share = static_cast<int>(std::ceil(audio->samples_per_frame));
  const int asked = static_cast<int>(std::lround(std::min(latency_ms, kVhAudioMaxLatencyMs) * device_rate / 1000.0));
  audio->target = std::max(kVhAudioDeviceBuffer + kVhAudioMargin, asked - frame_share - kVhAudioDeviceBuffer / 2);
  // Room for the priming and a burst of frames caught up after a stall, before anything is
  // dropped.
  audio->cap = audio->target + 2 * kVhAudioDeviceBuffer + (kVhPacerMaxFramesPerIteration + 2) * frame_share;
  vh_audio_pacer_restart(audio);
}

void vh_audio_pacer_restart(VhAudioPacer* audio) {
  audio->fraction = 0;
  audio->level = audio->target;
  audio->expected = -1;
  audio->started = false;
  audio->frames_since_start = 0;
}

// Silence that, with the frame's own samples, fills the queue to `total`.
static int silence_to(const VhAudioPacer* audio, int total) {
  return std::max(0, total - static_cast<int>(audio->samples_per_frame));
}

VhAudioPlan vh_audio_pacer_plan(VhAudioPacer* audio, u32 queued_bytes, double speed) {
  VhAudioPlan plan{};
  const int queued = static_cast<int>(queued_bytes / 4);  // 16-bit stereo
  // The device takes a whole buffer at once, so the queue is primed that much over its level,
  // and a second one covers the wait for the first present, when no frame runs.
  const int primed = audio->target + 2 * kVhAudioDeviceBuffer;
  const bool first_take = !audio->started && audio->expected >= 0 && queued < audio->expected;
  if (first_take) {
    audio->started = true;
    audio->frames_since_start = 0;
  }
  if (audio->started && queued > audio->cap) {
    audio->dropped++;
    audio->frames_since_start++;
    audio->expected = queued;
    return plan;
  }
  plan.queue = true;
  if (queued == 0) {
    if (audio->started && audio->frames_since_start >= kVhAudioStartupFrames) audio->underruns++;
    // Start-up, or a gap: fill the queue back to its level so the device does not run dry
    // again while the frames build it up.
    plan.silence_before = silence_to(audio, primed);
    audio->level = audio->target;
  } else if (!audio->started && queued + audio->samples_per_frame > primed) {
    // The device has not begun: what waits in the queue would only be played late.
    plan.clear = true;
    plan.silence_before = silence_to(audio, primed);
    audio->level = audio->target;
  } else if (first_take && queued > audio->target + kVhAudioMargin) {
    // The device has just begun, and took less than the priming that waited for it: start
    // from the level, as if it had begun at once.
    plan.clear = true;
    plan.silence_before = audio->target;
    audio->level = audio->target;
  } else {
    audio->level += (queued - audio->level) / 32.0;
  }
  const double target = audio->target;
  const double error = std::clamp((target - audio->level) / target, -1.0, 1.0);
  const double factor = speed > 1.0 ? 1.0 / speed : 1.0;
  const double want = audio->samples_per_frame * factor * (1.0 + kVhAudioMaxAdjust * error) + audio->fraction;
  plan.samples = static_cast<int>(want);
  audio->fraction = want - plan.samples;
  const int after = (plan.clear ? 0 : queued) + plan.silence_before + plan.samples;
  if (audio->started && audio->frames_since_start >= kVhAudioStartupFrames && queued > 0) {
    const int delay = after + kVhAudioDeviceBuffer / 2;
    audio->delay_sum += delay;
    audio->delay_count++;
    audio->delay_max = std::max(audio->delay_max, delay);
  }
  if (!audio->started) audio->frames_waited++;
  audio->frames_since_start++;
  audio->expected = after;
  return plan;
}

double vh_audio_pacer_mean_delay_ms(const VhAudioPacer* audio) {
  if (audio->delay_count == 0) return 0.0;
  return audio->delay_sum / static_cast<double>(audio->delay_count) * 1000.0 / audio->device_rate;
}

double vh_audio_pacer_max_delay_ms(const VhAudioPacer* audio) {
  return audio->delay_max * 1000.0 / audio->device_rate;
}

// The centred sums of the running stretch: sxx = sum (i - mean i)^2, sxy likewise with t.
static void stretch_sums(const VhPaceMeter* meter, double* sxx, double* sxy) {
  *sxx = 0.0;
  *sxy = 0.0;
  if (meter->stretch_frames < 2) return;
  const double n = static_cast<double>(meter->stretch_frames);
  *sxx = meter->sum_ii - meter->sum_i * meter->sum_i / n;
  *sxy = meter->sum_it - meter->sum_i * meter->sum_t / n;
}

void vh_pace_meter_break(VhPaceMeter* meter) { meter->broken = true; }

void vh_pace_meter_frame(VhPaceMeter* meter, i64 now_ns, bool catching_up) {
  if (meter->warmup < kVhPaceMeterWarmupFrames) {
    meter->warmup++;
    return;
  }
  if (meter->broken || meter->stretch_frames == 0) {
    double sxx, sxy;
    stretch_sums(meter, &sxx, &sxy);
    meter->closed_sxx += sxx;
    meter->closed_sxy += sxy;
    meter->stretch_frames = 0;
    meter->sum_t = meter->sum_it = meter->sum_i = meter->sum_ii = 0.0;
    meter->first_ns = now_ns;
    meter->broken = false;
  }
  meter->last_ns = now_ns;
  const double i = static_cast<double>(meter->stretch_frames);
  const double t = static_cast<double>(now_ns - meter->first_ns) / 1e9;
  meter->sum_i += i;
  meter->sum_ii += i * i;
  meter->sum_t += t;
  meter->sum_it += i * t;
  meter->stretch_frames++;
  meter->frames++;
  if (catching_up) meter->caught_up++;
}

double vh_pace_meter_rate(const VhPaceMeter* meter) {
  double sxx, sxy;
  stretch_sums(meter, &sxx, &sxy);
  sxx += meter->closed_sxx;
  sxy += meter->closed_sxy;
  if (sxx <= 0.0) return 0.0;
  const double seconds_per_frame = sxy / sxx;
  return seconds_per_frame > 0 ? 1.0 / seconds_per_frame : 0.0;
}

void vh_run_ahead_init(VhRunAhead* ra, int wanted) {
  *ra = VhRunAhead{};
  vh_run_ahead_set(ra, wanted);
}

void vh_run_ahead_set(VhRunAhead* ra, int wanted) {
  ra->wanted = wanted < 0 ? 0 : wanted;
  ra->active = ra->wanted;
  ra->calm = 0;
}

bool vh_run_ahead_frame(VhRunAhead* ra, i64 cost_ns, i64 period_ns) {
  const double budget = kVhRunAheadBudgetShare * static_cast<double>(period_ns);
  const double cost = static_cast<double>(cost_ns);
  if (cost > budget && ra->active > 0) {
    ra->active--;
    ra->calm = 0;
    const bool first = !ra->told;
    ra->told = true;
    return first;
  }
  // One more frame ahead costs about one more share of the frames run now.
  const double with_one_more = cost * (ra->active + 2) / (ra->active + 1);
  if (ra->active >= ra->wanted || with_one_more > budget) {
    ra->calm = 0;
    return false;
  }
  if (++ra->calm >= kVhRunAheadCalmFrames) {
    ra->active++;
    ra->calm = 0;
  }
  return false;
}
