/*
 * Turns the text of a catalogue into sorted entries, pairs of identical routines and a bank list.
 * The label map is built first, because label operands are looked up in it while the catalogue is
 * read. Parsing goes line by line and stops at the first error, leaving in the output what earlier
 * lines added, still unsorted and without banks.
 */
#include "tools/translator/catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

std::map<std::string, u32> labels_parse(const std::string& text) {
  std::map<std::string, u32> out;
  std::istringstream in(text);
  std::string kind, value, name;
  // Reads whitespace-separated triples and stops at the first incomplete one; a repeated name
  // keeps its last value.
  while (in >> kind >> value >> name) {
    if (!name.empty() && name[0] == '.') name = name.substr(1);
    out[name] = u32(strtoul(value.c_str(), nullptr, 16));
  }
  return out;
}

static bool hex(const std::string& s, u32* v) {
  // Six digits at most keep the value within 24 bits. The digit check matters because strtoul
  // alone would also take a sign or a 0x prefix.
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  *v = u32(strtoul(s.c_str(), nullptr, 16));
  return true;
}

// "$BB:OOOO" or "BB:label".
static bool address(const std::string& tok, const std::map<std::string, u32>& labels, u32* out, std::string* why) {
  std::string t = tok[0] == '$' ? tok.substr(1) : tok;
  size_t colon = t.find(':');
  u32 bank, off;
  if (colon != 2 || !hex(t.substr(0, 2), &bank)) {
    *why = "expected $BB:OOOO or BB:label, found \"" + tok + "\"";
    return false;
  }
  std::string rest = t.substr(3);
  if (tok[0] == '$') {
    if (rest.size() != 4 || !hex(rest, &off)) {
      *why = "bad address \"" + tok + "\"";
      return false;
    }
    *out = bank << 16 | off;
    return true;
  }
  // Only the label's low 16 bits are used; the bank comes from the token, so 80:print_string with
  // the label at 0084E5 gives 8084E5.
  auto it = labels.find(rest);
  if (it == labels.end()) {
    *why = "unknown label \"" + rest + "\"";
    return false;
  }
  *out = bank << 16 | (it->second & 0xFFFF);
  return true;
}

bool catalogue_parse(const std::string& text, const std::map<std::string, u32>& labels, Catalogue* out,
                     std::string* error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  std::set<u32> seen;
  std::set<u8> banks;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(n) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so messages match the text's own
    // numbering.
    n++;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty()) continue;
    std::string why;
    if (w[0] == "same") {
      u32 a, b;
      if (w.size() != 3) return fail("\"same\" takes two addresses");
      if (!address(w[1], labels, &a, &why) || !address(w[2], labels, &b, &why)) return fail(why);
      out->same.push_back({a, b});
      continue;
    }
    CatEntry e;
    e.line = n;
    if (!address(w[0], labels, &e.addr, &why)) return fail(why);
    // -1 means the width was not given and matches both values below.
    int m = -1, x = -1;
    for (size_t i = 1; i < w.size(); i++) {
      if (w[i] == "jsl") e.isLong = true;
      else if (w[i] == "m8") m = 1;
      else if (w[i] == "m16") m = 0;
      else if (w[i] == "x8") x = 1;
      else if (w[i] == "x16") x = 0;
      else return fail("unknown word \"" + w[i] + "\"");
    }
    e.states = 0;
    // For example, m8 alone accepts states 2 and 3, giving mask 0xC; m8 x16 leaves state 2, mask
    // 0x4.
    for (int st = 0; st < 4; st++)
      if ((m < 0 || m == ((st >> 1) & 1)) && (x < 0 || x == (st & 1))) e.states |= 1 << st;
    // Compares resolved addresses, so a label and a numeric address for one routine clash.
    if (!seen.insert(e.addr).second) return fail("entry listed twice");
    banks.insert(u8(e.addr >> 16));
    out->entries.push_back(e);
  }
  std::stable_sort(out->entries.begin(), out->entries.end(),
                   [](const CatEntry& a, const CatEntry& b) { return a.addr < b.addr; });
  out->banks.assign(banks.begin(), banks.end());
  return true;
}
