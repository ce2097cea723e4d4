// vh-translate: translates the catalogued routines of a cartridge image into C++.
//   vh-translate --rom IMAGE --catalogue FILE --out DIR [--labels FILE] [--namespace NS]
//   vh-translate --instruction-table FILE   (the 65816 instruction table as text)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/translator/opcodes.h"
#include "tools/translator/rom_image.h"
#include "tools/translator/translate.h"

// Reads in binary mode, so image bytes arrive unaltered and the comparison in write_if_changed is
// exact. False means the file could not be opened, and *out then keeps its old value.
static bool slurp(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

// Leaves files whose text is unchanged untouched, so a rebuild recompiles nothing.
static bool write_if_changed(const std::string& path, const std::string& text) {
  std::string old;
  // A file that does not exist yet fails slurp and falls through to the write.
  if (slurp(path, &old) && old == text) return true;
  std::ofstream f(path, std::ios::binary);
  f << text;
  // A failed open also ends up here: the insertion then does nothing and the stream tests false.
  return bool(f);
}

int main(int argc, char** argv) {
  std::string rom, cat, out, labels, ns, table;
  // Options are name and value pairs; the i + 1 bound keeps argv[i + 1] a real argument. A
  // repeated option keeps its last value.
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
  // Table mode ends the run here, before the check for the three options that only translation
  // needs.
  if (!table.empty()) {
    if (write_if_changed(table, op_table_text())) return 0;
    fprintf(stderr, "vh-translate: cannot write %s\n", table.c_str());
    return 1;
  }
  if (rom.empty() || cat.empty() || out.empty()) {
    fprintf(stderr, "usage: vh-translate --rom IMAGE --catalogue FILE --out DIR [--labels FILE] [--namespace NS]\n");
    return 1;
  }
  std::string image, catText, labelText;
  if (!slurp(rom, &image)) {
    fprintf(stderr, "vh-translate: cannot read %s\n", rom.c_str());
    return 1;
  }
  if (!slurp(cat, &catText)) {
    fprintf(stderr, "vh-translate: cannot read %s\n", cat.c_str());
    return 1;
  }
  // Labels are optional: without the option labelText stays empty and labels_parse gets an empty
  // string.
  if (!labels.empty() && !slurp(labels, &labelText)) {
    fprintf(stderr, "vh-translate: cannot read %s\n", labels.c_str());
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
  // The reader is built from img's address, so img has to outlive this call.
  TranslateResult r = translate_catalogue(c, rom_image_reader(&img), ns);
  for (const GeneratedFile& f : r.files) {
    // The first failure ends the run, leaving files already written in place. The output directory
    // must exist, since ofstream creates none.
    if (!write_if_changed(out + "/" + f.name, f.text)) {
      fprintf(stderr, "vh-translate: cannot write %s/%s\n", out.c_str(), f.name.c_str());
      return 1;
    }
  }
  int translated = 0, native = 0, leaving = 0;
  for (const TrRoutine& t : r.routines) {
    translated += t.translated();
    if (!t.translated()) continue;
    // Only translated routines reach this count. With one translated routine of 5 nodes, 1 of them
    // leaving, and one untranslated, the summary gives 1 of 2 routines, 4 native and 1 leaving.
    for (const TrNode& n : t.nodes) (n.leave ? leaving : native)++;
  }
  // Notes and untranslated routines are only reported; the exit status is still 0.
  for (const std::string& n : r.notes) printf("vh-translate: %s\n", n.c_str());
  printf("vh-translate: %d of %d routines translated into %zu bank modules\n", translated, int(r.routines.size()),
         c.banks.size());
  printf("vh-translate: %d instructions native, %d where native code leaves for the CPU\n", native, leaving);
  return 0;
}
