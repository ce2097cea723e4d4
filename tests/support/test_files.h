// Files and folders for tests: a private scratch folder and whole-file reads and writes.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "snes/types.h"

// A private folder under /tmp for one test, removed with everything in it at the end.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const char* name) const { return (path / name).string(); }
};

// Whole-file reads; empty when the file cannot be read.
std::string read_text(const std::filesystem::path& path);
std::vector<u8> read_bytes(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
void write_bytes(const std::filesystem::path& path, const std::vector<u8>& data);

// Edits of a save file of ours (slot, recording: its CRC-32 in the last four bytes): `v`
// written little-endian at `at`, and the CRC made right again after an edit, so that the
// fault a test plants gets past the check.
void put32(std::vector<u8>& file, size_t at, u32 v);
void reseal(std::vector<u8>& file);
