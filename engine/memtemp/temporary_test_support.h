// Test support of the temporary engine: free memory and the budget of
// temporary tables set for one test and restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/memtemp/temporary_spill_file.h"
#include "platform/os/settings.h"

namespace qvt::testing {

class TemporaryMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedMax = Settings().MaxMemorySize;
    FSavedLimit = Settings().TempTableMemoryLimit;
    FSpillFilesAtStart = SpillFilesCreated();
    FInUseAtStart = TemporaryMemoryInUse();
  }
  void TearDown() override {
    Settings().MaxMemorySize = FSavedMax;
    Settings().TempTableMemoryLimit = FSavedLimit;
  }
  // Free memory as the engine sees it, and the budget of all temporary tables.
  static void SetMemory(int64_t FreeMemory, int64_t TempLimit) {
    Settings().MaxMemorySize = FreeMemory;
    Settings().TempTableMemoryLimit = TempLimit;
  }
  int64_t NewSpillFiles() const { return SpillFilesCreated() - FSpillFilesAtStart; }
  int64_t BudgetInUse() const { return TemporaryMemoryInUse() - FInUseAtStart; }

 private:
  int64_t FSavedMax = 0;
  int64_t FSavedLimit = 0;
  int64_t FSpillFilesAtStart = 0;
  int64_t FInUseAtStart = 0;
};

}  // namespace qvt::testing
