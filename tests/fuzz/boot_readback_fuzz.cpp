// The boot loader's read-back of the pipeline's output, on whatever the pipeline
// may leave at the output path: a file of any length and bytes, an empty one, a
// link, a FIFO, a folder, or nothing. It must never block, never follow a link,
// and hand back exactly the bytes of a regular file that fits.
//
// Input: byte 0 picks what lies at the path (% 6) and byte 1 the capacity
// relative to the file's length (length - 1, length, length + 1, 2 MiB); the
// rest is the file's contents.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// The read-back is a static helper of the boot loader: it is compiled in here.
#include "port/boot_loader.cpp"
#include "tests/fuzz/fuzz_support.h"

namespace {

enum Kind { kFile, kLink, kFifo, kFolder, kMissing, kEmpty };

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Kind kind = static_cast<Kind>(data[0] % 6);
  const u8* contents = data + 2;
  const size_t length = kind == kEmpty ? 0 : size - 2;
  size_t capacity = 2 * 1024 * 1024;
  switch (data[1] % 4) {
    case 0: capacity = length > 0 ? length - 1 : 0; break;
    case 1: capacity = length; break;
    case 2: capacity = length + 1; break;
    default: break;
  }
  const std::string dir = fuzz_scratch_dir();
  const std::string out = dir + "/vh_boot_out.sfc";
  const std::string target = dir + "/elsewhere.sfc";
  std::filesystem::remove_all(out);
  switch (kind) {
    case kFile:
    case kEmpty: fuzz_check(fuzz_write_file(out, contents, length), "cannot lay out the file"); break;
    case kLink:
      fuzz_check(fuzz_write_file(target, contents, length), "cannot lay out the link's target");
      fuzz_check(symlink(target.c_str(), out.c_str()) == 0, "cannot lay out the link");
      break;
    case kFifo: fuzz_check(mkfifo(out.c_str(), 0600) == 0, "cannot lay out the FIFO"); break;
    case kFolder: fuzz_check(mkdir(out.c_str(), 0700) == 0, "cannot lay out the folder"); break;
    case kMissing: break;
  }
  std::vector<u8> image;
  long got = 0;
  const int result = read_output(out, capacity, &image, &got);
  switch (kind) {
    case kMissing: fuzz_check(result == -1, "a missing output is not reported as missing"); break;
    case kLink: fuzz_check(result != 0, "a link was followed"); break;
    case kFifo:
    case kFolder: fuzz_check(result != 0, "something other than a regular file was read"); break;
    case kEmpty: fuzz_check(result != 0, "an empty output was taken"); break;
    case kFile:
      if (length > capacity) {
        fuzz_check(result == 1, "an output over the capacity was not refused as too large");
      } else if (length > 0) {
        fuzz_check(result == 0, "a regular file that fits was not read");
        fuzz_check(image.size() == length && std::memcmp(image.data(), contents, length) == 0,
              "the bytes read back differ from the file");
      }
      break;
  }
  return 0;
}
