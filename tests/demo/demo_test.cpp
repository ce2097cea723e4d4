// The demo cartridge: its image as built, and its behaviour on the console core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "port/frame.h"
#include "port/input.h"
#include "port/widescreen.h"
#include "snes/cart.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

// Work-RAM cells the cartridge keeps at fixed addresses (demo/wram.inc).
constexpr int kFrameCount = 0x40;
constexpr int kPadNow = 0x12;
constexpr int kVideoMode = 0x18;
constexpr int kIrqCount = 0x1A;
constexpr int kMainFrames = 0x1C;
constexpr int kPlayerX = 0x22;
constexpr int kPlayerY = 0x24;
constexpr int kDemoScene = 0x42;
constexpr int kScore = 0x44;  // six BCD digits, low byte first

// Controller buttons as the machine's input setters number them.
constexpr int kB = 0, kSelect = 2, kUp = 4, kDown = 5, kLeft = 6, kRight = 7, kA = 8;

constexpr int kSamplesPerFrame = 534;

std::vector<u8> read_demo_image() {
  std::vector<u8> data;
  FILE* f = fopen(VH_DEMO_ROM, "rb");
  if (!f) return data;
  u8 buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

int word_at(const std::vector<u8>& d, size_t at) { return d[at] | d[at + 1] << 8; }

struct SnesDeleter {
  void operator()(Snes* s) const { snes_free(s); }
};
using Machine = std::unique_ptr<Snes, SnesDeleter>;

Machine boot_demo() {
  std::vector<u8> image = read_demo_image();
  if (image.empty()) return nullptr;
  Machine m(snes_init());
  if (!snes_loadRom(m.get(), image.data(), int(image.size()))) return nullptr;
  snes_reset(m.get(), true);
  return m;
}

int wram_word(const Snes* m, int addr) { return m->wram[addr] | m->wram[addr + 1] << 8; }

void hold(Snes* m, std::initializer_list<int> buttons) {
  for (int b = 0; b < 12; b++) snes_setButtonState(m, 1, b, false);
  for (int b : buttons) snes_setButtonState(m, 1, b, true);
}

void run_frames(Snes* m, int n) {
  for (int i = 0; i < n; i++) snes_runFrame(m);
}

std::vector<u32> picture(const Snes* m) {
  std::vector<u32> p(kGameFrameWidth * kGameFrameHeight);
  vh_snes_take_picture(m, p.data());
  return p;
}

// The colour most pixels of a picture row have.
u32 dominant_colour(const std::vector<u32>& pic, int row) {
  std::map<u32, int> counts;
  for (int x = 0; x < kGameFrameWidth; x++) counts[pic[row * kGameFrameWidth + x]]++;
  return std::max_element(counts.begin(), counts.end(),
                          [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Horizontal shift (dots, positive = content moved right) that best maps rows [y0, y1) of
// picture a onto picture b, allowing a vertical shift of up to one line.
int best_shift(const std::vector<u32>& a, const std::vector<u32>& b, int y0, int y1) {
  int best_dx = 0, best_err = 1 << 30;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -4; dx <= 4; dx++) {
      int err = 0;
      for (int y = y0; y < y1; y++)
        for (int x = 8; x < kGameFrameWidth - 8; x++)
          err += a[y * kGameFrameWidth + x] != b[(y + dy) * kGameFrameWidth + x + dx];
      if (err < best_err) best_err = err, best_dx = dx;
    }
  return best_dx;
}

TEST(DemoImage, HeaderChecksumVectorsAndSize) {
  std::vector<u8> d = read_demo_image();
  ASSERT_EQ(d.size(), 0x180000u) << "demo image " << VH_DEMO_ROM << " missing or not 1.5 MiB";

  const size_t h = 0x7FC0;  // LoROM header: bank 0's $FFC0
  EXPECT_EQ(std::string(d.begin() + h, d.begin() + h + 21), "VARNHOLD DEMO        ");
  EXPECT_EQ(d[h + 21], 0x20) << "LoROM, slow ROM";
  EXPECT_LE(d[h + 25], 0x14) << "region code";

  // The checksum covers the image as mirrored to 2 MiB: the last 512 KiB count twice.
  u32 sum = 0;
  for (size_t i = 0; i < d.size(); i++) sum += d[i];
  for (size_t i = 0x100000; i < d.size(); i++) sum += d[i];
  const int complement = word_at(d, h + 28), checksum = word_at(d, h + 30);
  EXPECT_EQ(checksum, int(sum & 0xFFFF));
  EXPECT_EQ(checksum + complement, 0xFFFF);

  // Reset enters bank 0 code at an SEI; NMI and IRQ (native vectors) lead into ROM.
  const int reset = word_at(d, 0x7FFC);
  ASSERT_GE(reset, 0x8000);
  EXPECT_EQ(d[reset & 0x7FFF], 0x78);
  for (size_t vec : {0x7FEA, 0x7FEE}) {
    const int target = word_at(d, vec);
    EXPECT_GE(target, 0x8000) << "vector at $" << std::hex << (vec | 0x8000);
  }
}

TEST(DemoImage, LoadsAsLoRom) {
  Machine m = boot_demo();
  ASSERT_TRUE(m) << "cannot load " << VH_DEMO_ROM;
  EXPECT_EQ(m->cart->type, 1);
  EXPECT_EQ(m->cart->romSize, 0x200000);
  EXPECT_FALSE(m->palTiming);
}

// One unattended run of 300 frames, shared by the checks of what the demo does by itself.
class DemoRun : public ::testing::Test {
 protected:
  static constexpr int kFrames = 300;
  struct Result {
    std::vector<int> frame_count;  // the cartridge's counter after each frame
    std::vector<int> irq_count;
    std::vector<int> main_frames;
    std::vector<i16> sound;        // interleaved stereo, every frame
    std::vector<u32> pic_a, pic_b; // frames 200 and 201
    int ppu_mode = -1;
  };
  static Result* result;

  static void SetUpTestSuite() {
    Machine m = boot_demo();
    if (!m) return;
    result = new Result;
    std::vector<i16> block(kSamplesPerFrame * 2);
    for (int f = 1; f <= kFrames; f++) {
      snes_runFrame(m.get());
      snes_setSamples(m.get(), block.data(), kSamplesPerFrame);
      result->sound.insert(result->sound.end(), block.begin(), block.end());
      result->frame_count.push_back(wram_word(m.get(), kFrameCount));
      result->irq_count.push_back(wram_word(m.get(), kIrqCount));
      result->main_frames.push_back(wram_word(m.get(), kMainFrames));
      if (f == 200) result->pic_a = picture(m.get());
      if (f == 201) result->pic_b = picture(m.get());
    }
    result->ppu_mode = m->ppu->mode;
  }
  static void TearDownTestSuite() {
    delete result;
    result = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(result) << "cannot load " << VH_DEMO_ROM; }
};
DemoRun::Result* DemoRun::result = nullptr;

TEST_F(DemoRun, CountsFramesAndTimerInterrupts) {
  const Result& r = *result;
  // After start-up the NMI counts every frame, the main loop keeps pace, and the V-timer
  // interrupt fires once per frame.
  for (int f = 100; f < kFrames; f++) {
    EXPECT_EQ(r.frame_count[f] - r.frame_count[f - 1], 1) << "frame " << f;
    EXPECT_EQ(r.irq_count[f] - r.irq_count[f - 1], 1) << "frame " << f;
    EXPECT_EQ(r.main_frames[f] - r.main_frames[f - 1], 1) << "frame " << f;
  }
  EXPECT_GT(r.frame_count.back(), kFrames - 30) << "start-up took too many frames";
  EXPECT_EQ(r.ppu_mode, 1);
}

TEST_F(DemoRun, PictureShowsTextGradientAndParallax) {
  const Result& r = *result;
  // HDMA rewrites the backdrop colour band by band: top and bottom differ, bottom redder.
  const u32 top = dominant_colour(r.pic_a, 4), bottom = dominant_colour(r.pic_a, 220);
  EXPECT_NE(top, bottom);
  EXPECT_GT((bottom >> 16) & 0xFF, (top >> 16) & 0xFF);

  // The title row (text row 1) holds white glyph pixels.
  int white = 0;
  for (int y = 8; y < 16; y++)
    for (int x = 0; x < kGameFrameWidth; x++)
      if ((r.pic_a[y * kGameFrameWidth + x] & 0xF0F0F0) == 0xF0F0F0) white++;
  EXPECT_GT(white, 60);

  // The starfield scrolls left one dot a frame; below line 160, where the V-timer
  // interrupt rewrites its scroll, two dots (rows free of text and sprites).
  EXPECT_EQ(best_shift(r.pic_a, r.pic_b, 74, 94), -1);
  EXPECT_EQ(best_shift(r.pic_a, r.pic_b, 168, 198), -2);
}

// A test plays the demo cartridge for 300 frames and checks that its sound output is not
// silent, not clipped flat, and changes over time.
TEST_F(DemoRun, SoundIsAudibleUnclippedAndChanging) {
  const std::vector<i16>& s = result->sound;
  const size_t frame_values = kSamplesPerFrame * 2;
  // The driver is running by frame 30; look at the rest in windows of 15 frames (1/4 s).
  const size_t start = 30 * frame_values, window = 15 * frame_values;
  std::vector<double> rms, crossings;
  size_t clipped = 0, total = 0;
  for (size_t w = start; w + window <= s.size(); w += window) {
    double energy = 0;
    int zc = 0;
    for (size_t i = w; i < w + window; i += 2) {
      energy += double(s[i]) * s[i] + double(s[i + 1]) * s[i + 1];
      if (i >= w + 2 && (s[i] < 0) != (s[i - 2] < 0)) zc++;
      clipped += (s[i] <= -32767 || s[i] >= 32767) + (s[i + 1] <= -32767 || s[i + 1] >= 32767);
      total += 2;
    }
    rms.push_back(std::sqrt(energy / double(window)));
    crossings.push_back(zc);
  }
  ASSERT_GE(rms.size(), 10u);
  for (size_t i = 0; i < rms.size(); i++) EXPECT_GT(rms[i], 500.0) << "window " << i << " silent";
  EXPECT_LT(double(clipped) / double(total), 0.001) << "output clipped";

  // Not a flat or stuck signal: many distinct sample values.
  std::vector<i16> left;
  for (size_t i = start; i < s.size(); i += 2) left.push_back(s[i]);
  std::sort(left.begin(), left.end());
  EXPECT_GT(std::unique(left.begin(), left.end()) - left.begin(), 2000);

  // The tune moves: the pitch (zero crossings) and loudness vary between windows.
  auto [zmin, zmax] = std::minmax_element(crossings.begin(), crossings.end());
  EXPECT_GT(*zmax, *zmin * 1.2) << "pitch never changes";
  auto [rmin, rmax] = std::minmax_element(rms.begin(), rms.end());
  EXPECT_GT(*rmax, *rmin * 1.1) << "loudness never changes";

  // The voices are panned apart, so the two channels differ.
  size_t differ = 0;
  for (size_t i = start; i < s.size(); i += 2) differ += s[i] != s[i + 1];
  EXPECT_GT(differ, (s.size() - start) / 4);
}

TEST(DemoPad, DirectionsMoveTheFormation) {
  Machine m = boot_demo();
  ASSERT_TRUE(m) << "cannot load " << VH_DEMO_ROM;
  run_frames(m.get(), 40);
  struct Case {
    const char* name;
    std::initializer_list<int> buttons;
    int dx, dy;  // dots per frame
  } cases[] = {
      {"right", {kRight}, 2, 0},        {"left", {kLeft}, -2, 0},
      {"down", {kDown}, 0, 2},          {"up", {kUp}, 0, -2},
      {"B + right", {kB, kRight}, 4, 0}, {"none", {}, 0, 0},
  };
  for (const Case& c : cases) {
    hold(m.get(), c.buttons);
    run_frames(m.get(), 2);  // the held state reaches the main loop
    const int x0 = wram_word(m.get(), kPlayerX), y0 = wram_word(m.get(), kPlayerY);
    run_frames(m.get(), 10);
    EXPECT_EQ(wram_word(m.get(), kPlayerX) - x0, 10 * c.dx) << c.name;
    EXPECT_EQ(wram_word(m.get(), kPlayerY) - y0, 10 * c.dy) << c.name;
  }
  // The formation stays on screen however long a direction is held.
  hold(m.get(), {kB, kLeft, kUp});
  run_frames(m.get(), 50);
  EXPECT_EQ(wram_word(m.get(), kPlayerX), 0);
  EXPECT_EQ(wram_word(m.get(), kPlayerY), 16);
}

TEST(DemoPad, AutoJoypadWordAndModeSwitch) {
  Machine m = boot_demo();
  ASSERT_TRUE(m) << "cannot load " << VH_DEMO_ROM;
  run_frames(m.get(), 40);
  // B is the first bit the auto-joypad read shifts in: bit 15 of the register word.
  hold(m.get(), {kB});
  run_frames(m.get(), 2);
  EXPECT_EQ(wram_word(m.get(), kPadNow), 0x8000);

  // Each press of A (not each frame it is held) switches between mode 1 and mode 7.
  for (int expected_mode : {7, 1}) {
    hold(m.get(), {kA});
    run_frames(m.get(), 6);
    hold(m.get(), {});
    run_frames(m.get(), 3);
    EXPECT_EQ(m->wram[kVideoMode], expected_mode == 7 ? 1 : 0);
    EXPECT_EQ(m->ppu->mode, expected_mode);
  }
}

// The six-digit packed BCD score as a number, or -1 when a nibble is not a decimal digit.
int bcd_score(const Snes* m) {
  int value = 0;
  for (int i = 2; i >= 0; i--) {
    const int byte = m->wram[kScore + i];
    if ((byte >> 4) > 9 || (byte & 15) > 9) return -1;
    value = value * 100 + (byte >> 4) * 10 + (byte & 15);
  }
  return value;
}

void press(Snes* m, int button) {
  hold(m, {button});
  run_frames(m, 3);
  hold(m, {});
  run_frames(m, 3);
}

// What the desktop shell's mouse layer makes of the current screen (on a copy of work RAM,
// since it writes cursor variables).
int mouse_mode(const Snes* m) {
  std::vector<u8> wram(m->wram, m->wram + sizeof m->wram);
  VhInput in;
  vh_input_init(&in, kVhInputViewWidth, kVhInputViewHeight);
  vh_input_on_mouse_move(&in, 150, 100, kVhInputViewWidth, kVhInputViewHeight, 1000);
  vh_input_step_frame(&in, wram.data(), m->ppu->oam, 0, 1000);
  return in.mode;
}

// Select steps through the game screens the demo imitates; the shell's scene detection and
// mouse layer recognise each one, frame after frame.
TEST(DemoScenes, SelectCyclesScreensTheShellRecognises) {
  Machine m = boot_demo();
  ASSERT_TRUE(m) << "cannot load " << VH_DEMO_ROM;
  run_frames(m.get(), 40);
  struct Case {
    const char* name;
    int scene, mouse;
  } cases[] = {
      {"stage map", kVhSceneStageMap, kVhInputModeTactical},
      {"battle", kVhSceneBattle, kVhInputModeNone},
      {"world map", kVhSceneWorldMap, kVhInputModeWorldMap},
      {"tarot reading", kVhSceneTarot, kVhInputModeNone},
      {"formation menu", kVhSceneFormation, kVhInputModeFormation},
      {"stage map again", kVhSceneStageMap, kVhInputModeTactical},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (i > 0) press(m.get(), kSelect);
    EXPECT_EQ(m->wram[kDemoScene], i % 5);
    int misdetected = 0;
    for (int f = 0; f < 30; f++) {
      snes_runFrame(m.get());
      misdetected += vh_widescreen_detect_scene(m->wram, m->ppu->oam) != c.scene;
    }
    EXPECT_EQ(misdetected, 0) << "frames classified as another scene";
    EXPECT_EQ(mouse_mode(m.get()), c.mouse);

    VhWidescreen ws;
    vh_widescreen_init(&ws);
    vh_widescreen_extract_telemetry(&ws, m->wram, nullptr);
    if (c.scene == kVhSceneBattle) {
      // A blow of 3 against 2 every six frames, each worth 25 points (decimal arithmetic),
      // plus a point for each game hour that passed meanwhile.
      EXPECT_GE(ws.player_damage, 12);
      EXPECT_EQ(ws.player_damage % 3, 0);
      EXPECT_EQ(ws.enemy_damage * 3, ws.player_damage * 2);
      const int damage = ws.player_damage, before = bcd_score(m.get());
      ASSERT_GE(before, 0) << "score is not packed BCD";
      run_frames(m.get(), 60);
      vh_widescreen_extract_telemetry(&ws, m->wram, nullptr);
      const int after = bcd_score(m.get());
      ASSERT_GE(after, 0) << "score is not packed BCD";
      EXPECT_EQ(ws.player_damage, damage + 3 * 10);
      EXPECT_GE(after - before, 25 * 10);
      EXPECT_LE(after - before, 25 * 10 + 1);
    } else {
      EXPECT_EQ(ws.player_damage, 0);
      EXPECT_EQ(ws.enemy_damage, 0);
    }
  }
}

// An unattended run of the campaign as the shell's telemetry sees it.
TEST(DemoCampaign, TelemetryFollowsTheClockMoneyRaiderStonesAndHand) {
  Machine m = boot_demo();
  ASSERT_TRUE(m) << "cannot load " << VH_DEMO_ROM;
  constexpr int kFrames = 620;
  std::vector<VhWidescreen> t(kFrames);
  for (int f = 0; f < kFrames; f++) {
    snes_runFrame(m.get());
    vh_widescreen_init(&t[f]);
    vh_widescreen_extract_telemetry(&t[f], m->wram, nullptr);
  }
  const VhWidescreen& start = t[20];
  EXPECT_EQ(start.funds, 12000u);
  EXPECT_EQ(start.hour, 11);
  EXPECT_EQ(start.noon_income, 4150 - 450 * 6) << "six squads, six liberated towns";
  EXPECT_EQ(start.hidden_poi, 2);
  EXPECT_FALSE(start.threat);
  ASSERT_EQ(start.hand_count, 6);
  EXPECT_EQ(std::vector<u8>(start.hand, start.hand + 6), (std::vector<u8>{7, 3, 12, 0, 19, 21}));

  int noon = -1, threat_from = -1, fallen = -1, freed = -1, stone = -1, turn = -1;
  for (int f = 21; f < kFrames; f++) {
    const VhWidescreen &a = t[f - 1], &b = t[f];
    // The clock gains a minute every other frame.
    const int minutes = (b.hour * 60 + b.minute - a.hour * 60 - a.minute + 1440) % 1440;
    ASSERT_LE(minutes, 1) << "frame " << f;
    if (a.hour == 11 && b.hour == 12) {
      noon = f;
      EXPECT_EQ(b.funds, a.funds + 4150) << "income of the liberated towns";
    } else {
      EXPECT_EQ(b.funds, a.funds) << "frame " << f;
    }
    if (b.threat && !a.threat && threat_from < 0) threat_from = f;
    if (b.threat && a.threat) {
      EXPECT_EQ(b.threat_unit, 10);
      EXPECT_EQ(b.threat_location, 2);
      EXPECT_LE(b.threat_eta, a.threat_eta) << "the raider closes in";
    }
    if (a.noon_income == 1450 && b.noon_income == 750) fallen = f;
    if (a.noon_income == 750 && b.noon_income == 1450) freed = f;
    if (a.zodiac_count == 0 && b.zodiac_count == 1) stone = f;
    if (turn < 0 && b.hand[0] != a.hand[0]) turn = f;
  }
  EXPECT_GT(noon, 0) << "the clock never reached noon";
  EXPECT_GT(threat_from, 0) << "no raider came near a liberated town";
  ASSERT_GT(fallen, threat_from) << "the raided town never fell";
  EXPECT_FALSE(t[fallen].threat) << "a fallen town is no longer threatened";
  EXPECT_GT(freed, fallen) << "the town was never liberated again";
  // The raider marches a dot a frame: from 180 to 80 dots away before the town falls.
  EXPECT_EQ(fallen - threat_from, 100);
  ASSERT_GT(stone, 0) << "no zodiac stone found";
  EXPECT_EQ(t[stone].zodiac_mask, 1);
  EXPECT_EQ(t[stone].lord_level, t[stone - 1].lord_level + 1);
  ASSERT_GT(turn, 0) << "the tarot hand never turned";
  EXPECT_EQ(std::vector<u8>(t[turn].hand, t[turn].hand + 6),
            (std::vector<u8>{9, 7, 3, 12, 0, 19}));
  auto [lo, hi] = std::minmax_element(t.begin() + 20, t.end(), [](auto& a, auto& b) {
    return a.reputation < b.reputation;
  });
  EXPECT_GE(lo->reputation, 40);
  EXPECT_GT(hi->reputation, lo->reputation) << "reputation never moves";
  for (const VhWidescreen& w : t) EXPECT_LE(w.reputation, 100);
}

// The routine library: every catalogued entry is reached, the way and with the register
// widths its source lists, and no other call lands in the library's address ranges. The
// call profile of vh-probe reports each call target with its widths at the call; it runs
// without native routines, since calls made from native code never reach the CPU.
TEST(DemoRoutines, EntriesAreCalledAsCatalogued) {
  struct Entry {
    u32 addr;
    const char* call;
    const char* widths;  // status bits at entry: $20 8-bit accumulator, $10 8-bit index
  } entries[] = {
      {0x00E000, "JSR", "00"}, {0x00E080, "JSR", "00"}, {0x00E180, "JSR", "00"},
      {0x028000, "JSL", "20"}, {0x028100, "JSL", "00"}, {0x028200, "JSL", "20"},
      {0x028300, "JSL", "20"}, {0x028400, "JSR", "00"}, {0x028480, "JSR", "00"},
      {0x028500, "JSR", "00"}, {0x028580, "JSR", "00"}, {0x028600, "JSR", "00"},
      {0x028680, "JSR", "00"}, {0x028700, "JSR", "00"}, {0x028780, "JSR", "00"},
      {0x028800, "JSR", "00"},
  };
  const std::string tool = std::string(VH_BINARY_DIR) + "/tools/vh-probe";
  // 150 frames take the game clock past noon, when the income routines run.
  const std::string cmd = tool + " " + VH_DEMO_ROM + " --frames=150 --profile=200 --no-native 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::map<u32, std::string> calls;  // target -> rest of its profile line
  char line[256];
  while (fgets(line, sizeof line, p)) {
    unsigned addr, count;
    char widths[8], kind[8];
    if (sscanf(line, "PROF %6x %u %7s %7s", &addr, &count, widths, kind) == 4)
      calls[addr] = std::string(widths) + " " + kind + (strstr(line, "MULTI-MX") ? " MULTI-MX" : "");
  }
  ASSERT_EQ(pclose(p), 0) << cmd;
  ASSERT_FALSE(calls.empty()) << "no profile from " << cmd;
  for (const Entry& e : entries) {
    auto it = calls.find(e.addr);
    ASSERT_NE(it, calls.end()) << std::hex << "entry " << e.addr << " never called";
    EXPECT_EQ(it->second, std::string(e.widths) + " " + e.call) << std::hex << "entry " << e.addr;
  }
  for (const auto& call : calls) {
    const u32 addr = call.first;
    const bool in_library = (addr >= 0x00E000 && addr < 0x00FFC0) || (addr >> 16) == 0x02;
    if (!in_library) continue;
    const bool listed = std::any_of(std::begin(entries), std::end(entries),
                                    [&](const Entry& e) { return e.addr == addr; });
    EXPECT_TRUE(listed) << std::hex << "call target " << addr << " is not catalogued";
  }
}

}  // namespace
