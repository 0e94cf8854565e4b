// The table contract over the test engine.
#include "testing/table_contract_suite.h"

namespace qvt::testing {
namespace {

struct TQVTTestEngine {
  static std::unique_ptr<TQVTDatabaseData> NewDatabase() {
    return std::make_unique<TQVTTestDatabaseData>();
  }
};

using Engines = ::testing::Types<TQVTTestEngine>;
INSTANTIATE_TYPED_TEST_SUITE_P(TestEngine, TQVTTableContract, Engines);

}  // namespace
}  // namespace qvt::testing
