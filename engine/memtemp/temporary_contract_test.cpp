// The table contract over the temporary engine (append-only).
#include "engine/memtemp/temporary_database_data.h"
#include "testing/table_contract_suite.h"

namespace qvt::testing {
namespace {

struct TQVTTemporaryEngine {
  static constexpr bool kDesignDeleteWaitsForCursors = true;
  static constexpr bool kAppendOnly = true;
  static std::unique_ptr<TQVTDatabaseData> NewDatabase() { return CreateTemporaryDatabaseData(); }
};

using Engines = ::testing::Types<TQVTTemporaryEngine>;
INSTANTIATE_TYPED_TEST_SUITE_P(TemporaryEngine, TQVTTableContract, Engines);

}  // namespace
}  // namespace qvt::testing
