// The catalogue of routines to translate: one entry a line,
//   $BB:OOOO [jsl] [m8|m16] [x8|x16]   an entry by address
//   BB:label [jsl] ...                 an entry by a label of the linker's label file
//   same $BB:OOOO $BB:OOOO             the first translates identically to the second
// Widths given pin the entry state; without them every entry state is translated.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "snes/types.h"

struct CatEntry {
  u32 addr = 0;
  bool isLong = false;
  int states = 0xF;  // bit per width state (bit 1 of the state: M8, bit 0: X8)
  int line = 0;
};

struct Catalogue {
  std::vector<CatEntry> entries;
  std::vector<std::pair<u32, u32>> same;
  std::vector<u8> banks;  // every bank named by an entry, ascending
};

// ld65 "-Ln" label files: "al 0084E5 .print_string".
std::map<std::string, u32> labels_parse(const std::string& text);
// Parses the catalogue text; false with a message naming the line on an error.
bool catalogue_parse(const std::string& text, const std::map<std::string, u32>& labels, Catalogue* out,
                     std::string* error);
