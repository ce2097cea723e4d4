#include "port/config.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The tests take their records from here or clear them first, because same_record also compares
// bytes that belong to no visible value.
VhConfig defaults() {
  VhConfig c;
  vh_config_init_defaults(&c);
  return c;
}

VhConfig load_text(const std::string& text) {
  ScratchDir dir;
  std::string path = dir.file("varnhold.ini");
  write_text(path, text);
  VhConfig c = defaults();
  // A non-fatal check, since GoogleTest's ASSERT macros work only in functions that return void.
  // On a failure the caller goes on with the defaults.
  EXPECT_TRUE(vh_config_load(&c, path.c_str()));
  return c;
}

// Compares padding and the unused ends of text fields as well. A loader that replaced "Z, J" by an
// empty text but cleared just its first byte would fail here, so text fields must be zero after
// their terminator.
bool same_record(const VhConfig& a, const VhConfig& b) { return memcmp(&a, &b, sizeof a) == 0; }

const char kDefaultFile[] =
    "# Varnhold: Thornmere - PC Configuration\n"
    "\n"
    "[boot]\n"
    "rom_path = varnhold.sfc\n"
    "profile = vanilla\n"
    "magic_ai_fix = false\n"
    "crown_drop_fix = false\n"
    "extensible_size_table = false\n"
    "randomizer_seed = \n"
    "auto_boot = false\n"
    "recent_1 = \n"
    "recent_2 = \n"
    "recent_3 = \n"
    "recent_4 = \n"
    "\n"
    "[video]\n"
    "display_mode = 0\n"
    "fullscreen = false\n"
    "window_scale = 2\n"
    "crt_scanlines = false\n"
    "vsync = true\n"
    "frame_delay = true\n"
    "integer_scale = false\n"
    "tv_aspect = false\n"
    "fast_forward = 4\n"
    "run_ahead = 0\n"
    "\n"
    "[audio]\n"
    "master_volume = 80\n"
    "mute = false\n"
    "latency_ms = 50\n"
    "\n"
    "[controls]\n"
    "mouse_enabled = true\n"
    "edge_pan_enabled = true\n"
    "edge_pan_speed = 4\n"
    "poi_radar_enabled = true\n"
    "\n"
    "[saves]\n"
    "slot = 0\n"
    "\n"
    "[keys]\n"
    "b = Z, J\n"
    "y = A, U\n"
    "select = Right Shift, Backspace\n"
    "start = Return\n"
    "up = Up\n"
    "down = Down\n"
    "left = Left\n"
    "right = Right\n"
    "a = X, K\n"
    "x = S, I\n"
    "l = Q\n"
    "r = W\n"
    "menu = Escape\n"
    "display_mode = F10\n"
    "grimoire = Tab\n"
    "radar = P\n"
    "help = F1\n"
    "save_slot = F2\n"
    "load_slot = F4\n"
    "next_slot = F3\n"
    "previous_slot = Shift+F3\n"
    "rewind = `\n"
    "fast_forward = Right Alt\n"
    "fast_forward_toggle = Shift+Right Alt\n"
    "load_slot_battery = Shift+F4\n"
    "pause = Pause\n"
    "frame_advance = \\\n"
    "screenshot = F12\n"
    "\n"
    "[pad]\n"
    "dead_zone = 25\n"
    "b = a\n"
    "y = x\n"
    "select = back\n"
    "start = start\n"
    "up = dpup, -lefty\n"
    "down = dpdown, +lefty\n"
    "left = dpleft, -leftx\n"
    "right = dpright, +leftx\n"
    "a = b\n"
    "x = y\n"
    "l = leftshoulder\n"
    "r = rightshoulder\n"
    "menu = guide, rightstick\n"
    "display_mode = \n"
    "grimoire = \n"
    "radar = \n"
    "help = \n"
    "save_slot = \n"
    "load_slot = \n"
    "next_slot = \n"
    "previous_slot = \n"
    "rewind = \n"
    "fast_forward = \n"
    "fast_forward_toggle = \n"
    "load_slot_battery = \n"
    "pause = \n"
    "frame_advance = \n"
    "screenshot = \n";

TEST(ConfigDefaults, EveryFieldAfterClearingGarbage) {
  VhConfig c;
  // Filling the record with a non-zero pattern first shows that the defaults do not depend on
  // memory that happened to be clear.
  memset(&c, 0xA5, sizeof c);
  vh_config_init_defaults(&c);
  EXPECT_STREQ(c.rom_path, "varnhold.sfc");
  // The text is far shorter than the field, so a zero in its last byte shows that the field was
  // cleared to its end and not merely terminated.
  EXPECT_EQ(c.rom_path[sizeof c.rom_path - 1], '\0');
  EXPECT_EQ(c.profile, 0);
  EXPECT_FALSE(c.magic_ai_fix || c.crown_drop_fix || c.extensible_size_table || c.auto_boot);
  EXPECT_STREQ(c.randomizer_seed, "");
  EXPECT_EQ(c.display_mode, 0);
  EXPECT_FALSE(c.fullscreen || c.crt_scanlines || c.mute);
  EXPECT_EQ(c.window_scale, 2);
  EXPECT_TRUE(c.vsync && c.frame_delay && c.mouse_enabled && c.edge_pan_enabled && c.poi_radar_enabled);
  EXPECT_EQ(c.master_volume, 80);
  EXPECT_EQ(c.edge_pan_speed, 4);
  vh_config_init_defaults(nullptr);  // ignored
}

TEST(ConfigText, TrimAndBooleans) {
  // Writable arrays rather than literals, so that the function may cut the text in place. White
  // space inside the text, here around the '=', stays.
  char text[] = " \t key = value \r\n";
  EXPECT_STREQ(trim_whitespace(text), "key = value");
  char blank[] = " \t\r\n";
  EXPECT_STREQ(trim_whitespace(blank), "");
  // In Latin-1 the last byte, 0xA0, is a no-break space; trimming by such a character set would
  // damage texts in other encodings.
  char high[] = "\xE9t\xE9\xA0";  // bytes above 0x7F are not white space
  EXPECT_STREQ(trim_whitespace(high), "\xE9t\xE9\xA0");

  // Each word is tried with both fallbacks. A known word gives the same answer twice; any other
  // gives the fallback back, so "TRUE" is not a word for true and keeps whatever was set before.
  struct Case { const char* text; bool from_false; bool from_true; };
  const Case cases[] = {
      {"1", true, true},     {"true", true, true},   {"yes", true, true},   {"on", true, true},
      {"0", false, false},   {"false", false, false}, {"no", false, false}, {"off", false, false},
      {"", false, true},     {"TRUE", false, true},  {"On", false, true},   {"2", false, true},
      {"yes please", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_bool(c.text, false), c.from_false) << '"' << c.text << '"';
    EXPECT_EQ(parse_bool(c.text, true), c.from_true) << '"' << c.text << '"';
  }
}

TEST(ConfigLoad, ValueRules) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const VhConfig&)> check;
  };
  // Longer than the path field, which holds 511 characters and a terminator.
  const std::string long_path(600, 'p');
  const Case cases[] = {
      {"clamped integers",
       "[video]\nwindow_scale = 0\ndisplay_mode = -1\n[audio]\nmaster_volume = 150\n"
       "[controls]\nedge_pan_speed = 1\n",
       [](const VhConfig& c) {
         // Values outside a range move to its nearest end instead of falling back to the default:
         // 0 becomes 1 here, although the default scale is 2.
         EXPECT_EQ(c.window_scale, 1);
         EXPECT_EQ(c.display_mode, 0);
         EXPECT_EQ(c.master_volume, 100);
         EXPECT_EQ(c.edge_pan_speed, 2);
       }},
      {"clamped at the top, huge numbers saturate",
       "[video]\nwindow_scale = 9\ndisplay_mode = 99999999999999999999999\n"
       "[controls]\nedge_pan_speed = 300\n[saves]\nslot = 10\n",
       [](const VhConfig& c) {
         EXPECT_EQ(c.window_scale, 4);
         // The number is too large for a 64-bit integer; it must stick at the top and then be
         // clamped to 2, not wrap round to some small or negative value.
         EXPECT_EQ(c.display_mode, 2);
         EXPECT_EQ(c.edge_pan_speed, 8);
         EXPECT_EQ(c.slot, 9);
       }},
      {"leading digits only, no digits give 0",
       "[audio]\nmaster_volume = 42abc\n[video]\nwindow_scale = abc\n",
       [](const VhConfig& c) {
         EXPECT_EQ(c.master_volume, 42);
         // "abc" reads as 0, which the lower bound then lifts to 1, so bad text does not leave the
         // default of 2 in place.
         EXPECT_EQ(c.window_scale, 1);
       }},
      {"class expansion clears the fixes, fix lines first",
       "[boot]\nmagic_ai_fix = true\ncrown_drop_fix = yes\nextensible_size_table = on\n"
       "profile = class_expansion\n",
       [](const VhConfig& c) {
         EXPECT_EQ(c.profile, 3);
         EXPECT_FALSE(c.magic_ai_fix || c.crown_drop_fix || c.extensible_size_table);
       }},
      {"class expansion clears the fixes, profile line first",
       "[boot]\nprofile = class_expansion\nmagic_ai_fix = true\n",
       [](const VhConfig& c) {
         // The fix line comes after the profile line and is still cleared, so the outcome must not
         // depend on the order of lines in the file.
         EXPECT_EQ(c.profile, 3);
         EXPECT_FALSE(c.magic_ai_fix);
       }},
      {"profile words", "[boot]\nprofile = tolm_071\n",
       [](const VhConfig& c) { EXPECT_EQ(c.profile, 2); }},
      {"unknown or upper-case profile word selects 0", "[boot]\nprofile = community\nprofile = Community\n",
       [](const VhConfig& c) { EXPECT_EQ(c.profile, 0); }},
      {"boolean words",
       "[video]\nfullscreen = maybe\nvsync = off\nframe_delay = no\ncrt_scanlines = on\n[audio]\nmute = 1\n",
       [](const VhConfig& c) {
         // "maybe" is no boolean word, so the default of false stays.
         EXPECT_FALSE(c.fullscreen);
         EXPECT_FALSE(c.vsync);
         EXPECT_FALSE(c.frame_delay);
         EXPECT_TRUE(c.crt_scanlines);
         EXPECT_TRUE(c.mute);
       }},
      {"section header without closing bracket keeps the previous section",
       "[video]\n[audio\nfullscreen = on\nmute = on\n",
       [](const VhConfig& c) {
         // The line "[audio" opens nothing, so both keys count as [video] keys: fullscreen is one,
         // mute is not and is dropped.
         EXPECT_TRUE(c.fullscreen);
         EXPECT_FALSE(c.mute);
       }},
      {"text after the closing bracket is ignored, section name trimmed",
       "[ audio ] trailing\nmute = true\n", [](const VhConfig& c) { EXPECT_TRUE(c.mute); }},
      {"key before any section, keys of other sections, case-sensitive names",
       "mute = true\n[video]\nmute = true\nVsync = false\n[Audio]\nmute = true\n",
       [](const VhConfig& c) {
         // None of the three mute lines counts: one has no section, one stands in [video], and
         // "[Audio]" is not "[audio]". Likewise "Vsync" is not "vsync".
         EXPECT_FALSE(c.mute);
         EXPECT_TRUE(c.vsync);
       }},
      {"comments, blank lines and lines without '='",
       "# mute = true\n; [video]\n\n[audio]\nmute true\n  ; mute = true\nmaster_volume=7\n",
       [](const VhConfig& c) {
         // An indented ';' still starts a comment, and "mute true" has no '=' to split at. The
         // last line shows that spaces around the '=' are not needed.
         EXPECT_FALSE(c.mute);
         EXPECT_EQ(c.master_volume, 7);
       }},
      {"empty rom path, value split at the first '='",
       "[boot]\nrom_path =\nrandomizer_seed = a=b = c\n",
       [](const VhConfig& c) {
         // An empty value is a value: it replaces the default path instead of keeping it.
         EXPECT_STREQ(c.rom_path, "");
         EXPECT_STREQ(c.randomizer_seed, "a=b = c");
       }},
      {"duplicate keys take the last value",
       "[audio]\nmaster_volume = 10\nmaster_volume = 20\n[boot]\nrom_path = a.sfc\n"
       "[audio]\nmaster_volume = 30\n[boot]\nrom_path = b.sfc\n",
       [](const VhConfig& c) {
         // A section may be opened again, and its later lines still win over the earlier ones.
         EXPECT_EQ(c.master_volume, 30);
         EXPECT_STREQ(c.rom_path, "b.sfc");
       }},
      {"texts are cut to their fields",
       "[boot]\nrom_path = " + long_path + "\nrandomizer_seed = " + std::string(100, 's') + "\n",
       [](const VhConfig& c) {
         // One byte of each field is kept for the terminator: 512 gives 511 characters of path, 64
         // gives 63 of seed.
         EXPECT_EQ(std::string(c.rom_path), std::string(511, 'p'));
         EXPECT_EQ(std::string(c.randomizer_seed), std::string(63, 's'));
       }},
      {"CRLF line ends",
       "[video]\r\nfullscreen = yes\r\n", [](const VhConfig& c) { EXPECT_TRUE(c.fullscreen); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(load_text(c.text));
  }
}

TEST(ConfigLoad, HostileFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const VhConfig&)> check;
  };
  std::string junk;
  for (int i = 0; i < 4096; i++) junk += static_cast<char>((i * 131 + 7) & 0xFF);
  const Case cases[] = {
      {"binary junk around good lines",
       junk + "\n[audio]\nmute = true\n" + std::string("\0\0\xFF\x80=\x01", 6) + "\nmaster_volume = 5\n",
       [](const VhConfig& c) {
         EXPECT_TRUE(c.mute);
         EXPECT_EQ(c.master_volume, 5);
       }},
      {"10,000-character line, then a normal line",
       "[boot]\nrom_path = " + std::string(10000, 'x') + "\n[audio]\nmute = on\n",
       [](const VhConfig& c) {
         EXPECT_EQ(std::string(c.rom_path), std::string(511, 'x'));
         EXPECT_TRUE(c.mute);
       }},
      // A comment is a comment however long: its tail past any buffer is no setting.
      {"a comment longer than 1,023 characters stays a comment",
       "[audio]\n" + std::string(1023, '#') + "mute = on\nmaster_volume = 7\n",
       [](const VhConfig& c) {
         EXPECT_FALSE(c.mute);
         EXPECT_EQ(c.master_volume, 7);
       }},
      {"10,000-character section header",
       "[" + std::string(10000, 'v') + "]\n[video]\nvsync = no\n",
       [](const VhConfig& c) { EXPECT_FALSE(c.vsync); }},
      {"no final newline", "[audio]\nmute = yes", [](const VhConfig& c) { EXPECT_TRUE(c.mute); }},
      // What the writer refuses (a carriage return inside a value) is never read into one.
      {"a carriage return alone ends a line", "[audio]\rmute = yes\rmaster_volume = 7 ,\r 9\n",
       [](const VhConfig& c) {
         EXPECT_TRUE(c.mute);
         EXPECT_EQ(c.master_volume, 7);
       }},
      {"missing sections: nothing but keys", "mute = yes\nvsync = no\n",
       [](const VhConfig& c) { EXPECT_TRUE(same_record(c, defaults())); }},
      {"empty file", "", [](const VhConfig& c) { EXPECT_TRUE(same_record(c, defaults())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(load_text(c.text));
  }
}

TEST(ConfigLoad, UnopenableFileLeavesTheRecord) {
  ScratchDir dir;
  VhConfig c = defaults();
  // A value other than the default, so that a failed load which reset the record would be noticed.
  c.master_volume = 33;
  VhConfig before = c;
  EXPECT_FALSE(vh_config_load(&c, dir.file("absent.ini").c_str()));
  EXPECT_FALSE(vh_config_load(&c, nullptr));
  EXPECT_FALSE(vh_config_load(nullptr, dir.file("absent.ini").c_str()));
  EXPECT_TRUE(same_record(c, before));
}

TEST(ConfigSave, DefaultsGiveTheExactFile) {
  ScratchDir dir;
  VhConfig c = defaults();
  std::string path = dir.file("varnhold.ini");
  ASSERT_TRUE(vh_config_save(&c, path.c_str()));
  EXPECT_EQ(read_text(path), kDefaultFile);
  c.profile = 7;  // out of range writes the vanilla key
  ASSERT_TRUE(vh_config_save(&c, path.c_str()));
  EXPECT_NE(read_text(path).find("profile = vanilla\n"), std::string::npos);
}

TEST(ConfigSave, RoundTripReproducesEveryField) {
  ScratchDir dir;
  std::string path = dir.file("varnhold.ini");
  for (int profile = 0; profile < kVhProfileCount; profile++) {
    SCOPED_TRACE(profile);
    VhConfig c;
    // Clears padding and text ends for the byte comparison, and leaves the fields not set below at
    // zero or empty, which the file must carry as well.
    memset(&c, 0, sizeof c);
    std::string rom(511, 'r');
    rom[0] = '/';
    // Copies 512 bytes, terminator included: the longest path the field can hold must survive
    // uncut.
    memcpy(c.rom_path, rom.c_str(), rom.size() + 1);
    std::string seed(63, '7');
    memcpy(c.randomizer_seed, seed.c_str(), seed.size() + 1);
    c.profile = profile;
    // Loading clears the fixes under profile 3, so a record that had them set there could not come
    // back equal.
    c.magic_ai_fix = c.crown_drop_fix = c.extensible_size_table = profile != 3;
    c.auto_boot = true;
    // The numbers from here on lie inside their ranges, as a clamp on loading would change them
    // and break the comparison.
    c.display_mode = 2;
    c.fullscreen = true;
    c.window_scale = 3;
    c.crt_scanlines = true;
    c.vsync = false;
    c.master_volume = 100;
    c.mute = true;
    c.latency_ms = 120;
    c.mouse_enabled = false;
    c.edge_pan_enabled = false;
    c.edge_pan_speed = 8;
    c.poi_radar_enabled = false;
    snprintf(c.keys[kVhActStart], sizeof c.keys[0], "Space, Shift+Return");
    snprintf(c.pad[kVhActMenu], sizeof c.pad[0], "guide");
    c.pad_dead_zone = 40;
    c.fast_forward = 0;
    c.run_ahead = 3;
    c.slot = 7;
    // The path is the same in each round, so from the second profile on the save edits the file of
    // the round before.
    ASSERT_TRUE(vh_config_save(&c, path.c_str()));
    // Starts from defaults, not from a copy of the saved record, so that a setting missing from
    // the file shows up as a difference.
    VhConfig back = defaults();
    ASSERT_TRUE(vh_config_load(&back, path.c_str()));
    EXPECT_TRUE(same_record(back, c));
  }
}

// "[keys]" and "[pad]" keep each action's text as written (the key map judges the names);
// a repeated line takes the last value, an empty one unbinds, a name that is no action is
// remembered for the report.
TEST(ConfigLoad, KeysAndPadSections) {
  const VhConfig c = load_text("[keys]\n"
                                    "start = Space\n"
                                    "start = Shift+Return, Space\n"
                                    "rewind =\n"
                                    "jump = J\n"
                                    "[pad]\n"
                                    "a = b, rightshoulder\n"
                                    "dead_zone = 2\n"
                                    "turbo = x\n"
                                    "[video]\n"
                                    "start = Tab\n");
  EXPECT_STREQ(c.keys[kVhActStart], "Shift+Return, Space");
  // An empty line differs from no line at all: it removes the default key, while the untouched "b"
  // below keeps its own.
  EXPECT_STREQ(c.keys[kVhActRewind], "");
  EXPECT_STREQ(c.keys[kVhActB], "Z, J");  // untouched lines keep their defaults
  EXPECT_STREQ(c.pad[kVhActA], "b, rightshoulder");
  // The dead zone is clamped to 5 at the bottom, and to 90 at the top as the 95 further down
  // shows.
  EXPECT_EQ(c.pad_dead_zone, 5);
  // Names are listed in file order with their section in front. The "start" line under [video] is
  // neither a binding nor part of this list.
  EXPECT_STREQ(c.unknown_bindings, "keys.jump, pad.turbo");
  EXPECT_EQ(load_text("[pad]\ndead_zone = 95\n").pad_dead_zone, 90);
  // Fast-forward: 0 (unlimited) to 16 times.
  EXPECT_EQ(load_text("[video]\nfast_forward = 0\n").fast_forward, 0);
  EXPECT_EQ(load_text("[video]\nfast_forward = 40\n").fast_forward, 16);
  EXPECT_EQ(load_text("[video]\nfast_forward = -2\n").fast_forward, 0);
  // Run-ahead: 0 (off, the default) to 4 frames.
  EXPECT_EQ(load_text("").run_ahead, 0);
  EXPECT_EQ(load_text("[video]\nrun_ahead = 2\n").run_ahead, 2);
  EXPECT_EQ(load_text("[video]\nrun_ahead = 9\n").run_ahead, 4);
  EXPECT_EQ(load_text("[video]\nrun_ahead = -1\n").run_ahead, 0);
}

TEST(ConfigSave, FailuresKeepTheOldFile) {
  ScratchDir dir;
  std::string path = dir.file("varnhold.ini");
  write_text(path, "[audio]\nmute = true\n");
  VhConfig c = defaults();
  EXPECT_FALSE(vh_config_save(nullptr, path.c_str()));
  EXPECT_FALSE(vh_config_save(&c, nullptr));
  // Missing folders are not created for the sake of a save.
  EXPECT_FALSE(vh_config_save(&c, dir.file("no/such/dir/varnhold.ini").c_str()));

  // A read-only file is the player's way of freezing the settings: left as it is.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(vh_config_save(&c, path.c_str()));
  EXPECT_EQ(read_text(path), "[audio]\nmute = true\n");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);

  // Nothing planted at a predictable temporary name is written through: the link to a full
  // device stays untouched and the save still lands whole.
  std::error_code ec;
  // Writes to /dev/full fail for lack of space, so a save that went through this link could not
  // succeed.
  fs::create_symlink("/dev/full", path + ".tmp", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(vh_config_save(&c, path.c_str()));
  const std::string saved = read_text(path);
  // The file had just [audio] with mute. That line changes where it stands, the section's missing
  // keys follow it, and the absent sections come after, starting with [boot].
  const std::string start = "[audio]\nmute = false\nmaster_volume = 80\nlatency_ms = 50\n\n[boot]\n";
  EXPECT_EQ(saved.substr(0, start.size()), start) << saved;
  VhConfig back = defaults();
  // The default for mute is false already; turning it on first proves that the false comes from
  // the file.
  back.mute = true;
  ASSERT_TRUE(vh_config_load(&back, path.c_str()));
  EXPECT_TRUE(same_record(back, c));
  EXPECT_TRUE(fs::is_symlink(path + ".tmp"));
  // Two entries, the settings and the planted link, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

// Notepad starts a UTF-8 file with a byte-order mark; the first section is still read, and
// a save keeps the mark where it was.
TEST(ConfigLoad, AByteOrderMarkIsSkipped) {
  ScratchDir dir;
  const std::string path = dir.file("varnhold.ini");
  write_text(path, "\xEF\xBB\xBF[boot]\nrom_path = game.sfc\nauto_boot = true\n[keys]\nstart = Space\n");
  VhConfig c = defaults();
  // If the mark were taken as part of the first line, that line would not start with '[' and the
  // two keys after it would belong to no section.
  ASSERT_TRUE(vh_config_load(&c, path.c_str()));
  EXPECT_STREQ(c.rom_path, "game.sfc");
  EXPECT_TRUE(c.auto_boot);
  EXPECT_STREQ(c.keys[kVhActStart], "Space");
  ASSERT_TRUE(vh_config_save(&c, path.c_str()));
  const std::string saved = read_text(path);
  // Searching backwards from position 0 can match at the start only, so this is a test for how the
  // file begins.
  EXPECT_EQ(saved.rfind("\xEF\xBB\xBF[boot]\nrom_path = game.sfc\nauto_boot = true\n", 0), 0u) << saved;
  VhConfig back = defaults();
  ASSERT_TRUE(vh_config_load(&back, path.c_str()));
  EXPECT_TRUE(same_record(back, c));
}

// Whether every line of `lines` (each with its line end) is a whole line of `text`, in the
// same order.
bool keeps_in_order(const std::string& text, const std::string& lines) {
  size_t at = 0;
  for (size_t start = 0; start < lines.size();) {
    // The end lies just past the line break. A last line without one would give npos + 1, which is
    // 0, so `lines` has to end in a line break.
    const size_t end = lines.find('\n', start) + 1;
    const std::string line = lines.substr(start, end - start);
    // The search starts after the previous match, which enforces the order while allowing new
    // lines in between. A match in the middle of a line, such as "b = Z" within "ab = Z", is
    // passed over by the loop below. The line break is part of the comparison, so a "\r\n" turned
    // into "\n" fails too.
    size_t found = text.find(line, at);
    while (found != std::string::npos && found > 0 && text[found - 1] != '\n') found = text.find(line, found + 1);
    if (found == std::string::npos) return false;
    at = found + line.size();
    start = end;
  }
  return true;
}

// A save edits the player's file: known keys change where they stand, everything else stays
// byte for byte (comments, order, other spellings, unknown lines, Windows line ends, and the
// text of a binding the key map could not read), and missing settings are added.
TEST(ConfigSave, EditsThePlayersFileInPlace) {
  ScratchDir dir;
  const std::string path = dir.file("varnhold.ini");
  const std::string before =
      "; my settings\r\n"
      "[audio]\r\n"
      "mute = yes   \r\n"
      "master_volume = 30 ; quiet\r\n"
      "# a comment between\r\n"
      "\r\n"
      "[keys]\r\n"
      "start = Return, Spacebar\r\n"
      "jump = J\r\n"
      "[video]\r\n"
      "colour = teal\r\n"
      "[video]\r\n"
      "vsync = on\r\n";
  write_text(path, before);
  VhConfig c = defaults();
  ASSERT_TRUE(vh_config_load(&c, path.c_str()));
  VhKeyMap map;
  char report[256];
  vh_keymap_build(&map, &c, report, sizeof report);  // "Spacebar" is no key: the default stands in
  ASSERT_STREQ(c.keys[kVhActStart], "Return");
  ASSERT_TRUE(vh_config_save(&c, path.c_str()));
  EXPECT_TRUE(keeps_in_order(read_text(path), before)) << read_text(path);

  c.master_volume = 55;
  c.vsync = false;
  ASSERT_TRUE(vh_config_save(&c, path.c_str()));
  const std::string after = read_text(path);
  std::string want = before;
  want.replace(want.find("master_volume = 30 ; quiet"), 26, "master_volume = 55");
  want.replace(want.find("vsync = on"), 10, "vsync = false");
  EXPECT_TRUE(keeps_in_order(after, want)) << after;
  EXPECT_EQ(after.find("= 30"), std::string::npos) << after;
  // Added settings take the file's line ends.
  EXPECT_NE(after.find("\r\nb = Z, J\r\n"), std::string::npos) << after;
  // The rest of the settings follow, and the whole file reads back as the record.
  EXPECT_NE(after.find("\r\n[boot]\r\nrom_path = varnhold.sfc\r\n"), std::string::npos) << after;
  VhConfig back = defaults();
  ASSERT_TRUE(vh_config_load(&back, path.c_str()));
  VhKeyMap back_map;
  vh_keymap_build(&back_map, &back, report, sizeof report);
  EXPECT_TRUE(same_record(back, c));
}

// A value a line cannot carry is refused with one line, and the file keeps the old value.
TEST(ConfigSave, RefusesValuesTheFormatCannotHold) {
  ScratchDir dir;
  const std::string path = dir.file("varnhold.ini");
  write_text(path, "[boot]\nrom_path = old.sfc\nrandomizer_seed = 12\n");
  // None of these would read back as written: the line break would start lines of their own, the
  // leading space and trailing tab would be trimmed, and the carriage return would end the line
  // early.
  const char* bad[] = {"games/new\n[audio]\nmute = true", " padded.sfc", "trailing.sfc\t", "cr\r.sfc"};
  for (const char* value : bad) {
    SCOPED_TRACE(value);
    VhConfig c = defaults();
    ASSERT_TRUE(vh_config_load(&c, path.c_str()));
    snprintf(c.rom_path, sizeof c.rom_path, "%s", value);
    c.master_volume = 12;  // the other settings are still saved
    testing::internal::CaptureStderr();
    // One refused value does not make the save fail; the message on standard error is the sign of
    // it.
    EXPECT_TRUE(vh_config_save(&c, path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rom_path not saved"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    VhConfig back = defaults();
    ASSERT_TRUE(vh_config_load(&back, path.c_str()));
    EXPECT_STREQ(back.rom_path, "old.sfc");
    // The first value carries a "mute = true" line of its own; had it been written as it stands,
    // the file would now mute the sound.
    EXPECT_FALSE(back.mute);
    EXPECT_EQ(back.master_volume, 12);
  }
  // Without a file to keep it in, the setting is left out (its default then applies).
  const std::string fresh = dir.file("fresh.ini");
  VhConfig c = defaults();
  snprintf(c.randomizer_seed, sizeof c.randomizer_seed, "seed\nauto_boot = true");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vh_config_save(&c, fresh.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("randomizer_seed not saved"), std::string::npos);
  // The record has auto_boot off, so this text could come only from the line hidden in the seed.
  EXPECT_EQ(read_text(fresh).find("auto_boot = true"), std::string::npos);
}

// Nothing at the file's name can hold the program: a FIFO or a device is refused in one line
// (loaded as nothing, never replaced), as is a file far larger than any settings.
TEST(ConfigLoad, FilesThatAreNoSettingsAreRefusedAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo.ini").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir.path / "zero.ini");
  // The two good lines take 20 bytes and the filler equals the limit, so the file is 20 bytes too
  // large. Its settings are readable, yet none may be taken over.
  write_text(dir.path / "huge.ini", "[audio]\nmute = true\n" + std::string(kVhConfigMaxSize, '#'));
  for (const char* name : {"fifo.ini", "zero.ini", "huge.ini"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    VhConfig c = defaults();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vh_config_load(&c, path.c_str()));
    // The save has to refuse as well: it edits what is there, and a file it could not read must
    // not be replaced.
    EXPECT_FALSE(vh_config_save(&c, path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("[CONFIG] ") + path + " not read: "), std::string::npos) << err;
    EXPECT_TRUE(same_record(c, defaults()));
  }
  EXPECT_TRUE(fs::is_fifo(dir.path / "fifo.ini"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "zero.ini"));
  EXPECT_EQ(fs::file_size(dir.path / "huge.ini"), kVhConfigMaxSize + 20);
}

TEST(ConfigProfiles, SanitizeNamesAndBootRequest) {
  struct Case {
    int profile;
    const char* name;
    const char* preset;
    bool fixes_kept;
    int sanitized;
  };
  // Numbers outside 0 to 3 act as profile 0. Profiles 0 and 1 share the preset "vanilla" and
  // differ in name, and profile 3 alone drops the fixes.
  const Case cases[] = {
      {0, "Vanilla Purist", "vanilla", true, 0},
      {1, "Community Fixes", "vanilla", true, 1},
      {2, "Tolm 0.71 Overhaul", "tolm_071", true, 2},
      {3, "Class Expansion", "class_expansion", false, 3},
      {4, "Vanilla Purist", "vanilla", true, 0},
      {-1, "Vanilla Purist", "vanilla", true, 0},
  };
  const char* dir = "data/vanilla";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.profile);
    EXPECT_STREQ(vh_config_profile_name(k.profile), k.name);

    VhConfig c = defaults();
    c.profile = k.profile;
    c.magic_ai_fix = c.crown_drop_fix = c.extensible_size_table = true;
    BootConfig boot;
    // Fills the request with a pattern so that a checked field the conversion failed to set would
    // not pass by chance.
    memset(&boot, 0xFF, sizeof boot);
    vh_config_to_boot_config(&c, &boot, dir);
    EXPECT_STREQ(boot.preset, k.preset);
    // This compares pointers, not texts: the request refers to the caller's folder name, which
    // must therefore outlive it.
    EXPECT_EQ(boot.manifests_dir, dir);
    EXPECT_EQ(boot.enable_magic_fix, k.fixes_kept);
    EXPECT_EQ(boot.enable_crown_fix, k.fixes_kept);
    EXPECT_EQ(boot.enable_size_table, k.fixes_kept);

    // Switching one fix off must leave the others as they were, so each toggle is carried over
    // separately.
    c.crown_drop_fix = false;
    vh_config_to_boot_config(&c, &boot, dir);
    EXPECT_FALSE(boot.enable_crown_fix);
    EXPECT_EQ(boot.enable_magic_fix, k.fixes_kept);

    // Set again so that all three are on before the cleanup; the combined check below is true only
    // if all of them survive it.
    c.crown_drop_fix = true;
    vh_config_sanitize_boot_toggles(&c);
    EXPECT_EQ(c.profile, k.sanitized);
    EXPECT_EQ(c.magic_ai_fix && c.crown_drop_fix && c.extensible_size_table, k.fixes_kept);
  }
  BootConfig boot{};
  vh_config_to_boot_config(nullptr, &boot, dir);
  // With no settings to convert, the request keeps the null preset it was created with.
  EXPECT_EQ(boot.preset, nullptr);
  VhConfig c = defaults();
  vh_config_to_boot_config(&c, nullptr, dir);  // ignored
  vh_config_sanitize_boot_toggles(nullptr);    // ignored
}

}  // namespace

// Only a settings file of ours is edited. A planted link to a shell's start-up file, another
// program's INI or a file with lines of its own is left byte for byte, with one line saying
// why; a link to a real settings file is followed and stays a link.
TEST(ConfigSave, EditsOnlyASettingsFileOfOurs) {
  struct Case {
    const char* name;
    std::string text;
    bool via_link;
    bool edited;
    const char* why = "is not a settings file of ours";
  };
  const Case cases[] = {
      {"a shell's start-up file through a link", "# ~/.bashrc\nexport PATH=$HOME/bin:$PATH\nalias ll='ls -l'\n", true, false},
      {"another program's INI", "[user]\nname = Player\n[core]\neditor = vi\n", false, false},
      {"a line before any section", "HISTSIZE=1000\n[audio]\nmute = true\n", false, false},
      {"an unknown section after ours", "[audio]\nmute = true\n[mods]\ncolour = teal\n", false, false},
      {"a section header that is no section", "[audio]\n[ -f ~/.x ] && . ~/.x\n", false, false},
      // A start-up file the shell would run once it exists is not made by the save.
      {"a link to no file", "", true, false, "it is a link to no file"},
      {"empty", "", false, true},
      {"comments only", "# mine\n; also mine\n\n", false, true},
      {"our settings through a link", "[audio]\nmute = true\n", true, true},
      {"a key a newer version knows", "[video]\nshader = crt\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir.file(c.via_link ? "elsewhere.txt" : "varnhold.ini");
    const bool dangling = std::string(c.why) == "it is a link to no file";
    if (!dangling) write_text(file, c.text);
    const std::string path = dir.file("varnhold.ini");
    if (c.via_link) fs::create_symlink(file, path);
    VhConfig config = defaults();
    snprintf(config.rom_path, sizeof config.rom_path, "$(touch %s).sfc", dir.file("ran").c_str());
    config.master_volume = 9;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vh_config_save(&config, path.c_str()), c.edited);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::is_symlink(path), c.via_link);
    if (c.edited) {
      VhConfig back = defaults();
      ASSERT_TRUE(vh_config_load(&back, path.c_str()));
      EXPECT_EQ(back.master_volume, 9);
      // The player's own lines stay (the settings' values are the record's now).
      std::istringstream lines(c.text);
      for (std::string line; std::getline(lines, line);) {
        if (line.find('=') == std::string::npos || line.rfind("shader", 0) == 0) {
          EXPECT_NE(read_text(file).find(line + "\n"), std::string::npos) << line;
        }
      }
    } else {
      if (dangling) {
        EXPECT_FALSE(fs::exists(file));
      } else {
        EXPECT_EQ(read_text(file), c.text);
      }
      EXPECT_NE(err.find(c.why), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

// A file just under the size the reader takes is not grown past it by the settings a save
// adds: written, it could never be read again.
TEST(ConfigSave, NeverGrowsTheFilePastWhatTheReaderTakes) {
  ScratchDir dir;
  const std::string path = dir.file("varnhold.ini");
  const std::string text = "[audio]\nmute = true\n" + std::string(kVhConfigMaxSize - 40, ';') + "\n";
  write_text(path, text);
  VhConfig c = defaults();
  ASSERT_TRUE(vh_config_load(&c, path.c_str()));
  c.master_volume = 3;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vh_config_save(&c, path.c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("it would grow past"), std::string::npos) << err;
  EXPECT_EQ(read_text(path), text);
  VhConfig back = defaults();
  EXPECT_TRUE(vh_config_load(&back, path.c_str()));
  EXPECT_TRUE(back.mute);
}

// Two copies on one file: each saves only what it changed, into the file as it is then, so
// neither takes back what the other did. A setting the baseline already holds (a cartridge
// given on the command line, taken in after the load) is never written.
TEST(ConfigSave, TwoCopiesKeepEachOthersChanges) {
  ScratchDir dir;
  const std::string path = dir.file("varnhold.ini");
  write_text(path, "[boot]\nrom_path = chosen.sfc\nprofile = vanilla\nauto_boot = false\n");
  VhConfig first = defaults(), second = defaults();
  ASSERT_TRUE(vh_config_load(&first, path.c_str()));
  ASSERT_TRUE(vh_config_load(&second, path.c_str()));
  snprintf(second.rom_path, sizeof second.rom_path, "one-off.sfc");  // the command line
  VhConfig first_base = first, second_base = second;

  second.profile = 2;
  ASSERT_TRUE(vh_config_save_changes(&second, &second_base, path.c_str()));
  first.auto_boot = true;
  first.master_volume = 40;
  ASSERT_TRUE(vh_config_save_changes(&first, &first_base, path.c_str()));
  // The second copy's exit save: nothing new from it, nothing of the first's undone.
  second.mute = true;
  ASSERT_TRUE(vh_config_save_changes(&second, &second_base, path.c_str()));

  VhConfig back = defaults();
  ASSERT_TRUE(vh_config_load(&back, path.c_str()));
  EXPECT_STREQ(back.rom_path, "chosen.sfc");
  EXPECT_EQ(back.profile, 2);
  EXPECT_TRUE(back.auto_boot);
  EXPECT_EQ(back.master_volume, 40);
  EXPECT_TRUE(back.mute);
  // A value changed and changed back is this copy's again at its next save.
  first.master_volume = 80;
  ASSERT_TRUE(vh_config_save_changes(&first, &first_base, path.c_str()));
  ASSERT_TRUE(vh_config_load(&back, path.c_str()));
  EXPECT_EQ(back.master_volume, 80);
  EXPECT_EQ(back.profile, 2);

  // Without a file yet, the one-off cartridge is still not written: the defaults' stands.
  const std::string fresh = dir.file("fresh.ini");
  VhConfig one_off = defaults();
  snprintf(one_off.rom_path, sizeof one_off.rom_path, "one-off.sfc");
  VhConfig one_off_base = one_off;
  one_off.mute = true;
  ASSERT_TRUE(vh_config_save_changes(&one_off, &one_off_base, fresh.c_str()));
  VhConfig fresh_back = defaults();
  ASSERT_TRUE(vh_config_load(&fresh_back, fresh.c_str()));
  EXPECT_STREQ(fresh_back.rom_path, "varnhold.sfc");
  EXPECT_TRUE(fresh_back.mute);

  // A save with nothing new leaves the file as it is: not even replaced by the same text.
  const auto inode = [](const std::string& file) {
    struct stat info{};
    return stat(file.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  const ino_t before = inode(path);
  ASSERT_TRUE(vh_config_save_changes(&first, &first_base, path.c_str()));
  EXPECT_EQ(inode(path), before);

  // The settings folder is locked while a copy runs: a second one finds it held.
  intptr_t lock_a = -1, lock_b = -1;
  EXPECT_EQ(vh_config_lock(path.c_str(), &lock_a), VhLockResult::taken);
  EXPECT_EQ(vh_config_lock(path.c_str(), &lock_b), VhLockResult::held_elsewhere);
  vh_platform_unlock_file(lock_a);
  EXPECT_EQ(vh_config_lock(path.c_str(), &lock_b), VhLockResult::taken);
  vh_platform_unlock_file(lock_b);
}
