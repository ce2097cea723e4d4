// Frame pacing of the windowed game: the emulated machine runs at the console's own frame
// rate whatever the display's refresh and the vsync setting, and its sound reaches the audio
// queue at the rate the device plays it.
//
// Time comes from a clock passed in (the system's monotonic clock in the program, a fake one
// in tests). The pacer keeps a timeline: emulated frame n is due at base + n periods. Each
// loop iteration asks how many frames are due, runs exactly those and presents once, so the
// picture is repeated (fast display) or a picture is skipped (slow display), never the
// emulation. With vsync the present call waits for the display and nothing sleeps; without
// it (or when the driver ignores vsync) the loop sleeps until the next frame is due.
#pragma once
#include "snes/types.h"

// Master clock / master cycles per frame: 21,477,272.7 Hz / 357,366 (NTSC, 262 lines of
// 1,364 cycles less the short line) and 21,281,370 Hz / 425,568 (PAL, 312 lines).
constexpr double kVhNtscFrameRate = 60.0988;
constexpr double kVhPalFrameRate = 50.007;

// Frames run in one iteration at most, so that falling behind is caught up over several
// presents; more than half a second behind and the lost time is dropped instead. Both scale
// with a fast-forward speed.
constexpr int kVhPacerMaxFramesPerIteration = 4;
constexpr int kVhPacerMaxBehind = 30;
// Unlimited speed: frames run for this share of a refresh before the present, or for the
// budget when the refresh is not known (short enough to make every refresh up to 120 Hz).
constexpr double kVhPacerUnlimitedShare = 0.75;
constexpr i64 kVhPacerUnlimitedBudgetNs = 8000000;
// A present that returns sooner than this after the previous one did not wait for any
// display (no real display refreshes faster than 500 Hz).
constexpr i64 kVhPacerMinDisplayPeriodNs = 2000000;
// Nor does any refresh slower than 20 Hz: a longer interval is a stall or a pause, never the
// display's period.
constexpr i64 kVhPacerMaxDisplayPeriodNs = 50000000;
// A display whose refresh is this close to the game's rate shows exactly one new frame per
// refresh, as a 60 Hz monitor always did.
constexpr double kVhPacerSnapTolerance = 0.005;

struct VhClock {
  void* context;
  i64 (*now_ns)(void* context);
  void (*sleep_ns)(void* context, i64 ns);
};

// CLOCK_MONOTONIC and clock_nanosleep.
VhClock vh_clock_system();

constexpr int kVhPacerIntervals = 16;

// Frame delay: when the display paces the loop, a present made at once after the last one
// returned waits a whole refresh, and the input read before it is a refresh old when shown.
// So the iteration instead starts as late in the refresh as its work allows: the refresh's
// end less twice the longest work of the last kVhPacerWorkSamples iterations (from the input
// read to the present's call) and kVhFrameDelayMarginNs for the present itself. A delayed
// present that lands a refresh late (its interval one and a half to two and a half refreshes;
// longer ones are stalls of another kind) missed its refresh. The refresh taken for this is
// never longer than one of the game's frames: a period measured wrong (a display switched
// slower) then costs some delay, and cannot keep the loop waiting past refreshes it would
// need to measure it anew: every such miss makes the
// margin kVhFrameDelayBackoffNs longer, and every kVhFrameDelayCalmPresents presents without
// one make it kVhFrameDelayRecoverNs shorter again (a display that hiccups now and then,
// whatever the delay, keeps most of it).
constexpr int kVhPacerWorkSamples = 64;
constexpr i64 kVhFrameDelayMarginNs = 4000000;
constexpr i64 kVhFrameDelayBackoffNs = 2000000;
constexpr int kVhFrameDelayCalmPresents = 600;
constexpr i64 kVhFrameDelayRecoverNs = 1000000;
constexpr i64 kVhFrameDelayMinNs = 2000000;  // shorter waits are not worth the risk

struct VhPacer {
  double rate;    // emulated frames per second at normal speed
  double speed;   // multiple of `rate`; 0 = as fast as the machine goes
  bool vsync;     // the renderer was asked to wait for the display
  bool started;   // the timeline has a base
  i64 base_ns;    // when frame 0 of the timeline is due
  i64 frames;     // frames handed out on the timeline
  i64 last_present_ns;
  i64 last_interval_ns;  // between the last two presents
  i64 intervals[kVhPacerIntervals];  // recent present intervals, for the display's period
  int interval_count;
  int interval_next;
  bool slept;  // this iteration began with a sleep (not a frame delay's)
  bool hold;   // asked for the coming iteration: it does not run the game
  bool held;   // this iteration does not run the game
  i64 stretch_presents;  // presents since play began or resumed
  // Frame delay.
  bool frame_delay;  // wanted: the loop may wait within the refresh
  bool delayed;      // this iteration began with a frame delay's wait
  i64 began_ns;      // when this iteration's wait ended
  i64 work[kVhPacerWorkSamples];
  int work_count;
  int work_next;
  i64 delay_backoff_ns;  // added to the margin after missed refreshes
  int delay_calm;        // presents since the last miss, up to kVhFrameDelayCalmPresents
  i64 delayed_iterations;
  i64 delay_misses;
  // Figures for reports and tests.
  i64 total_frames;
  i64 presents;
  i64 first_present_ns;
  i64 final_present_ns;   // the latest present of any kind (menus' included)
  i64 repeated_pictures;  // presents without a new frame
  i64 skipped_pictures;   // frames run without their own present
  i64 resyncs;            // times the timeline dropped time it could not catch up
  i64 lag;                // frames due but left for later iterations, as of the last call
};

void vh_pacer_init(VhPacer* pacer, double rate, bool vsync);
// Changes the rate or the speed from `now` on: frames already run stay where they are.
void vh_pacer_set_rate(VhPacer* pacer, double rate, i64 now_ns);
void vh_pacer_set_speed(VhPacer* pacer, double speed, i64 now_ns);
// The renderer was switched to wait for the display or not: the measured display period no
// longer tells, so it is measured anew.
void vh_pacer_set_vsync(VhPacer* pacer, bool vsync, i64 now_ns);
// How long the loop should sleep before its next iteration (0 when presenting paces it, but
// for the frame delay).
i64 vh_pacer_wait_ns(const VhPacer* pacer, i64 now_ns);
// The frame delay on or off (on by default).
void vh_pacer_set_frame_delay(VhPacer* pacer, bool on);
// The coming iteration does not run the game (a menu, the launcher): it reads input at
// once, whatever the frame delay, and what it presents says nothing of the display (the
// gaps between a menu's presents are the player's). Play after it starts a new stretch: the
// timeline and the frame delay begin anew from its first present, with the display's period
// as measured before.
void vh_pacer_idle(VhPacer* pacer);
// Just before the present is called: the iteration's work is over.
void vh_pacer_submitting(VhPacer* pacer, i64 now_ns);
// Sleeps as long as `vh_pacer_wait_ns` says, then returns the frames due now (0 to
// kVhPacerMaxFramesPerIteration), counted as handed out.
int vh_pacer_begin(VhPacer* pacer, const VhClock* clock);
int vh_pacer_frames_due(VhPacer* pacer, i64 now_ns);
// At unlimited speed, whether another frame fits before this iteration's present
// (`started_ns`: when its first frame began). Always false at a set speed.
bool vh_pacer_unlimited_more(const VhPacer* pacer, i64 started_ns, i64 now_ns);
// After the present of an iteration that ran `frames_run` frames.
void vh_pacer_presented(VhPacer* pacer, i64 now_ns, int frames_run);
// The display's refresh period as measured from blocking presents; 0 while unknown.
i64 vh_pacer_display_period_ns(const VhPacer* pacer);

// Sound: how many stereo samples each emulated frame hands to the audio queue. The device
// plays `device_rate` samples a second; a frame at `frame_rate` is worth device_rate /
// frame_rate of them (533.12 for NTSC at 32,040 Hz), so the count alternates and nothing
// piles up or runs dry. The queue's level steers the count by at most
// kVhAudioMaxAdjust either way, absorbing a device clock that differs from ours and a display
// the frames are locked to.
//
// The delay of the sound is what waits ahead of a new sample: the queue, and the part of the
// device's buffer still playing. The device takes kVhAudioDeviceBuffer samples at a time, so
// just before it does, the queue must still hold that much plus a margin for a frame that
// runs late; with the frame's own share on top, that is the shortest delay that never runs
// dry (about 49 ms). `[audio] latency_ms` asks for a delay at least that long; the level the
// queue is steered to is what is left of it once the frame's share and half a device buffer
// are taken off.
//
// Start-up lasts until the device is seen taking samples (the queue shorter than the frame
// before left it), and then kVhAudioStartupFrames more: some devices take nothing for over a
// second after they are opened. Until they do, nothing queued is played, so the queue is kept
// at its primed level with the newest frame's sound at its end instead of growing with every
// frame; and when they first take samples, a queue still above its level by more than the
// margin starts again from the level, rather than drain for seconds at the steering's pace.
constexpr int kVhAudioDeviceBuffer = 512;  // sample frames the device pulls at a time (16 ms)
constexpr int kVhAudioMargin = 256;        // samples kept beyond a pull, for a late frame (8 ms)
constexpr int kVhAudioDefaultLatencyMs = 50;
constexpr int kVhAudioMaxLatencyMs = 250;
constexpr double kVhAudioMaxAdjust = 0.005;
constexpr int kVhAudioStartupFrames = 30;

struct VhAudioPacer {
  double device_rate;
  double samples_per_frame;
  int target;              // the queue's level before a frame's samples go in
  int cap;                 // above this the frame's sound is dropped
  double fraction;         // samples owed from earlier frames
  double level;            // smoothed queue level in samples
  int expected;            // the queue's length once the last frame's samples went in; -1 unknown
  bool started;            // the device was seen taking samples since the last restart
  int frames_since_start;  // frames since the device was seen taking samples
  i64 frames_waited;       // frames run while the device was not taking samples, since init
  i64 underruns;           // the queue ran dry after start-up
  i64 dropped;             // frames not queued because the queue was over the cap
  // The delay measured after start-up, in samples: each frame's queue level once its own
  // share is in, plus half a device buffer (the device is on average halfway through one).
  double delay_sum;
  i64 delay_count;
  int delay_max;
};

struct VhAudioPlan {
  int samples;         // stereo samples to pull from the machine for this frame
  int silence_before;  // silent samples to queue first (start-up and after a gap)
  bool clear;          // drop what is queued first: it would only delay the sound
  bool queue;          // false: the queue is over the cap, this frame's sound is dropped
};

// `latency_ms`: the sound's delay asked for; below the shortest that never runs dry it gets
// that, above kVhAudioMaxLatencyMs it gets that.
void vh_audio_pacer_init(VhAudioPacer* audio, double device_rate, double frame_rate,
                         int latency_ms = kVhAudioDefaultLatencyMs);
// The delay the queue kept after start-up, in milliseconds: on average and at most.
double vh_audio_pacer_mean_delay_ms(const VhAudioPacer* audio);
double vh_audio_pacer_max_delay_ms(const VhAudioPacer* audio);
// Back to start-up (a pause, a new machine): the next frame primes the queue.
void vh_audio_pacer_restart(VhAudioPacer* audio);
// `speed` > 1 (fast-forward) shortens every frame's sound by that factor.
VhAudioPlan vh_audio_pacer_plan(VhAudioPacer* audio, u32 queued_bytes, double speed);

// The pace actually kept: the times at which frames run, once the first second of play
// (window mapping, caches, the queue filling) is over, fitted by least squares, so that a
// few frames run late and caught up do not weigh like the first and last ones.
//
// Play can come in stretches (rewinding between them runs frames of another kind): each
// stretch is fitted with its own start and all share one slope, so the time spent between
// stretches counts for nothing.
constexpr int kVhPaceMeterWarmupFrames = 60;
struct VhPaceMeter {
  int warmup;  // frames seen before counting began
  i64 first_ns;
  i64 last_ns;
  i64 frames;     // counted in every stretch
  i64 caught_up;  // frames counted that ran late, in an iteration that caught up several
  bool broken;    // the next frame starts a new stretch
  // The stretch being run: frame index i, seconds t since its first frame.
  i64 stretch_frames;
  double sum_t, sum_it, sum_i, sum_ii;
  // Centred sums of the stretches already closed.
  double closed_sxx, closed_sxy;
};
// `catching_up`: the frame runs in an iteration that had more than one frame due.
void vh_pace_meter_frame(VhPaceMeter* meter, i64 now_ns, bool catching_up);
// Frames of another kind ran (or none for a while): the next frame starts a new stretch.
void vh_pace_meter_break(VhPaceMeter* meter);
// Frames per second over the frames counted (the fitted slope); 0 before the second.
double vh_pace_meter_rate(const VhPaceMeter* meter);

// Run-ahead under the pacer: the frames run ahead of a shown frame cost time at every shown
// frame. When a shown frame's work (its real frame and those run ahead) takes more than
// kVhRunAheadBudgetShare of a frame's time, one frame less is run ahead from the next one on,
// and the first such lowering is said once; after kVhRunAheadCalmFrames shown frames in a row
// that would have had room for one more, one more is tried, up to the setting. The game's own
// pace never gives way: run-ahead does.
constexpr double kVhRunAheadBudgetShare = 0.75;
constexpr int kVhRunAheadCalmFrames = 300;

struct VhRunAhead {
  int wanted;  // the setting
  int active;  // frames run ahead now
  int calm;    // shown frames in a row with room for one more
  bool told;   // the lowering was said
};

void vh_run_ahead_init(VhRunAhead* ra, int wanted);
// The setting changed: all of it is tried again at once (what was said stays said).
void vh_run_ahead_set(VhRunAhead* ra, int wanted);
// After a shown frame that ran `active` frames ahead and took `cost_ns`, with `period_ns` a
// frame's time at the game's speed. True only the first time run-ahead is lowered: the
// caller says so then.
bool vh_run_ahead_frame(VhRunAhead* ra, i64 cost_ns, i64 period_ns);
