// vh-translate: translates the catalogued routines of a cartridge image into C++.
//   vh-translate --rom IMAGE --catalogue FILE --out DIR [--labels FILE] [--namespace NS]
//   vh-translate --instruction-table FILE   (the 65816 instruction table as text)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <filesystem>
#include <system_error>

#include "port/atomic_file.h"

#include "tools/translator/opcodes.h"
#include "tools/translator/rom_image.h"
#include "tools/translator/translate.h"

// Inputs come through the program's bounded reader: a FIFO is refused rather than waited
// on, and a file larger than its cap (a link to /dev/zero) is refused before anything is
// read. The cap of an image is the largest cartridge the console maps; the catalogue and
// label lists are text far below theirs.
static constexpr size_t kMaxImageBytes = 8 * 1024 * 1024;
static constexpr size_t kMaxTextBytes = 16 * 1024 * 1024;

static bool slurp(const std::string& path, size_t cap, std::string* out, std::string* why) {
  std::vector<unsigned char> bytes;
  char reason[160] = "";
  if (vh_read_file(path.c_str(), cap, &bytes, reason, sizeof reason) != VhReadStatus::ok) {
    if (why) *why = reason;
    return false;
  }
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// Leaves files whose text is unchanged untouched, so a rebuild recompiles nothing. A name
// in the output folder that is a link (or anything but a regular file) is refused: the
// output is written only where it is named, through the atomic writer.
static bool write_if_changed(const std::string& path, const std::string& text, std::string* why) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    *why = std::filesystem::is_symlink(st) ? "a link is in its place" : "not a regular file";
    return false;
  }
  std::string old;
  if (slurp(path, kMaxTextBytes, &old, nullptr) && old == text) return true;
  char reason[160] = "";
  if (vh_atomic_write_file(path.c_str(), text.data(), text.size(), reason, sizeof reason) !=
      VhWriteStatus::written) {
    *why = reason;
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  std::string rom, cat, out, labels, ns, table;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--rom") rom = argv[i + 1];
    else if (k == "--instruction-table") table = argv[i + 1];
    else if (k == "--catalogue") cat = argv[i + 1];
    else if (k == "--out") out = argv[i + 1];
    else if (k == "--labels") labels = argv[i + 1];
    else if (k == "--namespace") ns = argv[i + 1];
    else {
      fprintf(stderr, "vh-translate: unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if (!table.empty()) {
    std::string why;
    if (write_if_changed(table, op_table_text(), &why)) return 0;
    fprintf(stderr, "vh-translate: cannot write %s: %s\n", table.c_str(), why.c_str());
    return 1;
  }
  if (rom.empty() || cat.empty() || out.empty()) {
    fprintf(stderr, "usage: vh-translate --rom IMAGE --catalogue FILE --out DIR [--labels FILE] [--namespace NS]\n");
    return 1;
  }
  std::string image, catText, labelText;
  std::string why;
  if (!slurp(rom, kMaxImageBytes, &image, &why)) {
    fprintf(stderr, "vh-translate: cannot read %s: %s\n", rom.c_str(), why.c_str());
    return 1;
  }
  if (!slurp(cat, kMaxTextBytes, &catText, &why)) {
    fprintf(stderr, "vh-translate: cannot read %s: %s\n", cat.c_str(), why.c_str());
    return 1;
  }
  if (!labels.empty() && !slurp(labels, kMaxTextBytes, &labelText, &why)) {
    fprintf(stderr, "vh-translate: cannot read %s: %s\n", labels.c_str(), why.c_str());
    return 1;
  }
  Catalogue c;
  std::string err;
  if (!catalogue_parse(catText, labels_parse(labelText), &c, &err)) {
    fprintf(stderr, "vh-translate: %s: %s\n", cat.c_str(), err.c_str());
    return 1;
  }
  RomImage img;
  if (!rom_image_load(&img, std::vector<u8>(image.begin(), image.end()))) {
    fprintf(stderr, "vh-translate: %s is not a cartridge image the console loads\n", rom.c_str());
    return 1;
  }
  TranslateResult r = translate_catalogue(c, rom_image_reader(&img), ns);
  for (const GeneratedFile& f : r.files) {
    if (!write_if_changed(out + "/" + f.name, f.text, &why)) {
      fprintf(stderr, "vh-translate: cannot write %s/%s: %s\n", out.c_str(), f.name.c_str(), why.c_str());
      return 1;
    }
  }
  int translated = 0, native = 0, leaving = 0;
  for (const TrRoutine& t : r.routines) {
    translated += t.translated();
    if (!t.translated()) continue;
    for (const TrNode& n : t.nodes) (n.leave ? leaving : native)++;
  }
  for (const std::string& n : r.notes) printf("vh-translate: %s\n", n.c_str());
  printf("vh-translate: %d of %d routines translated into %zu bank modules\n", translated, int(r.routines.size()),
         c.banks.size());
  printf("vh-translate: %d instructions native, %d where native code leaves for the CPU\n", native, leaving);
  return 0;
}
