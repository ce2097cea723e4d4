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

// Each routine's analysis is bounded by `budget`; so is the code of the whole catalogue.
TranslateResult translate_catalogue(const Catalogue& cat, const RomReader& rom, const std::string& ns,
                                    const AnalysisBudget& budget = {});
