#include "tools/tool_support.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
constexpr long kMaxRomBytes = 2 * 1024 * 1024;

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
}  // namespace

bool tool_parse_number(const std::string& text, int base, long max, long* out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    bool ok = base == 16 ? isxdigit(static_cast<unsigned char>(c)) != 0
                         : isdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return false;
  }
  long v = strtol(text.c_str(), nullptr, base);
  if (v > max) return false;
  *out = v;
  return true;
}

bool tool_read_rom(const std::string& path, std::vector<u8>& data, std::string& error) {
  std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "rb"));
  if (!f) {
    error = "cannot open ROM '" + path + "': " + strerror(errno);
    return false;
  }
  long size = -1;
  if (fseek(f.get(), 0, SEEK_END) == 0) size = ftell(f.get());
  if (size < 1 || size > kMaxRomBytes) {
    error = "ROM '" + path + "' must be 1 byte to 2 MiB, is " + std::to_string(size) + " bytes";
    return false;
  }
  rewind(f.get());
  data.resize(size_t(size));
  if (fread(data.data(), 1, data.size(), f.get()) != data.size()) {
    error = "cannot read ROM '" + path + "'";
    return false;
  }
  return true;
}
