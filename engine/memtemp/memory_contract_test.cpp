// The table contract over the memory engine.
#include "engine/memtemp/memory_database_data.h"
#include "testing/table_contract_suite.h"

namespace qvt::testing {
namespace {

struct TQVTMemoryEngine {
  static constexpr bool kDesignDeleteWaitsForCursors = true;
  static std::unique_ptr<TQVTDatabaseData> NewDatabase() { return CreateMemoryDatabaseData(); }
};

using Engines = ::testing::Types<TQVTMemoryEngine>;
INSTANTIATE_TYPED_TEST_SUITE_P(MemoryEngine, TQVTTableContract, Engines);

}  // namespace
}  // namespace qvt::testing
