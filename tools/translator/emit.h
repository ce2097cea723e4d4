// Renders analysed routines as C++ that runs on the native register record and the CPU
// core's bus, every bus cycle of every instruction in the CPU core's order.
#pragma once
#include <string>
#include <vector>

#include "tools/translator/analysis.h"

// One instruction's effect on the registers (empty for pure control flow); `branch` gets
// the condition of a conditional branch. False, with the reason, for an instruction
// that has no native rendering.
bool emit_instruction(const TrNode& n, std::string* code, std::string* branch, std::string* why);
// The support functions every bank module includes.
std::string emit_support_header();
// One routine: `void gen_XXXXXX()` choosing its body from the entry widths.
std::string emit_routine(const TrRoutine& r);
// A bank module with its routines (translated ones only) and gen_register_bank_XX.
// `ns` wraps the module in a namespace when not empty.
std::string emit_bank(u8 bank, const std::vector<const TrRoutine*>& routines, const std::string& ns);
// vh_recomp_all: gen_register_all over `banks` in order, vh_recomp_register_all, the
// catalogue listing and the ROM-byte check.
std::string emit_all(const std::vector<u8>& banks, const std::vector<const TrRoutine*>& routines,
                     const RomReader& rom, const std::string& ns);
