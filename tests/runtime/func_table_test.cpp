// The function table's replacement, capacity and probing limits.
#include <gtest/gtest.h>

#include "runtime_harness.h"

using namespace rt;

namespace {

void first() {}
void second() {}

TEST(FuncTable, ReRegisteringAnAddressReplacesItsRoutine) {
  func_table_init();
  func_table_register(0x03C8C9, first);
  func_table_register(0x03C8C9, second);
  EXPECT_EQ(func_table_lookup(0x03C8C9), second);
  EXPECT_EQ(func_table_lookup(0x03C8CA), nullptr);
  func_table_init();
  EXPECT_EQ(func_table_lookup(0x03C8C9), nullptr);
}

TEST(FuncTable, FullTableRefusesNewAddressesAndStillAnswersLookups) {
  func_table_init();
  for (u32 i = 0; i < 4096; i++) func_table_register(0x100000 + i * 3, first);
  for (u32 i = 0; i < 4096; i += 511) EXPECT_EQ(func_table_lookup(0x100000 + i * 3), first);
  std::string err = stderr_of([] { func_table_register(0x0390C5, second); });
  EXPECT_EQ(err, "func_table: table full, cannot register $0390C5\n");
  // No empty slot ends the probe: the search gives up after a full round.
  EXPECT_EQ(func_table_lookup(0x0390C5), nullptr);
  // Replacement still works in a full table.
  func_table_register(0x100003, second);
  EXPECT_EQ(func_table_lookup(0x100003), second);
  func_table_init();
}

TEST(FuncTable, DispatchWithoutMachineOrInterpreterReportsMissingRoutine) {
  in_child([] {
    func_table_init();
    hexforge_set_snes(nullptr);
    // Interpreter on but no machine: the call does nothing and counts as handled.
    EXPECT_TRUE(func_table_call(0x009000));
    recomp_interp_set_enabled(0);
    bool ok = true;
    std::string err = stderr_of([&] { ok = func_table_call_jsr(0x009000); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "func_table: no function at $009000\n");
  });
}

}  // namespace
