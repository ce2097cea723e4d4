// vh-probe end to end on the demo cartridge.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "generated/vh_recomp_all.h"
#include "runtime_harness.h"
#include "support/test_files.h"
#include "tools/translator/catalogue.h"

namespace {

const std::string kTool = std::string(VH_BINARY_DIR) + "/tools/vh-probe";

struct ProbeRun {
  int status;
  std::string err;
  std::string out;  // the "[VERIFY]" lines of standard output
};

// Runs the tool with standard error captured; standard output (the loader's lines) is
// kept only when asked for, without the loader's lines.
ProbeRun probe(const std::string& args, bool keepOut = false) {
  ScratchDir dir;
  std::string cmd = kTool + " " + args + " 2>" + dir.file("err") + " >" + dir.file("out");
  ProbeRun r{-1, "", ""};
  int raw = system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = read_text(dir.file("err"));
  if (keepOut) {
    std::istringstream lines(read_text(dir.file("out")));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("[VERIFY]", 0) == 0) r.out += line + "\n";
  }
  return r;
}

TEST(Probe, ProfilesAndValidatesWithKindsFromTheCatalogue) {
  int count = 0;
  const GenInfo* routines = vh_recomp_catalogue(&count);
  const GenInfo* jsr = nullptr;
  const GenInfo* jsl = nullptr;
  for (int i = 0; i < count; i++) (routines[i].isLong ? jsl : jsr) = &routines[i];
  ASSERT_TRUE(jsr && jsl) << "the demo catalogue has routines of both kinds";
  char list[32];
  snprintf(list, sizeof list, "%06X,%06X", jsr->addr, jsl->addr);
  ProbeRun r = probe(std::string(VH_DEMO_ROM) + " --frames=30 --profile=3 --validate=" + list);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("=== timed-recomp call profile: "), std::string::npos) << r.err;
  size_t prof = 0;
  for (size_t at = r.err.find("\nPROF "); at != std::string::npos; at = r.err.find("\nPROF ", at + 1))
    prof++;
  EXPECT_EQ(prof, 3u) << "the demo calls more than three targets; --profile=3 prints three";
  EXPECT_NE(r.err.find("vh-probe: validated 2 routines: "), std::string::npos) << r.err;
}

// Every routine translated into this build, validated against the ROM over 600 frames of
// the demo: no memory, register or width difference, the routines entered by JSL are
// compared like the others, and the routines the demo runs every frame many times.
TEST(Probe, TranslatedCatalogueValidatesAgainstTheRom) {
  int count = 0;
  const GenInfo* routines = vh_recomp_catalogue(&count);
  ASSERT_GT(count, 0);
  ProbeRun r = probe(std::string(VH_DEMO_ROM) + " --frames=600 --validate");
  ASSERT_EQ(r.status, 0) << r.err;
  int reported = 0;
  int compared_often = 0;
  std::istringstream lines(r.err);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned addr, calls, mem, reg, mx, skipped;
    if (sscanf(line.c_str(), "VALIDATE %6x calls=%u mem_fail=%u reg_fail=%u mx_fail=%u skipped=%u", &addr,
               &calls, &mem, &reg, &mx, &skipped) != 6)
      continue;
    reported++;
    EXPECT_EQ(mem + reg + mx, 0u) << line;
    for (int i = 0; i < count; i++) {
      if (routines[i].addr == addr && routines[i].isLong) {
        EXPECT_GT(calls, 0u) << "JSL entry never compared: " << line;
      }
    }
    if (calls >= 100) compared_often++;
  }
  EXPECT_EQ(reported, count) << r.err;
  EXPECT_GE(compared_often, count / 2) << r.err;
  EXPECT_NE(r.err.find(" 0 with differences"), std::string::npos) << r.err;
}

// The profiled catalogue of the demo names the hand-written catalogue's routines with the
// same kinds and widths (all but main_loop, which is never called).
TEST(Probe, CatalogueOutMatchesTheHandWrittenOne) {
  ScratchDir dir;
  const std::string out = dir.file("reached.txt");
  ProbeRun r = probe(std::string(VH_DEMO_ROM) + " --frames=300 --pad=0100@30 --pad=0@60 --pad=0080@100 --pad=0@102" +
                     " --catalogue-out=" + out);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string err;
  auto labels = labels_parse(read_text(std::string(VH_BINARY_DIR) + "/demo/varnhold_demo.labels"));
  Catalogue hand, reached;
  ASSERT_TRUE(catalogue_parse(read_text(std::string(VH_SOURCE_DIR) + "/demo/catalogue.txt"), labels, &hand, &err)) << err;
  ASSERT_TRUE(catalogue_parse(read_text(out), {}, &reached, &err)) << err << "\n" << read_text(out);
  const u32 mainLoop = labels.at("main_loop") & 0xFFFF;
  int found = 0;
  for (const CatEntry& h : hand.entries) {
    if (h.addr == mainLoop) continue;
    SCOPED_TRACE(h.line);
    auto it = std::find_if(reached.entries.begin(), reached.entries.end(), [&](const CatEntry& e) { return e.addr == h.addr; });
    ASSERT_NE(it, reached.entries.end()) << std::hex << h.addr << "\n" << read_text(out);
    EXPECT_EQ(it->isLong, h.isLong);
    if (h.states != 0xF) {
      EXPECT_EQ(it->states, h.states);
    }
    found++;
  }
  EXPECT_EQ(found, int(hand.entries.size()) - 1);
}

// What a catalogue leaves out and how it pins widths, on a hand-made cartridge: a routine
// entered with both accumulator widths keeps only its index width, one reached by JSR and
// by JSL and one in work RAM are listed as left out with the reason.
TEST(Probe, CatalogueOutPinsSeenWidthsAndNamesWhatItLeavesOut) {
  rt::TestRom rom;
  rom.put(rt::kMain, {0xE2, 0x20,                    // SEP #$20
                      0x20, 0x00, 0x82,              // JSR $8200 (m8)
                      0x22, 0x00, 0x83, 0x00,        // JSL $00:8300
                      0x4B, 0x20, 0x00, 0x84,        // PHK; JSR $8400 (returns with RTL)
                      0x22, 0x00, 0x84, 0x00,        // JSL $00:8400
                      0xA9, 0x6B, 0x8F, 0x00, 0x10, 0x7E,  // LDA #$6B; STA $7E:1000
                      0x22, 0x00, 0x10, 0x7E,        // JSL $7E:1000
                      0xC2, 0x20,                    // REP #$20
                      0x20, 0x00, 0x82,              // JSR $8200 (m16)
                      0x80, 0xFE});                  // BRA *
  rom.put(0x8200, {0x60}).put(0x8300, {0x6B}).put(0x8400, {0x6B});
  ScratchDir dir;
  write_bytes(dir.file("cart.sfc"), rom.image());
  ProbeRun r = probe(dir.file("cart.sfc") + " --frames=3 --catalogue-out=" + dir.file("cat.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_text(dir.file("cat.txt"));
  std::string entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("$", 0) == 0 || line.rfind("# left out", 0) == 0) {
      line = line.substr(0, line.find(" #", 1));
      entries += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
  EXPECT_EQ(entries,
            "$00:8200 x16\n"
            "$00:8300 jsl m8 x16\n"
            "# left out $00:8400 (1 JSR, 1 JSL): reached by both JSR and JSL\n"
            "# left out $7E:1000 (0 JSR, 1 JSL): not in cartridge ROM\n")
      << text;
  Catalogue parsed;
  std::string err;
  ASSERT_TRUE(catalogue_parse(text, {}, &parsed, &err)) << err;
  EXPECT_EQ(parsed.entries.size(), 2u);
}

TEST(Probe, LockstepRunsCleanOnTheDemoAgainstTheConsoleAndTheTwin) {
  for (const char* mode : {"--lockstep", "--lockstep=interpreted"}) {
    SCOPED_TRACE(mode);
    ProbeRun r = probe(std::string(VH_DEMO_ROM) + " --frames=120 --pad=0100@10 --pad=0@40 " + mode, true);
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned frames = 0, calls = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "[VERIFY] %u frames, %u native calls: no difference\n", &frames, &calls), 2)
        << r.out;
    EXPECT_EQ(frames, 120u);
    EXPECT_GT(calls, 120u);
  }
}

// The picture written by one run is matched in full by the same run and only in part by
// an earlier frame of the demo.
TEST(Probe, PictureIsWrittenAndComparedWithAReference) {
  ScratchDir dir;
  const std::string png = dir.file("shot.png");
  const std::string demo = VH_DEMO_ROM;
  ProbeRun w = probe(demo + " --frames=200 --png=" + png);
  ASSERT_EQ(w.status, 0) << w.err;
  ProbeRun same = probe(demo + " --frames=200 --lockstep --reference=" + png);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.err.find("vh-probe: picture matches 57344 of 57344 pixels"), std::string::npos) << same.err;
  ProbeRun early = probe(demo + " --frames=2 --reference=" + png);
  unsigned matching = 0;
  ASSERT_EQ(sscanf(early.err.c_str() + early.err.find("picture matches"), "picture matches %u", &matching), 1) << early.err;
  EXPECT_LT(matching, 57344u);
  EXPECT_EQ(probe(demo + " --frames=2 --reference=" + dir.file("none.png")).status, 1);
}

TEST(Probe, RejectsBadArgumentsWithOneLine) {
  const std::string rom = VH_DEMO_ROM;
  const std::string cases[] = {"", "--frames=5", "missing.sfc --frames=5", "x --frames=-1",
                               "x --frames=5 --validate=1000000", "x --frames=5 --validate=12:jsl",
                               "x --frames=5 --profile=0", "x --frames=5 --bogus", "x --frames=5 --pad=1@",
                               "x --frames=5 --pad=10000@2", "x --frames=5 --validate=008000 --no-native",
                               "x --frames=5 --lockstep --catalogue-out=y", "x --frames=5 --lockstep=all", "x --frames=5 --lockstep=frames",
                               rom + " --frames=5 --validate=01ABCD"};
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    ProbeRun r = probe(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vh-probe: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
