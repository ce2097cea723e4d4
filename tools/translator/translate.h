// Translating a whole catalogue into the generated source files.
#pragma once
#include <string>
#include <vector>

#include "tools/translator/analysis.h"
#include "tools/translator/catalogue.h"

struct GeneratedFile {
  std::string name;
  std::string text;
};

struct TranslateResult {
  std::vector<TrRoutine> routines;  // in catalogue (ascending address) order
  std::vector<GeneratedFile> files;
  std::vector<std::string> notes;  // one line per entry or entry state left to the interpreter
};

TranslateResult translate_catalogue(const Catalogue& cat, const RomReader& rom, const std::string& ns);
