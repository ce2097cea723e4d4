// The command-line tools on hostile files: a FIFO or a link to /dev/zero named as an input
// is refused at once with one line (never waited on, never read without end), and the
// translator never writes its output through a link planted in the output folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBin = VH_BINARY_DIR;

TEST(ToolFiles, FifoAndEndlessDeviceAreRefusedAtOnce) {
  ScratchDir dir;
  const std::string fifo = dir.file("pipe.sfc"), zero = dir.file("zero.sfc");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  const std::string demo = VH_DEMO_ROM, catalogue = std::string(VH_SOURCE_DIR) + "/demo/catalogue.txt";
  const std::string png = "--png=" + dir.file("out.png");
  struct Case {
    fs::path tool;
    std::vector<std::string> args;
    const char* says = "not a regular file";
  } cases[] = {
      {kBin / "tools/vh-probe", {fifo, "--frames=1"}},
      {kBin / "tools/vh-probe", {zero, "--frames=1"}},
      {kBin / "tools/vh-probe", {demo, "--frames=1", "--reference=" + fifo}, "cannot read"},
      {kBin / "tools/vh-capture", {fifo, "--frames=1", png}},
      {kBin / "tools/vh-capture", {zero, "--frames=1", png}},
      {kBin / "tools/translator/vh-translate", {"--rom", fifo, "--catalogue", catalogue, "--out", dir.file("")}},
      {kBin / "tools/translator/vh-translate", {"--rom", zero, "--catalogue", catalogue, "--out", dir.file("")}},
      {kBin / "tools/translator/vh-translate", {"--rom", demo, "--catalogue", fifo, "--out", dir.file("")}},
  };
  for (const Case& c : cases) {
    std::string line = c.tool.filename().string();
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    // A tool waiting on the FIFO or reading /dev/zero would be killed by the alarm.
    const ProgramResult r = run_program_in(c.tool, dir.path, c.args, 30);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

TEST(ToolFiles, TranslatorRefusesALinkInItsOutputFolder) {
  ScratchDir dir;
  const fs::path out = dir.path / "out";
  fs::create_directories(out);
  write_text(dir.path / "notes.txt", "mine\n");
  fs::create_symlink(dir.path / "notes.txt", out / "vh_gen_support.h");
  const std::string labels = (kBin / "demo/varnhold_demo.labels").string();
  const ProgramResult r =
      run_program_in(kBin / "tools/translator/vh-translate", dir.path,
                     {"--rom", VH_DEMO_ROM, "--catalogue", std::string(VH_SOURCE_DIR) + "/demo/catalogue.txt",
                      "--labels", labels, "--out", out.string()},
                     60);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a link is in its place"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(dir.path / "notes.txt"), "mine\n");
  EXPECT_TRUE(fs::is_symlink(out / "vh_gen_support.h"));
}

}  // namespace
