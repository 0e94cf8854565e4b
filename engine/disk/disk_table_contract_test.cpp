// The table contract suite over the disk engine.
#include "testing/disk_test_engine.h"
#include "testing/table_contract_suite.h"

namespace qvt::testing {
namespace {
using Engines = ::testing::Types<TQVTDiskEngine>;
INSTANTIATE_TYPED_TEST_SUITE_P(DiskEngine, TQVTTableContract, Engines);
}  // namespace
}  // namespace qvt::testing
