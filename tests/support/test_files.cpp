/*
 * Ties a test's scratch folder to an object's lifetime and moves whole files in binary mode, so
 * bytes pass unchanged on Windows too. Save-file edits work in memory: read_bytes, put32, reseal,
 * then write_bytes.
 */
#include "support/test_files.h"

#include "port/save_slots.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

ScratchDir::ScratchDir() {
#ifdef _WIN32
  // No mkdtemp: a random name in the user's temporary folder, which create_directory
  // refuses to reuse.
  std::random_device random;
  // An existing folder makes create_directory return false, so another name is tried; after 100
  // failures path stays empty.
  for (int attempt = 0; attempt < 100 && path.empty(); attempt++) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("vh_test." + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) path = candidate;
  }
#else
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/vh_test.XXXXXX";
  const char* made = mkdtemp(tmpl);
  path = made ? made : "";
#endif
}

ScratchDir::~ScratchDir() {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<u8> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void write_bytes(const std::filesystem::path& path, const std::vector<u8>& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void put32(std::vector<u8>& file, size_t at, u32 v) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; i++) file[at + i] = static_cast<u8>(v >> (8 * i));
}

// Needs at least four bytes; the checksum covers all but the last four, so call it after the final
// edit.
void reseal(std::vector<u8>& file) { put32(file, file.size() - 4, vh_crc32(file.data(), file.size() - 4)); }
