// Process entry of the desktop edition: configuration, command line, ROM image, then the
// headless check run or the windowed game.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include "port/atomic_file.h"
#include "port/boot_loader.h"
#include "port/platform.h"
#include "port/config.h"
#include "port/file_browser.h"
#include "port/frame.h"
#include "port/frame_step.h"
#include "port/gamepad.h"
#include "port/gui_menu.h"
#include "port/input.h"
#include "port/keymap.h"
#include "port/overlay.h"
#include "port/pacing.h"
#include "port/pad_capture.h"
#include "port/paths.h"
#include "port/latency_report.h"
#include "port/presentation.h"
#include "port/rom_image.h"
#include "port/screenshot.h"
#include "port/snes_ui_rasterizer.h"
#include "port/sram.h"
#include "port/time_controls.h"
#include "port/widescreen.h"
#include "port/wings.h"
#include "generated/vh_recomp_all.h"
#include "runtime/func_table.h"
#include "runtime/lockstep.h"
#include "runtime/machine.h"
#include "runtime/recomp_interp.h"
#include "snes/pages.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "snes/types.h"

static constexpr size_t kRomCapacity = kVhRomCapacity;
static constexpr int kCanvasWidth = kVhCanvasWidth;
static constexpr int kCanvasHeight = kVhCanvasHeight;
static constexpr int kDefaultHeadlessFrames = 180;
#ifndef VH_VERSION
#define VH_VERSION "0.1.0"
#endif
static constexpr const char* kVersion = VH_VERSION;

// Everything `main` owns for the whole run.
struct VhMain {
  VhConfig config;
  // The settings as this copy last had them on disk (loaded, with a one-off cartridge from
  // the command line taken in): a save writes only what changed since, into the file as
  // it is then, so another copy's changes and the remembered cartridge stay.
  VhConfig saved_config;
  intptr_t settings_lock;  // the settings folder, while this copy runs
  bool settings_shared;    // another copy held it at start
  VhPaths paths;          // the settings file, the save folder, the pipeline's folders
  std::string save_stem;  // the path the running cartridge's save names derive from
  u8* rom_buffer;
  u32* game_frame;
  u32* canvas;
  size_t image_length;
  bool rom_ok_at_start;
  VhRomCheck rom_check;  // of the image read at start
  bool headless;
  bool headless_sram;  // --sram: the headless road keeps the battery RAM file too
  int frame_limit;
  bool frames_given;  // --frames= was on the command line
  VhSram sram;
  VhTimeOptions time_options;  // --load-state=, --save-state=, --record=, --replay=
  bool battery_save_failed;    // a write of the battery file failed (reported when it did)
  char boot_problem[160];      // why the boot pipeline did not run at the last boot, or empty
  bool verify;                 // --verify: the native machine checked against the console
  bool verify_interpreted;     // --verify-interpreted: against the interpreted twin
  VhLockstep* lockstep;        // while a verified machine runs
  int exit_status;
  bool unknown_option;         // the command line named an option there is not (exit 2)
  // --fullscreen: this run starts fullscreen; the file keeps its own value unless the player
  // switches in the window.
  bool fullscreen_arg;
  // Settings that could not be written: how many times, and why the last time.
  int config_failures;
  char config_problem[96];
};

static void free_buffers(VhMain* m) {
  free(m->rom_buffer);
  free(m->game_frame);
  free(m->canvas);
  m->rom_buffer = nullptr;
  m->game_frame = nullptr;
  m->canvas = nullptr;
}

// A path the settings cannot hold whole is refused (false) rather than cut, so that no
// other file, named by its first 511 bytes, is ever booted.
static bool set_rom_path(VhConfig* config, const char* path) {
  const size_t n = strlen(path);
  if (n >= sizeof(config->rom_path)) return false;
  memcpy(config->rom_path, path, n + 1);
  return true;
}

static bool set_rom_path_arg(VhConfig* config, const char* path) {
  if (set_rom_path(config, path)) return true;
  fprintf(stderr, "[ERROR] Failed to open ROM: %s: the path is longer than %zu bytes\n", path,
          kVhRomPathMax);
  return false;
}

// A number of frames: decimal digits only, 0 to the largest int. Anything else (a sign, an
// exponent, a fraction, trailing text, an overflow) is refused before the first frame with
// one line naming the option.
static bool parse_frames(const char* option, const char* text, int* out) {
  bool digits_only = *text != '\0';
  for (const char* p = text; *p; p++) digits_only = digits_only && *p >= '0' && *p <= '9';
  errno = 0;
  const unsigned long long value = digits_only ? strtoull(text, nullptr, 10) : 0;
  if (!digits_only || errno == ERANGE || value > static_cast<unsigned long long>(INT_MAX)) {
    fprintf(stderr, "[ERROR] %s'%s' is not a number of frames (a whole number from 0 to %d)\n",
            option, text, INT_MAX);
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

// A file the program writes must be one it can replace: its folder exists and takes new
// files, and whatever is there under the name is a regular file. Checked before the first
// frame, so a run is not played through only to find it cannot be kept.
// What stands there must be of the save's own kind (a state, a recording), never the
// cartridge or another file given by mistake, nor a link.
static bool check_output_file(const char* option, const char* path, const VhWriteRule* rule) {
  char reason[160] = "";
  const char* problem = vh_platform_output_problem(path);
  if (!problem && vh_atomic_write_check(path, rule, reason, sizeof reason) != VhWriteStatus::written) {
    problem = reason;
  }
  if (!problem) return true;
  fprintf(stderr, "[ERROR] %s%s cannot be written: %s\n", option, path, problem);
  return false;
}

// The options as given; false after one "[ERROR]" line about the first one that cannot be
// used.
static bool parse_command_line(VhMain* m, int argc, char** argv) {
  bool options_end = false;  // after "--" every argument is a path, even one starting with '-'
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (options_end) {
      if (!set_rom_path_arg(&m->config, arg)) return false;
    } else if (strcmp(arg, "--") == 0) {
      options_end = true;
    } else if (strcmp(arg, "--headless") == 0) {
      m->headless = true;
      if (m->frame_limit == 0) m->frame_limit = kDefaultHeadlessFrames;
    } else if (strncmp(arg, "--frames=", 9) == 0) {
      if (!parse_frames("--frames=", arg + 9, &m->frame_limit)) return false;
      m->frames_given = true;
    } else if (strcmp(arg, "--verify") == 0 || strcmp(arg, "--verify-interpreted") == 0) {
      m->verify = true;
      m->verify_interpreted = arg[8] != 0;
    } else if (strncmp(arg, "--verify=", 9) == 0 || strncmp(arg, "--verify-interpreted=", 21) == 0) {
      m->verify = true;
      m->verify_interpreted = arg[8] != '=';
      const char* option = m->verify_interpreted ? "--verify-interpreted=" : "--verify=";
      if (!parse_frames(option, arg + strlen(option), &m->frame_limit)) return false;
      m->frames_given = true;
    } else if (strcmp(arg, "--sram") == 0) {
      m->headless_sram = true;
    } else if (strncmp(arg, "--load-state=", 13) == 0) {
      m->time_options.load_state_path = arg + 13;
    } else if (strncmp(arg, "--save-state=", 13) == 0) {
      m->time_options.save_state_path = arg + 13;
    } else if (strncmp(arg, "--record=", 9) == 0) {
      m->time_options.record_path = arg + 9;
    } else if (strncmp(arg, "--replay=", 9) == 0) {
      m->time_options.replay_path = arg + 9;
    } else if (strcmp(arg, "--fullscreen") == 0) {
      m->fullscreen_arg = true;
    } else if (strncmp(arg, "--rom=", 6) == 0) {
      if (!set_rom_path_arg(&m->config, arg + 6)) return false;
    } else if (arg[0] != '-') {
      if (!set_rom_path_arg(&m->config, arg)) return false;
    } else {
      // A misspelt option ("--fulscreen") is not silently a different run.
      fprintf(stderr, "[ERROR] Unknown option %s (varnhold --help lists the options)\n", arg);
      m->unknown_option = true;
      return false;
    }
  }
  // The files to read (--load-state=, --replay=) are read before the first frame anyway.
  const VhTimeOptions& o = m->time_options;
  return (!o.save_state_path || check_output_file("--save-state=", o.save_state_path, vh_slot_write_rule())) &&
         (!o.record_path || check_output_file("--record=", o.record_path, vh_replay_write_rule()));
}

// The whole file, checked as the loader will take it (see rom_image.h), into the buffer. On
// failure `*length` is left as it was and `*check` says why.
static bool load_rom_file(const char* path, u8* buffer, size_t* length, VhRomCheck* check) {
  std::vector<u8> image;
  *check = vh_rom_read(path, &image);
  if (check->problem != VhRomProblem::none) return false;
  memcpy(buffer, image.data(), image.size());
  *length = image.size();
  return true;
}

// The player's folders exist before anything is saved into them; a failure is said once.
static void prepare_folder(const VhMain* m, bool saves) {
  static bool reported = false;
  char reason[512];
  if (!vh_paths_prepare(&m->paths, saves, reason, sizeof reason) && !reported) {
    fprintf(stderr, "[CONFIG] %s\n", reason);
    reported = true;
  }
}

// Runs the boot pipeline over the image and brings up a machine with it. Returns null when
// the machine cannot be created; `*loaded` tells whether the cartridge loader took the image.
static Snes* boot_machine(VhMain* m, bool* loaded) {
  BootConfig boot;
  vh_config_to_boot_config(&m->config, &boot, m->paths.manifests_dir.c_str());
  boot.tools_dir = m->paths.tools_dir.c_str();
  // Whatever the pipeline does, the length it leaves here is the image that gets booted.
  size_t length = m->image_length;
  vh_boot_loader_apply(m->rom_buffer, m->image_length, kRomCapacity, &length, &boot,
                       m->boot_problem, sizeof(m->boot_problem));

  Snes* machine = snes_init();
  if (!machine) return nullptr;
  *loaded = snes_loadRom(machine, m->rom_buffer, static_cast<int>(length));
  if (*loaded && (!m->headless || m->headless_sram)) {
    m->save_stem = vh_paths_save_stem(&m->paths, m->config.rom_path);
    if (m->save_stem != m->config.rom_path) prepare_folder(m, true);
    vh_sram_attach(&m->sram, machine, m->save_stem.c_str());
  }
  snes_reset(machine, true);
  // A refused image has no code to run natively (nor ROM bytes to check routines against).
  if (*loaded) {
    hexforge_set_snes(machine);
    recomp_timed_recomp_enable();
    if (m->verify) {
      m->lockstep = lockstep_create(machine, m->verify_interpreted ? kLockstepFrames : kLockstepConsole);
      if (!m->lockstep) m->exit_status = 1;
    }
  }
  return machine;
}

// Signals that end a run (defined with the windowed loop's handling below).
static void catch_stop_signals();
static const volatile sig_atomic_t* stop_signal();

static void drop_machine(VhMain* m, Snes* machine) {
  if (m->lockstep) {
    if (m->exit_status == 0) lockstep_print_clean(m->lockstep);
    lockstep_destroy(m->lockstep);
    m->lockstep = nullptr;
  }
  // A battery save that never reached the disk fails a headless run (the lines saying why
  // are already out); the window told the player at the time.
  if (!vh_sram_detach(&m->sram, machine)) m->battery_save_failed = true;
  recomp_timed_recomp_disable();
  snes_free(machine);
}

static int run_headless(VhMain* m) {
  // A SIGTERM or SIGHUP (caught since start-up) ends the run after the frame under way, as
  // closing the window ends the game: --save-state, --record and the battery file are
  // written all the same.
  if (!m->rom_ok_at_start) {
    fprintf(stderr, "[ERROR] Failed to open ROM: %s: %s\n", m->config.rom_path, m->rom_check.reason);
    free_buffers(m);
    return 1;
  }
  bool loaded = false;
  Snes* machine = boot_machine(m, &loaded);
  if (!machine) {
    fprintf(stderr, "[ERROR] Out of memory allocating buffers\n");
    free_buffers(m);
    return 1;
  }
  // A refused cartridge leaves the machine without a program: running it would only
  // report a pass for nothing.
  if (!loaded) {
    fprintf(stderr, "[ERROR] Failed to load ROM: %s\n", m->config.rom_path);
    drop_machine(m, machine);
    free_buffers(m);
    return 1;
  }
  // --verify with nothing to compare was refused at boot, in one line.
  int frames = -1;
  bool stopped = false;  // a signal ended the frames early
  if (m->exit_status == 0) {
    static VhTimeControls time;
    vh_time_init(&time, m->time_options);
    time.stop = stop_signal();
    frames = vh_time_run_headless(&time, machine, &m->sram, m->frame_limit, m->frames_given,
                                  m->headless_sram, m->game_frame, m->lockstep);
    stopped = time.stopped;
    vh_time_free(&time);
    if (frames < 0) m->exit_status = 1;
  }
  drop_machine(m, machine);
  free_buffers(m);
  if (frames < 0 || m->battery_save_failed) return 1;
  if (const int signal_number = stopped ? *stop_signal() : 0) {
    // Ended early, with everything written: no pass for frames that never ran.
    fprintf(stderr, "[STOPPED] Headless run ended by signal %d after %d frames; saves written\n",
            signal_number, frames);
    return 128 + signal_number;
  }
  // The verify line is the run's result.
  if (m->verify) return m->exit_status;
  printf("[PASS] Headless execution completed (%d frames).\n", frames);
  return 0;
}

// Everything the windowed road keeps besides VhMain.
struct VhWindowed {
  VhPresentation pres;
  VhGuiMenu menu;
  VhWidescreen wide;
  VhInput mouse;
  Snes* machine;
  int frame_index;
  bool keep_running;
  i16 audio_block[kVhAudioValues];
  VhTimeControls time;  // slots, rewind, recording, replay
  VhFrameStep step;     // the machine's frame with the time controls (and lockstep)
  // Pacing: the clock, the frame timeline, the sound's share of each frame, and what was kept.
  VhClock clock;
  VhPacer pacer;
  VhAudioPacer audio;
  VhPaceMeter meter;         // frames played forward
  VhPaceMeter rewind_meter;  // frames stepped backwards with the rewind key
  VhRunAhead run_ahead;      // frames run ahead of the shown one, as the machine affords
  bool game_was_running;  // the last iteration ran the game (not paused, not booting)
  VhReleaseRule release;
  VhKeyMap keymap;
  VhActions actions;
  VhGamepads pads;
  bool fast_forward_on;  // toggled on (holding the fast-forward key works as well)
  bool help_open;   // the help overlay is shown over the paused game
  bool help_drawn;  // ... and already on the canvas
  u32 rom_checked_ms;  // when the launcher last looked for the ROM file (0: never)
  std::string rom_signature;  // the file as it was then (see rom_file_signature)
  std::string demo_rom;       // the demo cartridge shipped with the program; empty: none
  std::vector<std::string> choices;  // the chooser's lines' cartridges ("": the browser)
  int config_failures_told;  // VhMain::config_failures already said in the window
  bool pad_bound;  // a pad input was bound this frame: the pads do not work the menu
  int latency_ms;  // the sound delay the audio pacer was set up with
  bool paused;       // the pause key: no frame runs until it is pressed again
  bool pause_shown;  // ... and the picture saying so was presented
  bool advance;      // one frame to run while paused (frame advance)
  bool pause_notice_up;    // a notice was over the still picture last drawn
  u32 pause_notice_until;  // ... which one (its end)
  int capture_modifier;  // a modifier held while the settings wait for a new key, else -1
  VhFileBrowser browser;  // over the launcher when launching found no cartridge
  std::string browser_dir;  // the folder the browser was last left in (empty: not yet)
  // The menu picture last presented, and whether the window needs a present anyway (shown,
  // exposed, resized): a menu left alone is not drawn to the display again.
  std::vector<u32> menu_shown;
  bool window_touched;
  // With VH_LATENCY_REPORT set: each key press timed to the first present that answers it.
  bool latency_on;
  VhLatencyReport latency;
  u64 shown_picture;  // hash of the game picture drawn last (only while measuring)
};

// The browser starts where it was left, else beside the player's cartridges (see
// vh_file_browser_start_dir).
static std::string browser_start(const VhMain* m, const VhWindowed* w) {
  std::vector<std::string> recent;
  for (const char* entry : m->config.recent) recent.push_back(entry);
  return vh_file_browser_start_dir(w->browser_dir, m->config.rom_path, w->demo_rom, recent, m->paths.home_dir);
}

// Only this copy's changes are saved, merged into the file as it is; a file that cannot be
// written is counted and its reason kept, for the window to say (the frame loop tells each
// failure as it comes).
static void save_config(VhMain* m) {
  if (vh_config_save_changes(&m->config, &m->saved_config, m->paths.config_file.c_str())) return;
  const char* problem = vh_platform_output_problem(m->paths.config_file.c_str());
  struct stat info;
  if (!problem && stat(m->paths.config_file.c_str(), &info) == 0 && (info.st_mode & 0222) == 0) {
    problem = "the file is read-only";
  }
  snprintf(m->config_problem, sizeof m->config_problem, "%s", problem ? problem : "the file cannot be written");
  m->config_failures++;
}

// Milliseconds from a clock that only counts up; the notices time themselves with it.
static u32 now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<u32>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// The pace is measured anew; rewound frames have no start-up to leave out.
static void reset_meters(VhWindowed* w) {
  w->meter = VhPaceMeter{};
  w->rewind_meter = VhPaceMeter{};
  w->rewind_meter.warmup = kVhPaceMeterWarmupFrames;
}

// F2 save, F3 / Shift+F3 next / previous slot, F4 load (Shift+F4 with the battery RAM).
// The slot keys, as bound in the key map. The slot chosen is kept in the settings file, so
// the next start saves and loads where the player left off.
static void handle_time_keys(VhMain* m, VhWindowed* w) {
  if (!w->machine) return;
  static constexpr struct {
    int action;
    VhTimeKey key;
  } kSlotKeys[] = {
      {kVhActSaveSlot, VhTimeKey::save},         {kVhActNextSlot, VhTimeKey::next_slot},
      {kVhActPreviousSlot, VhTimeKey::prev_slot}, {kVhActLoadSlot, VhTimeKey::load},
      {kVhActLoadSlotBattery, VhTimeKey::load_all},
  };
  for (const auto& k : kSlotKeys) {
    if (vh_action_pressed(&w->actions, k.action)) {
      vh_time_key(&w->time, w->machine, m->save_stem.c_str(), k.key, m->game_frame, now_ms());
    }
  }
  if (w->time.slot != m->config.slot) {
    m->config.slot = static_cast<u8>(w->time.slot);
    save_config(m);
  }
}

static void apply_display_settings(VhMain* m, VhWindowed* w) {
  if (m->config.run_ahead != w->run_ahead.wanted) vh_run_ahead_set(&w->run_ahead, m->config.run_ahead);
  w->wide.mode = m->config.display_mode % 3;
  w->wide.poi_radar = m->config.poi_radar_enabled;
  vh_presentation_apply_window(&w->pres, &m->config);
  // VSYNC takes effect at once where the renderer can switch; the pacer follows it.
  const bool vsync_was = w->pres.vsync;
  if (vh_presentation_set_vsync(&w->pres, m->config.vsync) && w->pres.vsync != vsync_was) {
    vh_pacer_set_vsync(&w->pacer, w->pres.vsync, w->clock.now_ns(w->clock.context));
  }
  vh_pacer_set_frame_delay(&w->pacer, m->config.frame_delay);
  // SOUND DELAY: the queue is steered to the new delay from its next frame.
  if (m->config.latency_ms != w->latency_ms && w->pacer.rate > 0) {
    w->latency_ms = m->config.latency_ms;
    vh_audio_pacer_init(&w->audio, kVhAudioRate, w->pacer.rate, m->config.latency_ms);
  }
}

// The key map as the configuration binds it now (at start, and after a reset of settings).
static void build_keymap(VhMain* m, VhWindowed* w) {
  char report[512];
  vh_keymap_build(&w->keymap, &m->config, report, sizeof report);
  if (report[0]) fprintf(stderr, "%s\n", report);
}

// One line about what just happened: over the game as a notice, in a menu on its message line.
static void tell(VhWindowed* w, const char* first, const char* second, bool error) {
  if (w->menu.state == kVhMenuHidden) {
    vh_notice_show(&w->time.notice, first, second, error, nullptr, now_ms());
    return;
  }
  // The menu's message line takes both parts when they fit, else the reason goes on its
  // second line rather than being cut.
  char line[2 * kVhMenuMessageChars + 2];
  if (!second) snprintf(line, sizeof line, "%s", first);
  else if (strlen(first) + 2 + strlen(second) <= size_t(kVhMenuMessageChars)) snprintf(line, sizeof line, "%s: %s", first, second);
  else snprintf(line, sizeof line, "%s:\n%s", first, second);
  vh_gui_menu_say(&w->menu, line, error);
}

// The settings file refused a save since the last look: said once per failure.
static void tell_config_failures(VhMain* m, VhWindowed* w) {
  if (m->config_failures == w->config_failures_told) return;
  w->config_failures_told = m->config_failures;
  char reason[64];
  snprintf(reason, sizeof reason, "%s", m->config_problem);
  vh_snes_text_upper(reason);
  tell(w, "SETTINGS NOT SAVED", reason, true);
}

// The demo cartridge shipped with the program: installed under <prefix>/share/varnhold/demo,
// beside the program in a zip, or in the build tree's demo folder.
static std::string find_demo_cartridge() {
  const VhPathsInput in = vh_paths_environment();
  if (in.program_dir.empty()) return {};
  const std::filesystem::path dir = vh_platform_path(in.program_dir);
  static constexpr const char* kName = "varnhold_demo.sfc";
  for (const std::filesystem::path& p : {dir / ".." / "share" / "varnhold" / "demo" / kName,
                                         dir / kName, dir / "demo" / kName}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) {
      return vh_platform_path_text(std::filesystem::weakly_canonical(p, ec));
    }
  }
  return {};
}

// A cartridge that booted goes to the front of the recent list (absolute, once).
static void remember_recent(VhConfig* config) {
  std::error_code ec;
  const std::string path = vh_platform_path_text(std::filesystem::absolute(vh_platform_path(config->rom_path), ec));
  if (path.empty() || path.size() >= sizeof(config->recent[0])) return;
  std::vector<std::string> list = {path};
  for (const char* entry : config->recent) {
    if (entry[0] && list.size() < kVhRecentCount && !vh_platform_same_file(entry, path)) list.push_back(entry);
  }
  for (int i = 0; i < kVhRecentCount; i++) {
    snprintf(config->recent[i], sizeof config->recent[i], "%s", i < static_cast<int>(list.size()) ? list[i].c_str() : "");
  }
}

// CHOOSE CARTRIDGE: the recent cartridges, the demo when it is not among them, and the file
// browser; straight to the browser when there is nothing else to offer.
static void open_cartridge_chooser(VhMain* m, VhWindowed* w) {
  w->choices.clear();
  std::vector<std::string> labels;
  for (const char* entry : m->config.recent) {
    if (!entry[0]) continue;
    w->choices.push_back(entry);
    const std::string name = vh_platform_path_text(vh_platform_path(entry).filename());
    labels.push_back((vh_platform_same_file(entry, m->config.rom_path) ? "* " : "  ") + name);
  }
  bool demo_listed = false;
  for (const std::string& c : w->choices) demo_listed = demo_listed || vh_platform_same_file(c, w->demo_rom);
  if (!w->demo_rom.empty() && !demo_listed) {
    w->choices.push_back(w->demo_rom);
    labels.push_back("  PLAY THE DEMO CARTRIDGE");
  }
  if (w->choices.empty()) {
    vh_gui_menu_say(&w->menu, nullptr, false);
    vh_file_browser_open(&w->browser, browser_start(m, w));
    return;
  }
  w->choices.push_back("");
  labels.push_back("  CHOOSE YOUR CARTRIDGE...");
  std::vector<const char*> lines;
  for (const std::string& l : labels) lines.push_back(l.c_str());
  vh_gui_menu_open_chooser(&w->menu, lines.data(), static_cast<int>(lines.size()));
}

static bool take_cartridge(VhMain* m, VhWindowed* w, const char* path);

// Acts on a menu result; `from_mouse` tells the two paths apart where they differ.
static void act_on_menu_result(VhMain* m, VhWindowed* w, int result, bool from_mouse) {
  switch (result) {
    case kVhMenuResultLaunch:
      if (w->menu.rom_ready) {
        w->menu.chooser_open = false;  // a file dropped over the chooser launches too
        w->menu.state = kVhMenuHidden;
        save_config(m);
      } else if (w->menu.state == kVhMenuLauncher) {
        // Nothing to launch: the player is asked for the cartridge.
        open_cartridge_chooser(m, w);
      }
      break;
    case kVhMenuResultChooseCartridge:
      open_cartridge_chooser(m, w);
      break;
    case kVhMenuResultChoice: {
      const int i = w->menu.choice;
      if (i < 0 || i >= static_cast<int>(w->choices.size())) break;
      if (w->choices[i].empty()) {
        vh_gui_menu_say(&w->menu, nullptr, false);
        vh_file_browser_open(&w->browser, browser_start(m, w));
      } else if (take_cartridge(m, w, w->choices[i].c_str()) && w->menu.rom_ready) {
        act_on_menu_result(m, w, kVhMenuResultLaunch, false);
      }
      break;
    }
    case kVhMenuResultResumeGame:
      if (from_mouse) save_config(m);
      break;
    case kVhMenuResultToLauncher:
      if (w->machine) {
        vh_time_on_drop(&w->time, w->machine);
        drop_machine(m, w->machine);
        w->machine = nullptr;
      }
      break;
    case kVhMenuResultQuit:
      w->keep_running = false;
      break;
    case kVhMenuResultChanged:
      apply_display_settings(m, w);
      save_config(m);
      break;
    case kVhMenuResultSoftReset:
    case kVhMenuResultPowerCycle:
      if (!w->machine) break;
      if (m->lockstep) {
        // The lockstep's plain console would not follow: said rather than done.
        tell(w, "NO RESET WHILE VERIFYING", nullptr, true);
        break;
      }
      vh_time_reset(&w->time, w->machine, result == kVhMenuResultPowerCycle, now_ms());
      break;
    case kVhMenuResultReset:
      // The defaults' keys are in force at once, as F1 then shows them, and the default slot.
      w->time.slot = m->config.slot % kVhSlotCount;
      build_keymap(m, w);
      apply_display_settings(m, w);
      save_config(m);
      break;
    default:
      break;
  }
}

// The pause key's pause: a game is up, shown, and no frame runs until it is pressed again
// (the menu and the help pause the game by themselves).
static bool game_paused(const VhWindowed* w) {
  return w->paused && w->machine && w->menu.state == kVhMenuHidden;
}

// The game's picture as it was last shown, beside the cartridge's saves.
static void take_screenshot(VhMain* m, VhWindowed* w) {
  // Named as the saves are: the cartridge's name without its extension.
  const std::string stem = vh_platform_path_text(
      vh_platform_path(m->save_stem.empty() ? std::string(m->config.rom_path) : m->save_stem).replace_extension());
  const std::string path = vh_screenshot_path(stem, static_cast<long long>(time(nullptr)));
  char reason[160] = "";
  if (!vh_png_write(path.c_str(), m->game_frame, kGameFrameWidth, kGameFrameHeight, reason, sizeof reason)) {
    fprintf(stderr, "[SHOT] Cannot write %s: %s\n", path.c_str(), reason);
    vh_snes_text_upper(reason);
    vh_notice_show(&w->time.notice, "SCREENSHOT NOT SAVED", reason, true, nullptr, now_ms());
    return;
  }
  fprintf(stderr, "[SHOT] %s\n", path.c_str());
  // The path's end, which names the file, as much of it as the notice holds.
  const std::string shown = vh_snes_text_tail(path.c_str(), kVhNoticeLineChars);
  vh_notice_show(&w->time.notice, "SCREENSHOT SAVED", shown.c_str(), false, nullptr, now_ms());
}

// The shell's shortcuts pressed this frame while the game is shown (keys as the key map
// binds them).
static void handle_game_shortcuts(VhMain* m, VhWindowed* w) {
  const VhActions* a = &w->actions;
  if (w->help_open) {
    // The help pauses the game; its own key or the menu key closes it, nothing else acts.
    if (vh_action_pressed(a, kVhActHelp) || vh_action_pressed(a, kVhActMenu)) w->help_open = false;
    return;
  }
  // The help and the menu pause the game themselves; closing them goes on playing.
  if (vh_action_pressed(a, kVhActHelp)) {
    w->help_open = true;
    w->help_drawn = false;
    w->paused = false;
    return;
  }
  if (vh_action_pressed(a, kVhActMenu)) {
    vh_gui_menu_toggle_settings(&w->menu);
    w->paused = false;
  }
  if (vh_action_pressed(a, kVhActPause) && w->machine) {
    w->paused = !w->paused;
    w->pause_shown = false;
    vh_notice_show(&w->time.notice, w->paused ? "PAUSED" : "GOING ON", nullptr, false, nullptr, now_ms());
  }
  if (vh_action_pressed(a, kVhActFrameAdvance) && w->machine) {
    // A running game stops first; a paused one goes one frame on.
    if (w->paused) w->advance = true;
    w->paused = true;
    w->pause_shown = false;
    vh_notice_show(&w->time.notice, "PAUSED", "FRAME ADVANCE", false, nullptr, now_ms());
  }
  if (vh_action_pressed(a, kVhActScreenshot) && w->machine) take_screenshot(m, w);
  handle_time_keys(m, w);
  if (vh_action_pressed(a, kVhActFastForwardToggle)) w->fast_forward_on = !w->fast_forward_on;
  if (vh_action_pressed(a, kVhActDisplayMode)) {
    vh_widescreen_cycle_display_mode(&w->wide.mode);
    m->config.display_mode = static_cast<u8>(w->wide.mode);
    static constexpr const char* kModes[3] = {"16:9 WINGS", "16:9 HORIZON", "4:3 CLASSIC"};
    vh_notice_show(&w->time.notice, "DISPLAY MODE", kModes[w->wide.mode % 3], false, nullptr, now_ms());
    save_config(m);
  }
  if (vh_action_pressed(a, kVhActGrimoire)) vh_widescreen_toggle_grimoire(&w->wide);
  if (vh_action_pressed(a, kVhActRadar)) {
    w->wide.poi_radar = !w->wide.poi_radar;
    m->config.poi_radar_enabled = w->wide.poi_radar;
    vh_notice_show(&w->time.notice, w->wide.poi_radar ? "POI RADAR ON" : "POI RADAR OFF", nullptr, false,
                   nullptr, now_ms());
    save_config(m);
  }
}

static void browser_result(VhMain* m, VhWindowed* w, int result);

// Keyboard and pads to actions; the actions pressed go to the shortcuts, or to the menu
// while it is shown; the fast-forward keys set the pacer's speed.
static void act_on_actions(VhMain* m, VhWindowed* w) {
  int key_count = 0;
  const u8* keys = SDL_GetKeyboardState(&key_count);
  VhPadState pads[kVhGamepadPorts];
  vh_gamepads_read(&w->pads, pads);
  vh_actions_update(&w->actions, &w->keymap, keys, key_count, &pads[0], &pads[1]);
  if (w->menu.state == kVhMenuHidden) {
    handle_game_shortcuts(m, w);
  } else {
    int codes[8];
    const int n = w->pad_bound ? 0 : vh_actions_menu_keys(&w->actions, w->menu.state == kVhMenuLauncher, codes, 8);
    w->pad_bound = false;
    for (int i = 0; i < n && w->menu.state != kVhMenuHidden; i++) {
      if (w->browser.open) {
        browser_result(m, w, vh_file_browser_key(&w->browser, codes[i]));
      } else {
        act_on_menu_result(m, w, vh_gui_menu_handle_key(&w->menu, &m->config, codes[i]), false);
      }
    }
  }
  const bool fast = w->fast_forward_on || vh_action_held(&w->actions, kVhActFastForward);
  const double speed = fast ? static_cast<double>(m->config.fast_forward) : 1.0;
  if (speed != w->pacer.speed) {
    vh_pacer_set_speed(&w->pacer, speed, w->clock.now_ns(w->clock.context));
    vh_audio_pacer_restart(&w->audio);  // the queue settles anew at the new speed
    reset_meters(w);                    // and the pace is measured anew
  }
}

static u8 key_mods(Uint16 sdl_mods) {
  u8 mods = 0;
  if (sdl_mods & KMOD_SHIFT) mods |= kVhModShift;
  if (sdl_mods & KMOD_CTRL) mods |= kVhModCtrl;
  if (sdl_mods & KMOD_ALT) mods |= kVhModAlt;
  return mods;
}

// What the launcher shows of a check: ready with its size, or the refusal.
static void show_rom_check(VhWindowed* w, const VhRomCheck& check) {
  w->menu.rom_ready = check.problem == VhRomProblem::none;
  w->menu.rom_size = check.length;
  w->menu.rom_problem = check.problem == VhRomProblem::missing ? kVhMenuRomMissing : vh_rom_problem_label(check.problem);
  if (w->menu.rom_ready && strcmp(w->menu.message, kVhMenuDemoOffer) == 0) vh_gui_menu_say(&w->menu, nullptr, false);
}

// The file as it is on disk now (kind, size, time of change): read again only when that
// changes, so a cartridge is not read twice a second while the launcher waits.
static std::string rom_file_signature(const char* path) {
  std::error_code ec;
  const std::filesystem::path p = vh_platform_path(path);
  const std::filesystem::file_status status = std::filesystem::status(p, ec);
  std::string sig = std::to_string(static_cast<int>(status.type()));
  if (status.type() == std::filesystem::file_type::regular) {
    sig += ':';
    sig += std::to_string(std::filesystem::file_size(p, ec));
    sig += ':';
    sig += std::to_string(std::filesystem::last_write_time(p, ec).time_since_epoch().count());
  }
  return sig;
}

// In the launcher, twice a second: is the cartridge (still) there, and would it load?
static void check_rom_file(VhMain* m, VhWindowed* w) {
  if (w->menu.state != kVhMenuLauncher || w->machine) return;
  const u32 now = now_ms();
  if (w->rom_checked_ms != 0 && now - w->rom_checked_ms < 500) return;
  w->rom_checked_ms = now;
  std::string sig = m->config.rom_path;
  sig += '|';
  sig += rom_file_signature(m->config.rom_path);
  if (sig == w->rom_signature) return;
  w->rom_signature = sig;
  std::vector<u8> image;
  show_rom_check(w, vh_rom_read(m->config.rom_path, &image));
}

// A file the player picked or dropped: remembered and launched when it would load; refused
// with its reason in the launcher otherwise, and the cartridge set before stays.
static bool take_cartridge(VhMain* m, VhWindowed* w, const char* path) {
  std::vector<u8> image;
  const VhRomCheck check = vh_rom_read(path, &image);
  if (check.problem != VhRomProblem::none) {
    char line[kVhMenuMessageChars + 1];
    snprintf(line, sizeof line, "NOT A CARTRIDGE: %s", vh_rom_problem_label(check.problem));
    vh_gui_menu_say(&w->menu, line, true);
    fprintf(stderr, "[ERROR] Failed to open ROM: %s: %s\n", path, check.reason);
    return false;
  }
  set_rom_path(&m->config, path);
  w->rom_checked_ms = 0;
  w->rom_signature.clear();
  check_rom_file(m, w);
  save_config(m);
  return true;
}

// The settings wait for a new key: Escape gives up; a modifier waits for the key it goes
// with (or for its own release); any other key is bound with the modifiers held.
static void capture_key_down(VhMain* m, VhWindowed* w, const SDL_Keysym& key) {
  if (key.scancode == SDL_SCANCODE_ESCAPE) {
    w->capture_modifier = -1;
    vh_gui_menu_bind_key(&w->menu, &m->config, nullptr);
    return;
  }
  if (key.scancode >= SDL_SCANCODE_LCTRL && key.scancode <= SDL_SCANCODE_RGUI) {
    w->capture_modifier = key.scancode;
    return;
  }
  w->capture_modifier = -1;
  std::string name;
  if (key.mod & KMOD_SHIFT) name += "Shift+";
  if (key.mod & KMOD_CTRL) name += "Ctrl+";
  if (key.mod & KMOD_ALT) name += "Alt+";
  name += SDL_GetScancodeName(key.scancode);
  act_on_menu_result(m, w, vh_gui_menu_bind_key(&w->menu, &m->config, name.c_str()), false);
}

// A cartridge chosen in the browser is remembered in the settings and launched.
static void browser_result(VhMain* m, VhWindowed* w, int result) {
  // Opened again, it starts there: a refused pick or a second cartridge is one step away.
  if (result != kVhBrowserNone && !w->browser.dir.empty()) w->browser_dir = w->browser.dir;
  if (result != kVhBrowserPicked) return;
  if (take_cartridge(m, w, w->browser.picked.c_str()) && w->menu.rom_ready) {
    act_on_menu_result(m, w, kVhMenuResultLaunch, false);
  }
}

// A file dropped on the launcher becomes the cartridge, is remembered, and is launched when
// it would load.
static void take_dropped_file(VhMain* m, VhWindowed* w, const char* path) {
  if (w->menu.state != kVhMenuLauncher || w->machine || !path) return;
  if (take_cartridge(m, w, path) && w->menu.rom_ready) act_on_menu_result(m, w, kVhMenuResultLaunch, false);
}

// The ROM is read again at every launch: the file may have changed or gone since start.
static void boot_on_demand(VhMain* m, VhWindowed* w) {
  size_t length = 0;
  VhRomCheck check;
  if (!load_rom_file(m->config.rom_path, m->rom_buffer, &length, &check)) {
    fprintf(stderr, "[ERROR] Failed to open ROM: %s: %s\n", m->config.rom_path, check.reason);
    show_rom_check(w, check);
    w->menu.state = kVhMenuLauncher;
    return;
  }
  m->image_length = length;
  bool loaded = false;
  Snes* machine = boot_machine(m, &loaded);
  if (machine && !loaded) {
    // The cartridge loader refused the image: there is no game to run.
    fprintf(stderr, "[ERROR] Failed to load ROM: %s\n", m->config.rom_path);
    drop_machine(m, machine);
    machine = nullptr;
  } else if (!machine) {
    fprintf(stderr, "[ERROR] Out of memory allocating buffers\n");
  }
  if (!machine) {
    w->menu.rom_ready = false;
    w->menu.rom_problem = "REFUSED BY THE LOADER";
    w->menu.state = kVhMenuLauncher;
    return;
  }
  w->machine = machine;
  remember_recent(&m->config);
  save_config(m);
  vh_frame_step_init(&w->step, machine, &w->time, &m->sram, m->lockstep, m->game_frame);
  vh_time_on_boot(&w->time, machine, &m->sram, now_ms());
  if (m->sram.another_copy || m->settings_shared) {
    const char* const* lines = m->sram.another_copy ? kVhAnotherCopyLines : kVhSettingsSharedLines;
    vh_notice_show(&w->time.notice, lines[0], lines[1], true,
                   nullptr, now_ms());
  }
  // The player's chosen fixes are missing from this game: said on the screen too.
  if (m->boot_problem[0]) {
    vh_notice_show(&w->time.notice, "BOOT PIPELINE DID NOT RUN", m->boot_problem, true, nullptr,
                   now_ms());
  }
  // Last, so it is the one on screen: the player's progress will not be kept.
  char battery_off[96];
  if (vh_sram_off_notice(&m->sram, battery_off, sizeof battery_off)) {
    vh_notice_show(&w->time.notice, kVhSramOffTitle, battery_off, true, nullptr, now_ms());
  }
  const double rate = machine->palTiming ? kVhPalFrameRate : kVhNtscFrameRate;
  vh_pacer_set_rate(&w->pacer, rate, w->clock.now_ns(w->clock.context));
  vh_audio_pacer_init(&w->audio, kVhAudioRate, rate, m->config.latency_ms);
}

// With VH_PACE_REPORT set, the pace kept over the last stretch of uninterrupted play.
static void report_pacing(const VhWindowed* w) {
  if (!getenv("VH_PACE_REPORT")) return;
  const double fps = vh_pace_meter_rate(&w->meter);
  const double target = w->pacer.rate * (w->pacer.speed > 0 ? w->pacer.speed : 1.0);
  const double error = fps > 0 ? (fps / target - 1.0) * 100.0 : 0.0;
  fprintf(stderr,
          "[PACE] %lld frames at %.4f frames/s (console %.4f x %g, error %+.3f%%); audio underruns "
          "after start-up %lld, dropped %lld; pictures repeated %lld, skipped %lld; time dropped "
          "%lld times; %lld presents in %.3f s; %lld frames caught up, %lld behind at the end; "
          "%lld frames rewound at %.4f frames/s; sound delay %.1f ms on average, %.1f ms at most; "
          "%lld frames ran before the sound device took samples; frame delay in %lld presents, %lld "
          "refreshes missed\n",
          static_cast<long long>(w->meter.frames), fps, w->pacer.rate, w->pacer.speed, error,
          static_cast<long long>(w->audio.underruns), static_cast<long long>(w->audio.dropped),
          static_cast<long long>(w->pacer.repeated_pictures),
          static_cast<long long>(w->pacer.skipped_pictures),
          static_cast<long long>(w->pacer.resyncs), static_cast<long long>(w->pacer.presents),
          static_cast<double>(w->pacer.final_present_ns - w->pacer.first_present_ns) / 1e9,
          static_cast<long long>(w->meter.caught_up), static_cast<long long>(w->pacer.lag),
          static_cast<long long>(w->rewind_meter.frames), vh_pace_meter_rate(&w->rewind_meter),
          vh_audio_pacer_mean_delay_ms(&w->audio), vh_audio_pacer_max_delay_ms(&w->audio),
          static_cast<long long>(w->audio.frames_waited),
          static_cast<long long>(w->pacer.delayed_iterations), static_cast<long long>(w->pacer.delay_misses));
}

struct MouseSample {
  int x, y;            // window position
  Uint32 buttons;      // SDL button mask
  int window_w, window_h;
  int canvas_x, canvas_y;  // the position on the 800 x 448 canvas
};

static MouseSample sample_mouse(const VhWindowed* w) {
  MouseSample s{};
  s.buttons = SDL_GetMouseState(&s.x, &s.y);
  SDL_GetWindowSize(w->pres.window, &s.window_w, &s.window_h);
  if (s.window_w <= 0 || s.window_h <= 0) {
    s.window_w = kCanvasWidth;
    s.window_h = kCanvasHeight;
  }
  s.canvas_x = -1;
  s.canvas_y = -1;
  if (vh_presentation_placed(&w->pres)) {
    // The picture placed by hand: the point is mapped through the same rectangle.
    vh_presentation_canvas_point(&w->pres, s.window_w, s.window_h, s.x, s.y, &s.canvas_x, &s.canvas_y);
  } else {
    vh_input_map_window_to_snes(s.x, s.y, s.window_w, s.window_h, kCanvasWidth, kCanvasHeight,
                                &s.canvas_x, &s.canvas_y);
  }
  return s;
}

// Player 1's pad as held this iteration (keyboard and first pad), before the release rule.
static u16 held_pad(const VhWindowed* w) { return w->actions.pad_word[0]; }

// The mouse buttons as held after this iteration's events (the sample taken before them
// would miss the press of the click that just closed the menu).
static u8 held_mouse_buttons() { return static_cast<u8>(SDL_GetMouseState(nullptr, nullptr) & 7); }

// What the windowed frame adds to the frame step: the player's pad and mouse, the sound, and
// the canvas composed from the picture.
struct WindowedFrame {
  VhMain* m;
  VhWindowed* w;
};

static void windowed_input(void* context, Snes* machine, bool replayed) {
  const WindowedFrame* f = static_cast<const WindowedFrame*>(context);
  VhMain* m = f->m;
  VhWindowed* w = f->w;
  // Read now, as late as the frame allows: the sample taken for the menu before this
  // iteration's events still holds the position of the iteration before.
  const MouseSample mouse = sample_mouse(w);
  // The release rule follows the held keys in replayed frames too.
  u16 pad_word = vh_release_rule_pad(&w->release, held_pad(w));
  const u8 buttons = vh_release_rule_mouse(&w->release, held_mouse_buttons());
  if (replayed) return;
  if (m->config.mouse_enabled) {
    vh_input_set_wings_enabled(&w->mouse, w->wide.mode == kVhDisplayWings);
    vh_input_set_edge_pan(&w->mouse, m->config.edge_pan_enabled, m->config.edge_pan_speed);
    if (vh_presentation_placed(&w->pres)) {
      // The picture placed by hand: its canvas point, in a window the canvas's size.
      if (mouse.canvas_x >= 0) {
        vh_input_on_mouse_move(&w->mouse, mouse.canvas_x, mouse.canvas_y, kCanvasWidth, kCanvasHeight,
                               w->frame_index);
      }
    } else {
      vh_input_on_mouse_move(&w->mouse, mouse.x, mouse.y, mouse.window_w, mouse.window_h,
                             w->frame_index);
    }
    vh_input_on_mouse_button(&w->mouse, (buttons & SDL_BUTTON_LMASK) != 0,
                             (buttons & SDL_BUTTON_RMASK) != 0,
                             (buttons & SDL_BUTTON_MMASK) != 0, w->frame_index);
    pad_word = vh_input_step_frame(&w->mouse, machine->wram, machine->ppu->oam, pad_word,
                                   w->frame_index);
  }
  for (int i = 0; i < 12; i++) {
    snes_setButtonState(machine, 1, i, (pad_word >> (15 - i)) & 1);
    snes_setButtonState(machine, 2, i, (w->actions.pad_word[1] >> (15 - i)) & 1);
  }
}

// Fast-forward plays the sound sped up with the game (each frame's share shortened by the
// speed), so the queue stays fed; as fast as the machine goes has no speed to play at and is
// silent.
static void windowed_sound(void* context, Snes* machine) {
  const WindowedFrame* f = static_cast<const WindowedFrame*>(context);
  VhWindowed* w = f->w;
  if (w->pacer.speed > 0) {
    vh_presentation_frame_sound(&w->pres, &w->audio, machine, w->audio_block, &f->m->config,
                                w->pacer.speed);
  }
}

static void windowed_picture(void* context, Snes* machine, u32* game_frame) {
  const WindowedFrame* f = static_cast<const WindowedFrame*>(context);
  VhWindowed* w = f->w;
  w->wide.scene = vh_widescreen_detect_scene(machine->wram, machine->ppu->oam);
  vh_widescreen_extract_telemetry(&w->wide, machine->wram, &w->mouse);
  vh_widescreen_render_frame(&w->wide, machine->wram, game_frame, f->m->canvas);
  if (w->latency_on) {
    w->shown_picture = vh_latency_picture_hash(game_frame, static_cast<size_t>(kGameFrameWidth) * kGameFrameHeight);
  }
}

static void run_game_frame(VhMain* m, VhWindowed* w, bool catching_up, bool shown) {
  WindowedFrame frame{m, w};
  const VhFrameHooks hooks{&frame, windowed_input, windowed_sound, windowed_picture};
  // Run-ahead pays off only for the picture shown, and only at the game's own speed.
  const bool ahead_possible = shown && w->pacer.speed == 1.0 && w->run_ahead.wanted > 0;
  w->step.run_ahead = ahead_possible ? w->run_ahead.active : 0;
  const i64 started = w->clock.now_ns(w->clock.context);
  const VhFrameResult result = vh_frame_step_run(
      &w->step, vh_action_held(&w->actions, kVhActRewind), &hooks, now_ms());
  const i64 now = w->clock.now_ns(w->clock.context);
  if (ahead_possible && result == VhFrameResult::ran &&
      vh_run_ahead_frame(&w->run_ahead, now - started,
                         static_cast<i64>(1e9 / w->pacer.rate))) {
    fprintf(stderr,
            "[PACE] Run-ahead lowered to %d of %d frames: this machine cannot run them all in a "
            "frame's time (raised again when it can)\n",
            w->run_ahead.active, w->run_ahead.wanted);
  }
  if (result == VhFrameResult::rewound) {
    // Rewound frames have a pace of their own: the play stretch around them is cut.
    vh_pace_meter_break(&w->meter);
    vh_pace_meter_frame(&w->rewind_meter, now, catching_up);
    return;
  }
  if (result == VhFrameResult::failed) {
    // A verified frame differed (already reported).
    m->exit_status = 1;
    w->keep_running = false;
  }
  w->frame_index++;
  vh_latency_frames_run(&w->latency, 1);
  vh_pace_meter_break(&w->rewind_meter);
  vh_pace_meter_frame(&w->meter, now, catching_up);
}

// The frames the pacer says are due (at unlimited speed, as many as fit before the
// present), each emulated; only the last one's picture is shown. None due: the present shows
// the same picture again.
static int run_due_frames(VhMain* m, VhWindowed* w, int frames_due, bool run_forever) {
  if (!w->game_was_running) {
    // Back from a pause or a boot: the sound queue starts over, and so does the meter.
    vh_audio_pacer_restart(&w->audio);
    reset_meters(w);
    // What launched or resumed the game is still held: it counts once released.
    vh_release_rule_arm(&w->release, held_pad(w), held_mouse_buttons());
  }
  w->game_was_running = true;
  const i64 started = w->clock.now_ns(w->clock.context);
  int frames_run = 0;
  for (; (frames_run < frames_due ||
          vh_pacer_unlimited_more(&w->pacer, started, w->clock.now_ns(w->clock.context))) &&
         (w->frame_index < m->frame_limit || run_forever);
       frames_run++) {
    // At the game's speed the last frame due is the one shown.
    run_game_frame(m, w, frames_due > 1, frames_run == frames_due - 1);
  }
  return frames_run;
}

// Whether the menu just drawn differs from the one on the display (kept before any
// scanlines are laid over the canvas).
static bool menu_picture_changed(const VhMain* m, VhWindowed* w) {
  const size_t pixels = static_cast<size_t>(kVhCanvasWidth) * kVhCanvasHeight;
  if (w->menu_shown.size() == pixels && std::equal(m->canvas, m->canvas + pixels, w->menu_shown.begin())) {
    return false;
  }
  w->menu_shown.assign(m->canvas, m->canvas + pixels);
  return true;
}

// One frame period, ended early by any event (keys, mouse, pads, window).
static void idle_wait() {
  SDL_WaitEventTimeout(nullptr, static_cast<int>(1000.0 / kVhNtscFrameRate));
}

// SIGHUP (the terminal that started us went away), SIGTERM and SIGINT end the windowed game
// the way closing its window does: the loop stops at its next turn and everything is saved.
static volatile sig_atomic_t g_stop_signal = 0;

static void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

static void catch_stop_signals() {
  // A boot pipeline running when one arrives is ended at once.
  vh_boot_loader_set_stop_flag(&g_stop_signal);
#ifdef _WIN32
  // The C runtime's signals: Ctrl+C in the console that started us, and SIGTERM.
  for (int signal_number : {SIGTERM, SIGINT}) std::signal(signal_number, on_stop_signal);
#else
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) sigaction(signal_number, &action, nullptr);
#endif
}

// The headless run ends on the same signals, with everything written.
static const volatile sig_atomic_t* stop_signal() { return &g_stop_signal; }

static int run_windowed(VhMain* m) {
  // Before SDL_Init, which then leaves these handlers in place.
  catch_stop_signals();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "[ERROR] SDL_Init failed: %s\n", SDL_GetError());
    free_buffers(m);
    return 1;
  }
  // Without any sound output the game still runs, silently: no audio device gets opened.
  SDL_InitSubSystem(SDL_INIT_AUDIO);
  prepare_folder(m, false);
  if (vh_config_lock(m->paths.config_file.c_str(), &m->settings_lock) == VhLockResult::held_elsewhere) {
    fprintf(stderr, "[CONFIG] Another copy of the program uses %s: only what this one changes is saved "
            "into it\n", m->paths.config_file.c_str());
    m->settings_shared = true;  // said on the screen: in the launcher, and at the first boot
  }

  static VhWindowed w;
  w = VhWindowed{};
  w.capture_modifier = -1;
  vh_run_ahead_init(&w.run_ahead, m->config.run_ahead);
  vh_presentation_create(&w.pres, &m->config);
  if (w.pres.window) vh_platform_window_opened();
  const bool boot_at_once = m->config.auto_boot && m->rom_ok_at_start;
  vh_gui_menu_init(&w.menu, boot_at_once ? kVhMenuHidden : kVhMenuLauncher, m->rom_ok_at_start,
                   m->image_length);
  show_rom_check(&w, m->rom_check);
  w.demo_rom = find_demo_cartridge();
  // A first start without a cartridge offers the demo beside the player's own.
  if (!m->rom_ok_at_start && !w.demo_rom.empty()) vh_gui_menu_say(&w.menu, kVhMenuDemoOffer, false);
  // Before any setting is changed here: said last, so it is the line on the screen.
  if (m->settings_shared) {
    const std::string shared = std::string(kVhSettingsSharedLines[0]) + "\n" + kVhSettingsSharedLines[1];
    vh_gui_menu_say(&w.menu, shared.c_str(), true);
  }
  vh_widescreen_init(&w.wide);
  apply_display_settings(m, &w);
  vh_input_init(&w.mouse, kVhInputViewWidth, kVhInputViewHeight);
  build_keymap(m, &w);
  vh_gamepads_init(&w.pads, vh_paths_beside_config(&m->paths, kVhGamepadDbFile).c_str());
  vh_input_set_wings_enabled(&w.mouse, w.wide.mode == kVhDisplayWings);
  w.frame_index = 0;
  vh_time_init(&w.time, m->time_options);
  w.time.slot = m->config.slot % kVhSlotCount;
  const bool run_forever = m->frame_limit == 0;
  w.clock = vh_clock_system();
  vh_pacer_init(&w.pacer, kVhNtscFrameRate, w.pres.vsync);
  vh_pacer_set_frame_delay(&w.pacer, m->config.frame_delay);
  w.latency_on = getenv("VH_LATENCY_REPORT") != nullptr;
  vh_latency_init(&w.latency, kVhNtscFrameRate);
  vh_audio_pacer_init(&w.audio, kVhAudioRate, kVhNtscFrameRate, m->config.latency_ms);
  w.latency_ms = m->config.latency_ms;

  for (;;) {
    w.keep_running = (w.frame_index < m->frame_limit || run_forever) && !g_stop_signal;
    if (!w.keep_running) break;
    check_rom_file(m, &w);
    if (!w.machine && w.menu.state == kVhMenuHidden && w.menu.rom_ready) {
      boot_on_demand(m, &w);
    }
    // --verify with nothing to compare, or a difference; or a stop signal during the boot.
    if (m->exit_status != 0 || g_stop_signal) break;
    // Sleeps until a frame is due unless presenting waits for the display; input is sampled
    // after the wait. A menu reads its input at once, and its presents (at the player's
    // pace) are kept out of the display's measure.
    if (w.menu.state != kVhMenuHidden || game_paused(&w)) vh_pacer_idle(&w.pacer);
    const int frames_due = vh_pacer_begin(&w.pacer, &w.clock);

    const MouseSample mouse = sample_mouse(&w);
    bool left_click = false;
    int wheel = 0;  // rows scrolled this iteration (down positive)
    vh_actions_begin_frame(&w.actions);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          w.keep_running = false;
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (event.button.button == SDL_BUTTON_LEFT) left_click = true;
          break;
        case SDL_MOUSEWHEEL:
          wheel -= event.wheel.y;
          break;
        case SDL_KEYDOWN:
          // Auto-repeat never reaches the menu or the shortcuts: one action per press.
          if (event.key.repeat) break;
          if (w.menu.capturing) {
            capture_key_down(m, &w, event.key.keysym);
          } else if (vh_key_toggles_fullscreen(event.key.keysym.scancode,
                                               key_mods(event.key.keysym.mod))) {
            // In the game, the launcher and the menus alike; never also the menu's Enter.
            m->config.fullscreen = !m->config.fullscreen;
            m->fullscreen_arg = false;  // the player's own choice from now on, kept in the file
            apply_display_settings(m, &w);
            save_config(m);
          } else if (w.browser.open) {
            browser_result(m, &w, vh_file_browser_key(&w.browser, vh_file_browser_key_from_sdl(event.key.keysym.sym)));
          } else if (w.menu.state != kVhMenuHidden) {
            const int code = vh_menu_key_from_sdl(event.key.keysym.sym);
            act_on_menu_result(m, &w, vh_gui_menu_handle_key(&w.menu, &m->config, code), false);
          } else {
            if (w.latency_on) {
              // SDL stamps events in milliseconds of its own clock: moved onto ours.
              const i64 age_ns = static_cast<i64>(SDL_GetTicks() - event.key.timestamp) * 1000000;
              vh_latency_press(&w.latency, w.clock.now_ns(w.clock.context) - age_ns, w.shown_picture);
            }
            vh_actions_key_down(&w.actions, &w.keymap, event.key.keysym.scancode,
                                key_mods(event.key.keysym.mod));
          }
          break;
        case SDL_KEYUP:
          if (w.menu.capturing && event.key.keysym.scancode == w.capture_modifier) {
            // A modifier pressed and let go alone is the key itself (Right Alt, Right Shift).
            act_on_menu_result(m, &w, vh_gui_menu_bind_key(&w.menu, &m->config,
                                                           SDL_GetScancodeName(event.key.keysym.scancode)),
                               false);
          }
          break;
        case SDL_TEXTINPUT:
          if (w.browser.open) vh_file_browser_type(&w.browser, event.text.text, now_ms());
          break;
        case SDL_DROPFILE:
          take_dropped_file(m, &w, event.drop.file);
          SDL_free(event.drop.file);
          break;
        case SDL_WINDOWEVENT:
          w.window_touched = true;
          break;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
          vh_gamepads_handle_event(&w.pads, &event);
          break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERAXISMOTION: {
          // The settings wait for an input: a pad's is bound into "[pad]", and it does not
          // also work the menu this frame.
          int result = kVhMenuResultNone;
          if (vh_pad_capture_event(&w.menu, &m->config, &event, &result)) {
            act_on_menu_result(m, &w, result, false);
            w.pad_bound = true;
          }
          break;
        }
        default:
          break;
      }
    }
    act_on_actions(m, &w);
    if (w.browser.open) {
      browser_result(m, &w, vh_file_browser_mouse(&w.browser, mouse.canvas_x, mouse.canvas_y,
                                                  left_click, wheel));
    } else if (w.menu.state != kVhMenuHidden) {
      const int result = vh_gui_menu_handle_mouse(&w.menu, &m->config, mouse.canvas_x,
                                                  mouse.canvas_y, left_click);
      act_on_menu_result(m, &w, result, true);
      act_on_menu_result(m, &w, vh_gui_menu_handle_wheel(&w.menu, &m->config, mouse.canvas_x,
                                                         mouse.canvas_y, wheel), true);
    }
    tell_config_failures(m, &w);

    int frames_run = 0;
    bool drawn = false;
    if (w.menu.state == kVhMenuHidden && w.help_open) {
      // Drawn once over the last picture; later presents show the same canvas.
      w.game_was_running = false;
      if (!w.help_drawn) {
        vh_overlay_render_help(&m->config, m->canvas);
        w.help_drawn = true;
        drawn = true;
      }
    } else if (game_paused(&w)) {
      // Paused: a frame only when advanced. The still picture is drawn again only when a
      // notice over it comes or goes (the pause's own, a slot saved, a screenshot taken).
      if (w.advance) {
        w.advance = false;
        frames_run = run_due_frames(m, &w, 1, run_forever);
        drawn = frames_run > 0;
      }
      w.game_was_running = false;
      const bool notice_up = vh_notice_visible(&w.time.notice, now_ms());
      if (!w.pause_shown || notice_up != w.pause_notice_up ||
          (notice_up && w.time.notice.until_ms != w.pause_notice_until)) {
        if (!drawn) vh_widescreen_render_frame(&w.wide, w.machine->wram, m->game_frame, m->canvas);
        w.pause_shown = true;
        w.pause_notice_up = notice_up;
        w.pause_notice_until = w.time.notice.until_ms;
        drawn = true;
      }
    } else if (w.machine && w.menu.state == kVhMenuHidden) {
      frames_run = run_due_frames(m, &w, frames_due, run_forever);
      drawn = frames_run > 0;
    } else {
      w.game_was_running = false;
      if (w.menu.state != kVhMenuHidden) {
        // Over a running game this is the pause: the machine does not advance.
        vh_gui_menu_render(&w.menu, &m->config, m->canvas);
        if (w.browser.open) vh_file_browser_render(&w.browser, m->canvas);
        drawn = menu_picture_changed(m, &w);
      }
    }
    if ((w.menu.state != kVhMenuHidden || (game_paused(&w) && !w.help_open)) && !drawn && !w.window_touched) {
      // Nothing on the menu moved: no upload, no present, only a wait that input cuts short.
      if (!w.keep_running) break;
      idle_wait();
      continue;
    }
    w.window_touched = false;
    if (w.menu.state == kVhMenuHidden) w.menu_shown.clear();
    if (w.menu.state == kVhMenuHidden && !w.help_open) {
      vh_time_draw(&w.time, m->canvas, now_ms());
      if (w.machine) vh_overlay_render_fast_forward(m->canvas, w.pacer.speed);
    }
    vh_pacer_submitting(&w.pacer, w.clock.now_ns(w.clock.context));
    vh_presentation_present(&w.pres, m->canvas, &m->config, drawn);
    vh_pacer_presented(&w.pacer, w.clock.now_ns(w.clock.context), frames_run);
    char latency_line[160];
    if (w.latency_on && vh_latency_presented(&w.latency, w.clock.now_ns(w.clock.context),
                                             w.shown_picture, latency_line, sizeof latency_line)) {
      fputs(latency_line, stderr);
    }
    if (!w.keep_running) break;
  }
  report_pacing(&w);
  if (w.latency_on) {
    char latency_line[160];
    vh_latency_summary(&w.latency, latency_line, sizeof latency_line);
    fputs(latency_line, stderr);
  }

  save_config(m);
  if (w.machine) {
    vh_time_on_drop(&w.time, w.machine);
    vh_time_at_exit(&w.time, w.machine, m->game_frame);
    drop_machine(m, w.machine);
    w.machine = nullptr;
  }
  // A save the player asked for that did not reach the disk fails the run (each said why).
  if (m->exit_status == 0 && (m->battery_save_failed || w.time.save_failed)) m->exit_status = 1;
  vh_time_free(&w.time);
  vh_gamepads_close(&w.pads);
  vh_presentation_destroy(&w.pres);
  vh_platform_unlock_file(m->settings_lock);
  SDL_Quit();
  free_buffers(m);
  return m->exit_status;
}

static void print_usage(const VhPaths* paths) {
  printf(
      "Usage: varnhold [options] [rom]\n"
      "Plays Varnhold: Thornmere from its cartridge image (default: rom_path of the settings\n"
      "file, else varnhold.sfc). The battery RAM is kept as <rom name>.srm (see Files).\n"
      "\n"
      "Options:\n"
      "  --rom=PATH   the cartridge image for this run only (the same as a bare PATH)\n"
      "  --frames=N   stop after N emulated frames (time in the launcher does not count)\n"
      "  --headless   run without a window, 180 frames unless --frames= says otherwise,\n"
      "               and print a pass line; SIGTERM or SIGHUP ends it early with every\n"
      "               save written (exit status 128 + the signal)\n"
      "  --sram       with --headless: also read and write the battery RAM file\n"
      "  --load-state=FILE  load a save state before the first frame\n"
      "  --save-state=FILE  save the state after the last frame (windowed: at exit)\n"
      "  --record=FILE  record every frame's pad input (and state jumps) into FILE\n"
      "  --replay=FILE  play a recording back; headless runs its length unless --frames=\n"
      "  --verify[=N] run (N frames) in lockstep with the plain console, a machine without\n"
      "               native code, and compare the whole machine after every frame;\n"
      "               report the first difference and exit 1, or print one [VERIFY]\n"
      "               line and exit 0\n"
      "  --verify-interpreted[=N]  the same against a machine that runs the native\n"
      "               routines' ROM code on the CPU core (to find the wrong call)\n"
      "  --help       show this text and exit (on Windows also /?)\n"
      "  --version    show the version and exit\n"
      "  --fullscreen start fullscreen (this run only; Alt+Enter switches)\n"
      "  --           every argument after it is a path (one may begin with '-')\n"
      "Any other argument beginning with '-' is refused (exit status 2).\n"
      "\n"
      "\n");
  // Where each of the player's files lives, as this start would use them.
  fputs(vh_paths_describe(paths).c_str(), stdout);
  printf(
      "A varnhold.ini in the working folder, else one beside the program, is used where it\n"
      "is, and new saves then go beside the cartridge image. VH_TOOLS_DIR names another\n"
      "folder holding boot_pipeline.py.\n"
      "\n"
      "Controls (as bound by the [keys] and [pad] sections of the settings file; F1 in the\n"
      "game shows the same table):\n");
  VhConfig config;
  vh_config_init_defaults(&config);
  vh_config_load(&config, paths->config_file.c_str());
  vh_overlay_print_help(&config, stdout);
}

int main(int argc, char** argv) {
  static VhMain m;
  m.paths = vh_paths_resolve(vh_paths_environment());
  vh_platform_console_init();
  vh_platform_utf8_arguments(&argc, &argv);
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || vh_platform_help_argument(argv[i])) {
      print_usage(&m.paths);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("varnhold %s (Varnhold: Thornmere - desktop edition)\n", kVersion);
      return 0;
    }
  }
  vh_config_init_defaults(&m.config);
  vh_config_load(&m.config, m.paths.config_file.c_str());
  m.settings_lock = -1;
  if (!parse_command_line(&m, argc, argv)) return m.unknown_option ? 2 : 1;
  // --fullscreen is for this run: in the baseline, so it is saved only if changed in the run.
  if (m.fullscreen_arg) m.config.fullscreen = true;
  m.saved_config = m.config;
  // The headless road ends on a signal with everything written (from here on, not only once
  // its frames start).
  if (m.headless) catch_stop_signals();
  if (m.time_options.load_state_path && m.time_options.replay_path) {
    fprintf(stderr, "[ERROR] --load-state and --replay cannot be combined: a replay sets its own start\n");
    return 1;
  }

  m.rom_buffer = static_cast<u8*>(calloc(kRomCapacity, 1));
  pages_prefault(m.rom_buffer, kRomCapacity);
  m.game_frame = static_cast<u32*>(calloc(static_cast<size_t>(kGameFrameWidth) * kGameFrameHeight, sizeof(u32)));
  m.canvas = static_cast<u32*>(calloc(static_cast<size_t>(kCanvasWidth) * kCanvasHeight, sizeof(u32)));
  if (!m.rom_buffer || !m.game_frame || !m.canvas) {
    fprintf(stderr, "[ERROR] Out of memory allocating buffers\n");
    free_buffers(&m);
    return 1;
  }

  m.image_length = 0;
  m.rom_ok_at_start = load_rom_file(m.config.rom_path, m.rom_buffer, &m.image_length, &m.rom_check);
  func_table_init();
  gen_register_all();

  return m.headless ? run_headless(&m) : run_windowed(&m);
}
