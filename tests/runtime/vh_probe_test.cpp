// vh-probe end to end on the demo cartridge.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "generated/vh_recomp_all.h"

namespace {

const std::string kTool = std::string(VH_BINARY_DIR) + "/tools/vh-probe";

struct ProbeRun {
  int status;
  std::string err;
};

// Runs the tool with standard error captured (standard output, the loader's lines, dropped).
ProbeRun probe(const std::string& args) {
  std::string cmd = kTool + " " + args + " 2>&1 >/dev/null";
  ProbeRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.err.append(buf, n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

TEST(Probe, ProfilesAndReportsValidationOnDemoCartridge) {
  ProbeRun r = probe(std::string(VH_DEMO_ROM) + " --frames=30 --profile=3 --validate=008000,01ABCD:jsl");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("=== timed-recomp call profile: "), std::string::npos) << r.err;
  size_t prof = 0;
  for (size_t at = r.err.find("\nPROF "); at != std::string::npos; at = r.err.find("\nPROF ", at + 1))
    prof++;
  EXPECT_EQ(prof, 3u) << "the demo calls more than three targets; --profile=3 prints three";
  EXPECT_NE(r.err.find("VALIDATE 008000 calls=0 mem_fail=0 reg_fail=0 mx_fail=0 skipped=0\n"
                       "VALIDATE 01ABCD calls=0"),
            std::string::npos)
      << r.err;
}

// Every routine translated into this build, validated against the ROM over 600 frames of
// the demo: no memory, register or width difference, and the routines the demo runs every
// frame are compared many times.
TEST(Probe, TranslatedCatalogueValidatesAgainstTheRom) {
  int count = 0;
  const GenInfo* routines = vh_recomp_catalogue(&count);
  ASSERT_GT(count, 0);
  std::string list;
  for (int i = 0; i < count; i++) {
    char item[16];
    snprintf(item, sizeof item, "%s%06X%s", i ? "," : "", routines[i].addr, routines[i].isLong ? ":jsl" : "");
    list += item;
  }
  ProbeRun r = probe(std::string(VH_DEMO_ROM) + " --frames=600 --validate=" + list);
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
    if (calls >= 100) compared_often++;
  }
  EXPECT_EQ(reported, count) << r.err;
  EXPECT_GE(compared_often, count / 2) << r.err;
}

TEST(Probe, RejectsBadArgumentsWithOneLine) {
  const char* cases[] = {"", "--frames=5", "missing.sfc --frames=5", "x --frames=-1",
                         "x --frames=5 --validate=1000000", "x --frames=5 --validate=12:jsr",
                         "x --frames=5 --profile=0", "x --frames=5 --bogus",
                         "x --frames=5 --validate=008000 --no-native"};
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    ProbeRun r = probe(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vh-probe: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
