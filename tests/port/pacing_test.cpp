// Frame pacing against a simulated world: a fake clock, a display that refreshes at its own
// rate (with vsync the present waits for the next refresh), a machine whose frames cost
// time, and an audio device that pulls 1,024-sample chunks from the queue at its own clock.
#include "port/pacing.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"
#include "support/xvfb_session.h"

namespace {

constexpr i64 kSecond = 1000000000;
constexpr int kChunk = kVhAudioDeviceBuffer;

struct World {
  i64 now = 5 * kSecond;
  double display_hz = 60.0;
  bool vsync = true;
  bool vsync_blocks = true;  // the driver honours the vsync request
  i64 oversleep = 80000;     // the scheduler wakes a little late
  int hiccup_every = 0;      // every so many presents, one lands a refresh late whatever was done
  int presents = 0;
  double device_hz = 32040.0;
  i64 device_start_ns = 0;  // the device takes nothing for this long after the first sound
  int latency_ms = kVhAudioDefaultLatencyMs;
  // Audio device.
  i64 queued = 0;  // samples
  double next_pull = 0;
  bool playing = false;
  i64 device_underruns = 0;
  i64 first_underrun_at = -1;
  i64 sleeps = 0;

  void advance_to(i64 t) {
    while (playing && next_pull <= static_cast<double>(t)) {
      if (queued < kChunk) {
        device_underruns++;
        if (first_underrun_at < 0) first_underrun_at = static_cast<i64>(next_pull);
      }
      queued = std::max<i64>(0, queued - kChunk);
      next_pull += kChunk * 1e9 / device_hz;
    }
    now = t;
  }
  void present() {
    if (vsync && vsync_blocks) {
      const double period = 1e9 / display_hz;
      // The next refresh; one that is only a hair away has already begun.
      double k = std::floor(static_cast<double>(now) / period) + 1;
      if (k * period - static_cast<double>(now) < 1e5) k += 1;
      if (hiccup_every > 0 && ++presents % hiccup_every == 0) k += 1;
      advance_to(static_cast<i64>(k * period));
    } else {
      advance_to(now + 100000);
    }
  }
  void queue(const VhAudioPlan& plan) {
    if (!plan.queue) return;
    if (plan.clear) queued = 0;
    queued += plan.silence_before + plan.samples;
    if (!playing) {
      playing = true;
      next_pull = static_cast<double>(now + device_start_ns);
    }
  }
};

i64 world_now(void* c) { return static_cast<World*>(c)->now; }
void world_sleep(void* c, i64 ns) {
  World* w = static_cast<World*>(c);
  w->sleeps++;
  w->advance_to(w->now + ns + w->oversleep);
}

struct LoopRun {
  i64 frames = 0;
  i64 iterations = 0;
  int max_per_iteration = 0;
  double seconds = 0;
  double fps = 0;
  VhPacer pacer{};
  VhAudioPacer audio{};
  double input_to_present_ns = 0;  // on average: from the input read to the present's return
};

// Runs the loop for `seconds` of wall time; `cost(frame)` is what emulating a frame takes.
template <typename Cost>
LoopRun simulate(World& w, double rate, double seconds, Cost cost, double speed = 1.0,
                 bool frame_delay = true) {
  LoopRun r;
  const VhClock clock{&w, world_now, world_sleep};
  vh_pacer_init(&r.pacer, rate, w.vsync);
  vh_pacer_set_frame_delay(&r.pacer, frame_delay);
  vh_pacer_set_speed(&r.pacer, speed, w.now);
  vh_audio_pacer_init(&r.audio, 32040.0, rate, w.latency_ms);
  const i64 start = w.now;
  const i64 end = start + static_cast<i64>(seconds * kSecond);
  i64 first_frame_at = -1, last_frame_at = -1;
  while (w.now < end) {
    const int due = vh_pacer_begin(&r.pacer, &clock);
    const i64 started = w.now;  // input is read here
    int run = 0;
    for (; run < due || vh_pacer_unlimited_more(&r.pacer, started, w.now); run++) {
      if (first_frame_at < 0) first_frame_at = w.now;
      last_frame_at = w.now;
      w.advance_to(w.now + cost(r.frames));
      r.frames++;
      if (speed > 0) {  // unlimited speed is silent
        w.queue(vh_audio_pacer_plan(&r.audio, static_cast<u32>(w.queued * 4), speed));
      }
    }
    vh_pacer_submitting(&r.pacer, w.now);
    w.present();
    vh_pacer_presented(&r.pacer, w.now, run);
    r.input_to_present_ns += static_cast<double>(w.now - started);
    r.iterations++;
    r.max_per_iteration = std::max(r.max_per_iteration, run);
  }
  r.input_to_present_ns /= static_cast<double>(r.iterations);
  r.seconds = static_cast<double>(last_frame_at - first_frame_at) / kSecond;
  r.fps = static_cast<double>(r.frames - 1) / r.seconds;
  return r;
}

i64 steady_cost(i64) { return 3 * 1000000; }

struct DisplayCase {
  const char* name;
  double rate;
  double display_hz;
  bool vsync;
  bool vsync_blocks;
  int max_per_iteration;  // frames run between two presents at most
  double presents_per_frame;  // roughly: display refreshes per emulated frame
};

TEST(Pacing, ConsoleRateOnEveryDisplayWithAndWithoutVsync) {
  const DisplayCase cases[] = {
      {"60 Hz vsync", kVhNtscFrameRate, 60.0, true, true, 1, 1.0},
      {"59.94 Hz vsync", kVhNtscFrameRate, 59.94, true, true, 1, 1.0},
      {"120 Hz vsync", kVhNtscFrameRate, 120.0, true, true, 1, 120.0 / kVhNtscFrameRate},
      {"144 Hz vsync", kVhNtscFrameRate, 144.0, true, true, 1, 144.0 / kVhNtscFrameRate},
      {"50 Hz vsync", kVhNtscFrameRate, 50.0, true, true, 2, 50.0 / kVhNtscFrameRate},
      {"144 Hz vsync off", kVhNtscFrameRate, 144.0, false, false, 1, 1.0},
      {"vsync ignored by the driver", kVhNtscFrameRate, 144.0, true, false, 1, 2.0},
      {"PAL on 60 Hz vsync", kVhPalFrameRate, 60.0, true, true, 1, 60.0 / kVhPalFrameRate},
      {"PAL vsync off", kVhPalFrameRate, 60.0, false, false, 1, 1.0},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.display_hz = c.display_hz;
    w.vsync = c.vsync;
    w.vsync_blocks = c.vsync_blocks;
    const LoopRun r = simulate(w, c.rate, 10.0, steady_cost);
    // The game's own rate, within the goal, whatever the display does.
    EXPECT_LT(std::fabs(r.fps / c.rate - 1.0), 0.005) << r.fps << " frames/s";
    EXPECT_LE(r.max_per_iteration, c.max_per_iteration);
    // Presentation follows the display (vsync) or the frames; nothing spins.
    EXPECT_NEAR(static_cast<double>(r.pacer.presents) / static_cast<double>(r.frames),
                c.presents_per_frame, 0.05 * c.presents_per_frame + 0.01);
    EXPECT_EQ(r.pacer.resyncs, 0);
    // Sound: nothing dropped, and the device never runs dry once playing.
    EXPECT_EQ(r.audio.dropped, 0);
    EXPECT_EQ(w.device_underruns, 0) << "first at " << (w.first_underrun_at - 5 * kSecond) / 1e9 << " s";
    if (!c.vsync || !c.vsync_blocks) {
      EXPECT_GT(w.sleeps, r.frames * 9 / 10);
    }
  }
}

// On a display at the game's rate with vsync, every refresh shows exactly one new frame:
// nothing repeated, nothing skipped, as before the pacer existed. Without the frame delay
// nothing sleeps and the input read at the refresh is shown a refresh later; with it the loop
// waits within the refresh and the input is read a few milliseconds before its present.
TEST(Pacing, SixtyHertzVsyncShowsEveryFrameOnce) {
  for (const bool frame_delay : {false, true}) {
    for (double hz : {60.0, 59.94, 60.0988}) {
      SCOPED_TRACE(testing::Message() << hz << " Hz, frame delay " << frame_delay);
      World w;
      w.display_hz = hz;
      const LoopRun r = simulate(w, kVhNtscFrameRate, 10.0, steady_cost, 1.0, frame_delay);
      EXPECT_EQ(r.pacer.repeated_pictures, 0);
      EXPECT_EQ(r.pacer.skipped_pictures, 0);
      EXPECT_NEAR(static_cast<double>(vh_pacer_display_period_ns(&r.pacer)), 1e9 / hz, 1e3);
      EXPECT_EQ(r.pacer.delay_misses, 0);
      const double period = 1e9 / hz;
      if (frame_delay) {
        // Twice the 3 ms of work and the margin: 10 ms, the first second aside.
        EXPECT_LT(r.input_to_present_ns, 0.7 * period);
        EXPECT_GT(r.pacer.delayed_iterations, r.iterations * 9 / 10);
      } else {
        EXPECT_EQ(w.sleeps, 0);
        EXPECT_GT(r.input_to_present_ns, 0.95 * period);
      }
    }
  }
}

// A frame that now and then takes 12 ms where the others take 1 makes a delayed present miss
// its refresh; each miss lengthens the margin, until the spikes fit and the delay goes on.
TEST(Pacing, FrameDelayBacksOffWhenPresentsMissTheirRefresh) {
  World w;
  w.display_hz = 60.0;
  const LoopRun r = simulate(w, kVhNtscFrameRate, 20.0, [](i64 f) { return (f % 100 == 99 ? 12 : 1) * 1000000; });
  EXPECT_GE(r.pacer.delay_misses, 1);
  EXPECT_LE(r.pacer.delay_misses, 4);  // a spike every 1.7 s: 12 misses without the backing off
  // Still delayed where no spike is among the last iterations' work.
  EXPECT_GT(r.pacer.delayed_iterations, r.iterations / 4);
  EXPECT_EQ(r.pacer.repeated_pictures, 0);
}

// A display that misses a refresh now and then whatever the loop does (one present in 900,
// for two minutes) does not wear the delay away: the margin comes back between the misses.
TEST(Pacing, FrameDelaySurvivesADisplayThatHiccups) {
  World w;
  w.display_hz = 60.0;
  w.hiccup_every = 900;
  const LoopRun r = simulate(w, kVhNtscFrameRate, 120.0, [](i64) { return 1000000; });
  EXPECT_GE(r.pacer.delay_misses, 7);
  EXPECT_GT(r.pacer.delayed_iterations, r.iterations * 9 / 10);
}

// The windowed loop as the player uses it: a stretch of play, then a menu (the launcher or
// the pause menu) answering keys pressed at the player's pace, then play again. The menu
// presents only when its picture changes; between keys it waits for input a frame at a time.
// The gaps between its presents are the player's, never the display's: the menu answers
// each key within a frame, and play afterwards keeps the console's pace. Each case holds
// whether the loop tells the pacer it is in a menu or not (a caller that forgets must not
// be able to slow the game), and for keys seconds apart as for a mouse moving over rows.
struct MenuUse {
  i64 play_ns;       // frames run after the menu
  i64 longest_answer_ns;
  i64 display_period_ns;
  i64 delayed;  // iterations of the last play that began with a frame delay
  i64 iterations;
  VhPacer pacer;
};

MenuUse play_menu_play(bool tell_pacer, i64 key_gap_ns, int keys) {
  World w;
  w.display_hz = 60.0;
  const VhClock clock{&w, world_now, world_sleep};
  MenuUse u{};
  vh_pacer_init(&u.pacer, kVhNtscFrameRate, true);
  const i64 frame_cost = 2000000;
  auto play = [&](double seconds) {
    i64 frames = 0;
    const i64 end = w.now + static_cast<i64>(seconds * kSecond);
    u.iterations = 0;
    u.delayed = u.pacer.delayed_iterations;
    while (w.now < end) {
      u.iterations++;
      const int due = vh_pacer_begin(&u.pacer, &clock);
      w.advance_to(w.now + due * frame_cost);
      frames += due;
      vh_pacer_submitting(&u.pacer, w.now);
      w.present();
      vh_pacer_presented(&u.pacer, w.now, due);
    }
    u.delayed = u.pacer.delayed_iterations - u.delayed;
    return frames;
  };
  play(3.0);
  i64 next_key = w.now + key_gap_ns;
  for (int k = 0; k < keys;) {
    if (tell_pacer) vh_pacer_idle(&u.pacer);
    vh_pacer_begin(&u.pacer, &clock);
    if (w.now >= next_key) {
      // The key is read now: the menu's new picture goes to the display.
      w.advance_to(w.now + 300000);
      vh_pacer_submitting(&u.pacer, w.now);
      w.present();
      vh_pacer_presented(&u.pacer, w.now, 0);
      u.longest_answer_ns = std::max(u.longest_answer_ns, w.now - next_key);
      next_key += key_gap_ns;
      k++;
    } else {
      // Nothing changed: a frame's wait that the next key cuts short.
      w.advance_to(std::min(w.now + static_cast<i64>(1e9 / kVhNtscFrameRate), next_key));
    }
  }
  play(2.0);  // the way back into the game settles
  const i64 frames = play(10.0);
  u.play_ns = frames;
  u.display_period_ns = vh_pacer_display_period_ns(&u.pacer);
  return u;
}

TEST(Pacing, MenuUseNeitherSlowsThePlayAfterItNorDelaysTheMenusAnswers) {
  const i64 refresh = static_cast<i64>(1e9 / 60.0);
  for (const bool tell_pacer : {true, false}) {
    for (const i64 gap : {1500 * 1000000LL, 35 * 1000000LL}) {
      SCOPED_TRACE(testing::Message() << (tell_pacer ? "menu told" : "menu not told") << ", keys "
                                      << gap / 1000000 << " ms apart");
      const MenuUse u = play_menu_play(tell_pacer, gap, 20);
      // Ten seconds of play at the console's rate (a 60 Hz display snaps to one frame a refresh).
      EXPECT_NEAR(static_cast<double>(u.play_ns), 600.0, 3.0);
      EXPECT_NEAR(static_cast<double>(u.display_period_ns), static_cast<double>(refresh), 1e4);
      EXPECT_GT(u.delayed, u.iterations * 9 / 10);  // the frame delay is back at work
      // Read at once, shown at the next refresh.
      EXPECT_LE(u.longest_answer_ns, refresh + 1000000);
    }
  }
}

// A frame that takes 100 ms is caught up over the next iterations (pictures skipped, never
// frames); a stall of two seconds is not replayed in a burst: that time is dropped.
TEST(Pacing, SlowFrameIsCaughtUpAndLongStallIsDropped) {
  for (bool vsync : {true, false}) {
    SCOPED_TRACE(vsync ? "vsync" : "no vsync");
    World w;
    w.display_hz = 144.0;
    w.vsync = vsync;
    LoopRun r = simulate(w, kVhNtscFrameRate, 10.0, [](i64 f) {
      return f == 180 ? 100 * 1000000 : steady_cost(f);
    });
    EXPECT_LT(std::fabs(r.fps / kVhNtscFrameRate - 1.0), 0.005) << r.fps;
    EXPECT_EQ(r.max_per_iteration, kVhPacerMaxFramesPerIteration);
    EXPECT_GT(r.pacer.skipped_pictures, 0);
    EXPECT_EQ(r.pacer.resyncs, 0);
    EXPECT_EQ(r.pacer.lag, 0);  // all caught up by the end
    EXPECT_EQ(r.audio.dropped, 0);

    World s;
    s.display_hz = 144.0;
    s.vsync = vsync;
    r = simulate(s, kVhNtscFrameRate, 10.0, [](i64 f) {
      return f == 180 ? 2 * kSecond : steady_cost(f);
    });
    EXPECT_EQ(r.pacer.resyncs, 1);
    EXPECT_LE(r.max_per_iteration, kVhPacerMaxFramesPerIteration);
    // Eight seconds of play, give or take the frames caught up around the stall.
    EXPECT_NEAR(static_cast<double>(r.frames), 8.0 * kVhNtscFrameRate, kVhPacerMaxBehind + 2);
    EXPECT_EQ(r.audio.dropped, 0);
  }
}

// Run-ahead on a machine that cannot afford all of it: each emulated frame costs 3.5 ms, so
// a shown frame with four frames ahead (17.5 ms) or three (14 ms) overruns the budget of
// three quarters of a frame; the pacer lowers it to two and says so once, and the game keeps
// the console's pace throughout. Once frames cost 1 ms, all four come back, one at a time.
TEST(Pacing, RunAheadGivesWayWhenTheMachineCannotKeepUp) {
  for (bool vsync : {true, false}) {
    SCOPED_TRACE(vsync ? "vsync" : "no vsync");
    World w;
    w.vsync = vsync;
    const VhClock clock{&w, world_now, world_sleep};
    VhPacer pacer;
    vh_pacer_init(&pacer, kVhNtscFrameRate, vsync);
    VhRunAhead ra;
    vh_run_ahead_init(&ra, 4);
    const i64 period = static_cast<i64>(1e9 / kVhNtscFrameRate);
    int told = 0;
    i64 frames = 0, first_at = -1, last_at = -1;
    auto play = [&](double seconds, i64 frame_cost) {
      const i64 end = w.now + static_cast<i64>(seconds * kSecond);
      while (w.now < end) {
        const int due = vh_pacer_begin(&pacer, &clock);
        for (int i = 0; i < due; i++) {
          if (first_at < 0) first_at = w.now;
          last_at = w.now;
          // Only the shown (last) frame runs ahead.
          const int ahead = i == due - 1 ? ra.active : 0;
          const i64 cost = frame_cost * (1 + ahead);
          w.advance_to(w.now + cost);
          frames++;
          if (i == due - 1) told += vh_run_ahead_frame(&ra, cost, period) ? 1 : 0;
        }
        w.present();
        vh_pacer_presented(&pacer, w.now, due);
      }
    };
    play(10.0, 3500000);
    EXPECT_EQ(ra.active, 2);
    EXPECT_EQ(told, 1);
    play(20.0, 1000000);
    EXPECT_EQ(ra.active, 4);
    EXPECT_EQ(told, 1);
    const double fps = static_cast<double>(frames - 1) / (static_cast<double>(last_at - first_at) / kSecond);
    EXPECT_LT(std::fabs(fps / kVhNtscFrameRate - 1.0), 0.005) << fps;
    EXPECT_EQ(pacer.resyncs, 0);
    // A new setting is tried in full at once.
    vh_run_ahead_set(&ra, 3);
    EXPECT_EQ(ra.active, 3);
  }
}

// The device's clock is not ours: the queue level steers the sample count so that a device
// running 0.2% fast or slow neither runs dry nor overflows over a minute.
TEST(Pacing, AudioFollowsADeviceClockThatDrifts) {
  for (double drift : {-0.002, 0.0, 0.002}) {
    SCOPED_TRACE(drift);
    World w;
    w.vsync = false;
    w.device_hz = 32040.0 * (1.0 + drift);
    const LoopRun r = simulate(w, kVhNtscFrameRate, 60.0, steady_cost);
    EXPECT_EQ(w.device_underruns, 0);
    EXPECT_EQ(r.audio.dropped, 0);
    EXPECT_EQ(r.audio.underruns, 0);
    EXPECT_LT(w.queued, r.audio.cap);
  }
}

// The sound's delay is what `[audio] latency_ms` asks for, from the shortest the device's
// pulls allow up to the longest accepted, on displays that pace the loop and on ones that do
// not, with frames that cost a varying share of their period: never dry, nothing dropped. A
// device that takes nothing for its first 1.33 s (as a PulseAudio sink was seen to) changes
// none of it: the sound of those frames was never going to be heard in time.
TEST(AudioPacer, TheDelayAskedForIsKeptWithoutRunningDry) {
  const double shortest =
      (kVhAudioDeviceBuffer + kVhAudioMargin + 534 + kVhAudioDeviceBuffer / 2) * 1000.0 / 32040.0;
  struct Display {
    double hz;
    bool vsync;
  };
  for (const i64 device_start : {i64{0}, i64{1330000000}}) {
    for (int asked : {20, kVhAudioDefaultLatencyMs, 100, 400}) {
      for (const Display d : {Display{60.0, true}, Display{144.0, true}, Display{60.0, false}}) {
        SCOPED_TRACE(testing::Message() << asked << " ms asked, " << d.hz << " Hz, vsync " << d.vsync
                                        << ", device starts after " << device_start << " ns");
        World w;
        w.latency_ms = asked;
        w.display_hz = d.hz;
        w.vsync = d.vsync;
        w.device_start_ns = device_start;
        const LoopRun r = simulate(w, kVhNtscFrameRate, 60.0, [](i64 f) { return (2 + f % 11) * 1000000; });
        EXPECT_EQ(w.device_underruns, 0);
        EXPECT_EQ(r.audio.underruns, 0);
        EXPECT_EQ(r.audio.dropped, 0);
        EXPECT_NEAR(static_cast<double>(r.audio.frames_waited), device_start / 1e9 * kVhNtscFrameRate, 3);
        const double expected = std::clamp(static_cast<double>(asked), shortest,
                                           static_cast<double>(kVhAudioMaxLatencyMs));
        // Steered to the level asked for; a display slower than the console feeds the device a
        // little less than it plays, and the steering then holds the queue somewhat under it.
        const double mean = vh_audio_pacer_mean_delay_ms(&r.audio);
        const double longest = vh_audio_pacer_max_delay_ms(&r.audio);
        EXPECT_LE(mean, expected * 1.05 + 1.0);
        EXPECT_GE(mean, expected * 0.75);
        // Above it at most by a pull that came late in a frame (16 ms); the priming's extra
        // device buffer is not left over.
        EXPECT_LT(longest, expected * 1.05 + 20.0);
      }
    }
  }
}

// Fast-forward is a speed factor of the same timeline: four times the frames, presents still
// at the display's rate, the sound (each frame's share shortened fourfold) still unbroken.
// Unlimited runs as many frames as fit in most of a refresh.
TEST(Pacing, FastForward) {
  for (bool vsync : {true, false}) {
    SCOPED_TRACE(vsync ? "vsync" : "no vsync");
    World w;
    w.vsync = vsync;
    LoopRun r = simulate(w, kVhNtscFrameRate, 10.0, steady_cost, 4.0);
    EXPECT_LT(std::fabs(r.fps / (4 * kVhNtscFrameRate) - 1.0), 0.005) << r.fps;
    EXPECT_EQ(r.pacer.resyncs, 0);
    EXPECT_EQ(w.device_underruns, 0);
    EXPECT_EQ(r.audio.dropped, 0);
    if (vsync) {
      EXPECT_NEAR(static_cast<double>(r.pacer.presents) / 10.0, 60.0, 1.0);
    }

    World u;
    u.vsync = vsync;
    r = simulate(u, kVhNtscFrameRate, 10.0, steady_cost, 0.0);
    // 3 ms frames, in budgets of 8 ms: with vsync three a refresh, presents at the display's
    // 60 a second; without, 330 a second.
    EXPECT_GT(r.fps, vsync ? 170.0 : 300.0);
    if (vsync) {
      EXPECT_NEAR(static_cast<double>(r.pacer.presents) / 10.0, 60.0, 1.0);
    }
    EXPECT_EQ(u.sleeps, 0);
  }
}

// The meter's fitted rate: exact on a steady run, barely moved by a few frames run late and
// caught up, where first-to-last timing would be off by their lateness.
TEST(PaceMeter, FittedRateWithLateFrames) {
  VhPaceMeter meter{};
  const double period = 1e9 / kVhNtscFrameRate;
  for (int f = 0; f < kVhPaceMeterWarmupFrames; f++) vh_pace_meter_frame(&meter, f * 1000, false);
  EXPECT_EQ(vh_pace_meter_rate(&meter), 0.0);
  for (int f = 0; f < 601; f++) {
    // The last frame and five in the middle ran 50 ms late.
    const bool late = f == 600 || (f >= 300 && f < 305);
    vh_pace_meter_frame(&meter, static_cast<i64>(f * period + (late ? 50e6 : 0)), late);
  }
  EXPECT_EQ(meter.frames, 601);
  EXPECT_EQ(meter.caught_up, 6);
  EXPECT_LT(std::fabs(vh_pace_meter_rate(&meter) / kVhNtscFrameRate - 1.0), 0.001);
}

// Play, 8 s of rewinding, play again: the time spent rewinding is not play. Each stretch is
// fitted on its own start, so the play rate stays the console's (a single fit over both
// stretches read 39.96 frames/s), and the rewound frames get their own rate.
TEST(PaceMeter, RewindingIsMeasuredApartFromPlay) {
  VhPaceMeter play{};
  VhPaceMeter rewind{};
  rewind.warmup = kVhPaceMeterWarmupFrames;
  const double period = 1e9 / kVhNtscFrameRate;
  i64 frame = 0;  // wall-clock frame slots since the start
  const auto run = [&](VhPaceMeter* meter, VhPaceMeter* other, int count) {
    for (int f = 0; f < count; f++, frame++) {
      vh_pace_meter_break(other);
      vh_pace_meter_frame(meter, static_cast<i64>(frame * period), false);
    }
  };
  run(&play, &rewind, kVhPaceMeterWarmupFrames + 300);
  run(&rewind, &play, 480);
  run(&play, &rewind, 300);
  run(&rewind, &play, 120);
  frame += 600;  // a pause with no frames at all
  run(&play, &rewind, 120);
  EXPECT_EQ(play.frames, 720);
  EXPECT_EQ(rewind.frames, 600);
  EXPECT_LT(std::fabs(vh_pace_meter_rate(&play) / kVhNtscFrameRate - 1.0), 0.0001)
      << vh_pace_meter_rate(&play);
  EXPECT_LT(std::fabs(vh_pace_meter_rate(&rewind) / kVhNtscFrameRate - 1.0), 0.0001)
      << vh_pace_meter_rate(&rewind);
}

TEST(AudioPacer, CountsAlternateAroundTheFrameShareAndPrimeTheQueue) {
  VhAudioPacer a;
  vh_audio_pacer_init(&a, 32040.0, kVhNtscFrameRate);
  // Start-up: silence up to the target level, then the frame's own samples.
  VhAudioPlan plan = vh_audio_pacer_plan(&a, 0, 1.0);
  EXPECT_TRUE(plan.queue);
  EXPECT_NEAR(plan.silence_before + plan.samples, a.target + 2 * kVhAudioDeviceBuffer, 2);
  EXPECT_EQ(a.underruns, 0);
  // At the target level the counts average 32,040 / 60.0988 = 533.12 per frame.
  long total = plan.samples;
  for (int i = 1; i < 1000; i++) {
    plan = vh_audio_pacer_plan(&a, a.target * 4, 1.0);
    EXPECT_TRUE(plan.samples == 533 || plan.samples == 534) << plan.samples;
    EXPECT_EQ(plan.silence_before, 0);
    total += plan.samples;
  }
  EXPECT_NEAR(total / 1000.0, 32040.0 / kVhNtscFrameRate, 0.01);
  // An empty queue after start-up is an underrun; a full one drops the frame.
  plan = vh_audio_pacer_plan(&a, 0, 1.0);
  EXPECT_EQ(a.underruns, 1);
  EXPECT_GT(plan.silence_before, 0);
  plan = vh_audio_pacer_plan(&a, (a.cap + 1) * 4, 1.0);
  EXPECT_FALSE(plan.queue);
  EXPECT_EQ(a.dropped, 1);
  // Fast-forward shortens each frame's sound by the speed.
  vh_audio_pacer_restart(&a);
  total = 0;
  for (int i = 0; i < 100; i++) total += vh_audio_pacer_plan(&a, a.target * 4, 4.0).samples;
  EXPECT_NEAR(total / 100.0, 32040.0 / kVhNtscFrameRate / 4.0, 0.5);
}

// VSYNC switched in the settings: without it the loop must sleep to keep the rate from the
// very next frame, and with it the display's period is measured anew.
TEST(Pacing, VsyncSwitchedWhilePlaying) {
  World w;
  w.vsync = true;
  const VhClock clock{&w, world_now, world_sleep};
  VhPacer p;
  vh_pacer_init(&p, kVhNtscFrameRate, true);
  for (int i = 0; i < 30; i++) {
    vh_pacer_begin(&p, &clock);
    w.advance_to(w.now + 16666667);  // the present waited for a 60 Hz display
    vh_pacer_presented(&p, w.now, 1);
  }
  ASSERT_EQ(vh_pacer_wait_ns(&p, w.now), 0) << "presents pace the loop";
  ASSERT_GT(vh_pacer_display_period_ns(&p), 0);
  vh_pacer_set_vsync(&p, false, w.now);
  EXPECT_EQ(vh_pacer_display_period_ns(&p), 0);
  EXPECT_EQ(vh_pacer_begin(&p, &clock), 1);
  vh_pacer_presented(&p, w.now, 1);  // presents return at once now
  EXPECT_GT(vh_pacer_wait_ns(&p, w.now), 15000000) << "the loop must sleep to the next frame";
}

TEST(Pacing, SpeedAndRateChangesMoveTheTimelineFromNowOn) {
  World w;
  w.vsync = false;
  const VhClock clock{&w, world_now, world_sleep};
  VhPacer p;
  vh_pacer_init(&p, kVhNtscFrameRate, false);
  // Fast-forward 4x: four times the frames in the same second.
  vh_pacer_set_speed(&p, 4.0, w.now);
  const i64 start = w.now;
  i64 frames = 0;
  while (w.now < start + kSecond) {
    frames += vh_pacer_begin(&p, &clock);
    w.advance_to(w.now + 1000000);
    vh_pacer_presented(&p, w.now, 1);
  }
  EXPECT_NEAR(static_cast<double>(frames), 4 * kVhNtscFrameRate, 3);
  // Back to normal: no burst of frames owed from the fast period.
  vh_pacer_set_speed(&p, 1.0, w.now);
  EXPECT_EQ(vh_pacer_begin(&p, &clock), 1);
  EXPECT_GT(vh_pacer_wait_ns(&p, w.now), 15000000);
  // Unlimited: never a wait.
  vh_pacer_set_speed(&p, 0.0, w.now);
  EXPECT_EQ(vh_pacer_wait_ns(&p, w.now), 0);
  EXPECT_EQ(vh_pacer_frames_due(&p, w.now), 1);
  EXPECT_TRUE(vh_pacer_unlimited_more(&p, w.now, w.now + 1000000));
  // PAL from now on: 50 frames in the next second.
  vh_pacer_set_speed(&p, 1.0, w.now);
  vh_pacer_set_rate(&p, kVhPalFrameRate, w.now);
  const i64 pal_start = w.now;
  frames = 0;
  for (int guard = 0; w.now < pal_start + kSecond && guard < 100000; guard++) {
    frames += vh_pacer_begin(&p, &clock);
    vh_pacer_presented(&p, w.now, 1);
  }
  EXPECT_NEAR(static_cast<double>(frames), kVhPalFrameRate, 2);
}

// The real program under Xvfb, told to report the pace it kept (VH_PACE_REPORT).
struct PaceReport {
  bool found = false;
  long long frames = 0, presents = 0, resyncs = 0, caught_up = 0, lag = 0;
  double fps = 0, console = 0, speed = 0, error = 0, seconds = 0;
};

PaceReport parse_report(const std::string& text) {
  PaceReport r;
  const size_t at = text.find("[PACE] ");
  if (at == std::string::npos) return r;
  long long underruns, dropped, repeated, skipped;
  r.found = sscanf(text.c_str() + at,
                   "[PACE] %lld frames at %lf frames/s (console %lf x %lf, error %lf%%); audio underruns "
                   "after start-up %lld, dropped %lld; pictures repeated %lld, skipped %lld; "
                   "time dropped %lld times; %lld presents in %lf s; %lld frames caught up, "
                   "%lld behind at the end",
                   &r.frames, &r.fps, &r.console, &r.speed, &r.error, &underruns, &dropped,
                   &repeated, &skipped, &r.resyncs, &r.presents, &r.seconds, &r.caught_up,
                   &r.lag) == 14;
  return r;
}

class PacingWindowed : public ::testing::Test {
 protected:
  XvfbSession session;
  void SetUp() override {
    const std::string missing = xvfb_unavailable_reason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
    setenv("VH_PACE_REPORT", "1", 1);
  }
  void TearDown() override { unsetenv("VH_PACE_REPORT"); }
};

// The real program on the wall clock, on a machine that may be shared with any load: only
// what holds however slow it runs is checked here (never faster than the asked rate, one
// present per frame rather than a loop spinning between frames). The exact rates are the
// fake-clock tests' job above and the pacing benchmark's.

// With vsync off the old loop ran as fast as the machine goes.
TEST_F(PacingWindowed, VsyncOffNeverRunsFasterThanTheConsole) {
  write_text(session.dir / "varnhold.ini", std::string("[boot]\nauto_boot = true\nrom_path = ") +
                                               VH_DEMO_ROM + "\n[video]\nvsync = false\n");
  const int measured = 602;  // 601 frame periods: ten emulated seconds
  const int frames = kVhPaceMeterWarmupFrames + measured;
  const auto start = std::chrono::steady_clock::now();
  session.start_program({"--frames=" + std::to_string(frames)});
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(240)));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
  const PaceReport r = parse_report(session.file_text("stderr.txt"));
  ASSERT_TRUE(r.found) << session.file_text("stderr.txt");
  EXPECT_EQ(r.frames, measured);
  EXPECT_NEAR(r.console, kVhNtscFrameRate, 1e-4);
  EXPECT_EQ(r.speed, 1.0);
  // Frames run late are caught up towards their due times, never ahead of them. The fitted
  // pace leans upwards when late frames were caught up (a busy machine), so it is held to
  // the ceiling only when none were; the whole run's length below holds in every case.
  if (r.caught_up == 0) {
    EXPECT_LT(r.fps, kVhNtscFrameRate * 1.01) << r.fps << " frames/s";
  }
  EXPECT_LE(r.presents / r.seconds, kVhNtscFrameRate * 1.1) << r.presents << " presents";
  // The whole run, start-up included, cannot be shorter than its frames at the console rate.
  EXPECT_GT(wall, (frames - 1) / kVhNtscFrameRate * 0.995);
}

// Shift+Right Alt switches fast-forward on: the configured four times the console's rate is
// the ceiling, whatever else the machine is doing.
TEST_F(PacingWindowed, FastForwardToggleNeverExceedsTheConfiguredSpeed) {
  write_text(session.dir / "varnhold.ini", std::string("[boot]\nauto_boot = true\nrom_path = ") +
                                               VH_DEMO_ROM +
                                               "\n[video]\nvsync = false\nfast_forward = 4\n");
  const int frames = 1600;
  const auto start = std::chrono::steady_clock::now();
  const unsigned long window = session.start_in_window({"--frames=" + std::to_string(frames)}, 10, 10);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  // The key once the game runs (before, it would find no game to speed up). The run's 1600
  // frames last 26 s at the console's rate before the key is taken: a ceiling, not a race.
  ASSERT_TRUE(XvfbSession::picture_shown(
      session.wait_for_screen(window, session.dir / "game.png", XvfbSession::picture_shown)));
  session.xdotool("key shift+Alt_R");
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(240)));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
  const PaceReport r = parse_report(session.file_text("stderr.txt"));
  ASSERT_TRUE(r.found) << session.file_text("stderr.txt");
  EXPECT_EQ(r.speed, 4.0);
  EXPECT_GT(r.frames, 0);
  // As above: the fitted pace only when no late frame was caught up, the run's length always.
  if (r.caught_up == 0) {
    EXPECT_LT(r.fps, 4 * kVhNtscFrameRate * 1.01) << r.fps << " frames/s";
  }
  EXPECT_LE(r.presents / r.seconds, 4 * kVhNtscFrameRate * 1.1) << r.presents << " presents";
  EXPECT_GT(wall, (frames - 1) / (4 * kVhNtscFrameRate) * 0.995);
}

// The launcher left alone neither spins nor eats the processor: an unchanged menu is not
// drawn to the display again, and the loop waits for input between frame periods. A key
// pressed after the idle stretch is still answered with a new picture. All ceilings, which a
// loaded machine can only keep further below.
TEST_F(PacingWindowed, IdleLauncherDoesNotSpin) {
  session.start_program({"missing.sfc"});
  const unsigned long window = session.find_window();
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  auto cpu_ticks = [&] {
    std::ifstream stat("/proc/" + std::to_string(session.program) + "/stat");
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 1; i <= 15 && stat >> field; i++) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
  };
  // The idle stretch starts once the launcher is drawn (a loaded machine may take its time to
  // get there; the start-up's work is not the idle loop's).
  ASSERT_TRUE(XvfbSession::picture_shown(
      session.wait_for_screen(window, session.dir / "launcher.png", XvfbSession::picture_shown)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long long before = cpu_ticks();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu = static_cast<double>(cpu_ticks() - before) / sysconf(_SC_CLK_TCK) / 3.0;
  session.point_at(window, 10, 10);
  const Image idle = session.screenshot(window);
  ASSERT_FALSE(idle.pixels.empty());
  session.xdotool("key Down");
  const Image answer = session.wait_for_screen(
      window, session.dir / "answer.png", [&](const Image& s) { return s.pixels != idle.pixels; },
      std::chrono::seconds(30));
  EXPECT_NE(answer.pixels, idle.pixels) << "the key was not answered";
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(30)));
  const PaceReport r = parse_report(session.file_text("stderr.txt"));
  ASSERT_TRUE(r.found) << session.file_text("stderr.txt");
  // The first picture, a few more while the window is mapped, and the answer to the key.
  EXPECT_GE(r.presents, 2);
  EXPECT_LE(r.presents, 20) << r.presents << " presents";
  // The last present is the key's answer, after the idle stretch.
  EXPECT_GT(r.seconds, 3.0);
  EXPECT_LT(cpu, 0.2) << "of one core";
}

}  // namespace
