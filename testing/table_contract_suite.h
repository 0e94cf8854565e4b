// The contract every engine's database and table objects keep, as one typed
// test suite.
//
// An engine runs it with a traits type that makes a new, empty database
// object:
//
//   struct MyEngine {
//     static std::unique_ptr<qvt::TQVTDatabaseData> NewDatabase();
//   };
//   using Engines = ::testing::Types<MyEngine>;
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, TQVTTableContract, Engines);
//
// A traits type may also say `static constexpr bool
// kDesignDeleteWaitsForCursors = true;` for an engine whose design-mode
// DeleteTable keeps a table that other cursors still use (the memory
// engine: the table goes when its last cursor closes), and `static constexpr
// bool kAppendOnly = true;` for an engine whose tables only append records
// (the temporary engine): the record deletes of the suite are left out.
//
// The suite drives the table objects through TQVTTestCursor only, so it needs
// nothing of the engine beyond its database object.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_def.h"
#include "engine/meta/index_def.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/page_manager.h"
#include "engine/table/constraint_manager.h"
#include "engine/table/database_data.h"
#include "engine/table/table_data.h"
#include "engine/table/table_errors.h"
#include "testing/expect_raised.h"
#include "testing/table_test_engine.h"

namespace qvt::testing {

// The table "customer": ID integer, NAME string(20), index "ByName" on NAME
// and NOT NULL on ID.
struct TQVTCustomerSchema {
  TQVTFieldDefs Fields;
  TQVTIndexDefs Indexes;
  TQVTConstraintDefs Constraints;

  TQVTCustomerSchema() {
    TQVTFieldDef* id = Fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* name = Fields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 20);
    Fields.RecalcFieldOffsets();
    TQVTIndexDef* byName = Indexes.AddCreated();
    byName->SetName("ByName");
    byName->SetColumnCount(1);
    byName->Column(0).SetFieldName("NAME");
    byName->Column(0).SetMaxIndexedSize(21);
    TQVTConstraintDefNotNull* notNull = Constraints.AddNotNull();
    notNull->SetColumnName("ID");
  }
};

// A record of the customer table.
inline std::vector<uint8_t> CustomerRecord(const TQVTFieldDefs& Fields, int32_t ID,
                                           const std::string& Name) {
  std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
  const TQVTFieldDef& id = *Fields.Items(0);
  WriteRecordInteger(r.data() + id.MemoryOffset(), id.MemoryDataSize(), ID);
  SetFieldNull(r.data(), 0, false);
  const TQVTFieldDef& name = *Fields.Items(1);
  std::memcpy(r.data() + name.MemoryOffset(), Name.data(),
              std::min<size_t>(Name.size(), name.MemoryDataSize() - 1));
  SetFieldNull(r.data(), 1, false);
  return r;
}

inline int32_t CustomerID(const TQVTFieldDefs& Fields, const std::vector<uint8_t>& Record) {
  const TQVTFieldDef& id = *Fields.Items(0);
  return static_cast<int32_t>(
      ReadRecordInteger(Record.data() + id.MemoryOffset(), id.MemoryDataSize(), true));
}

// Whether the cursor's session has page changes pending in its table's page
// manager (an engine without one has none).
inline bool HasPendingPages(TQVTTestCursor& Cursor) {
  TQVTPageManager* pages = Cursor.Table().PageManager();
  return pages != nullptr && pages->HasSessionChanges(Cursor.SessionID());
}

template <typename Engine>
constexpr bool DesignDeleteWaitsForCursors() {
  if constexpr (requires { Engine::kDesignDeleteWaitsForCursors; })
    return Engine::kDesignDeleteWaitsForCursors;
  else
    return false;
}

template <typename Engine>
constexpr bool AppendOnly() {
  if constexpr (requires { Engine::kAppendOnly; })
    return Engine::kAppendOnly;
  else
    return false;
}

template <typename Engine>
class TQVTTableContract : public ::testing::Test {
 protected:
  TQVTTableContract() : FDatabase(Engine::NewDatabase()) {}

  // Creates "customer" with records (ID, NAME) = (1, "d"), (2, "b"), (3, "c"),
  // (4, "a") and opens Cursor on it.
  TQVTTestCursor& OpenCustomer(bool WithRecords = true) {
    FCursor = std::make_unique<TQVTTestCursor>(*FDatabase, "customer");
    FCursor->CreateAndOpen(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);
    if (WithRecords) {
      for (auto [id, name] :
           std::vector<std::pair<int, std::string>>{{1, "d"}, {2, "b"}, {3, "c"}, {4, "a"}})
        EXPECT_TRUE(FCursor->Insert(Record(id, name)));
    }
    FCursor->First();
    return *FCursor;
  }
  std::vector<uint8_t> Record(int32_t ID, const std::string& Name) const {
    return CustomerRecord(FSchema.Fields, ID, Name);
  }
  int32_t CurrentID(const TQVTTestCursor& Cursor) const {
    return CustomerID(FSchema.Fields, Cursor.Current());
  }
  // The IDs walked from the start (or, backwards, from the end).
  std::vector<int32_t> Walk(TQVTTestCursor& Cursor, bool Forward) {
    std::vector<int32_t> ids;
    Forward ? Cursor.First() : Cursor.Last();
    while (Cursor.GetRecordBuffer(Forward ? grmNext : grmPrior) == grrOK)
      ids.push_back(CurrentID(Cursor));
    return ids;
  }

  TQVTCustomerSchema FSchema;
  std::unique_ptr<TQVTDatabaseData> FDatabase;
  std::unique_ptr<TQVTTestCursor> FCursor;
};

TYPED_TEST_SUITE_P(TQVTTableContract);

TYPED_TEST_P(TQVTTableContract, NavigationConventionsHoldOnEveryPath) {
  TQVTTestCursor& c = this->OpenCustomer();
  struct Case {
    const char* Index;
    bool Filtered;
    bool Bitmap;
    std::vector<int32_t> Order;
  };
  const std::vector<Case> cases = {
      {"", false, true, {1, 2, 3, 4}}, {"ByName", false, true, {4, 2, 3, 1}},
      {"", true, true, {1, 3, 4}},     {"ByName", true, true, {4, 3, 1}},
      {"", true, false, {1, 3, 4}},    {"ByName", true, false, {4, 3, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Index) + (k.Filtered ? " filtered" : "") +
                 (k.Bitmap ? " bitmap" : ""));
    c.SetIndexName(k.Index);
    c.SetUseBitmap(k.Bitmap);
    c.SetFilter(k.Filtered ? TQVTFilterRecordFunc([this](const uint8_t* r, void*) {
      return CustomerID(this->FSchema.Fields,
                        std::vector<uint8_t>(
                            r, r + this->FSchema.Fields.GetMemoryRecordBufferSize())) != 2;
    })
                           : TQVTFilterRecordFunc());
    EXPECT_EQ(this->Walk(c, true), k.Order);
    // Past the end: EOF with LastPosition set; again EOF.
    EXPECT_TRUE(c.CursorFields().LastPosition);
    EXPECT_FALSE(c.CursorFields().FirstPosition);
    EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
    // Prior from LastPosition gives the last record.
    ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK);
    EXPECT_EQ(this->CurrentID(c), k.Order.back());
    std::vector<int32_t> backwards = k.Order;
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(this->Walk(c, false), backwards);
    EXPECT_TRUE(c.CursorFields().FirstPosition);
    EXPECT_EQ(c.GetRecordBuffer(grmPrior), grrBOF);
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(this->CurrentID(c), k.Order.front());
    EXPECT_EQ(c.Table().GetRecordCount(&c), static_cast<int64_t>(k.Order.size()));
  }
}

TYPED_TEST_P(TQVTTableContract, EmptyTableAnswersEndsAndCountsNothing) {
  TQVTTestCursor& c = this->OpenCustomer(false);
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
  EXPECT_TRUE(c.CursorFields().LastPosition);
  EXPECT_EQ(c.GetRecordBuffer(grmPrior), grrBOF);
  EXPECT_TRUE(c.CursorFields().FirstPosition);
  EXPECT_EQ(c.Table().GetRecordCount(&c), 0);
  EXPECT_EQ(c.Table().GetRecNo(&c), -1);
}

TYPED_TEST_P(TQVTTableContract, DeleteStandsOnTheNextElseThePriorElseBeforeTheFirst) {
  TQVTTestCursor& c = this->OpenCustomer();
  if constexpr (AppendOnly<TypeParam>()) {
    // Nothing is deleted, and the cursor stays on its record.
    c.First();
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    EXPECT_FALSE(c.Delete());
    EXPECT_EQ(c.Table().GetRecordCount(&c), 4);
    ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(this->CurrentID(c), 2);
    return;
  }
  int32_t nextID = 10;
  for (const char* index : {"", "ByName"}) {
    SCOPED_TRACE(index);
    c.SetIndexName(index);
    // A middle record: the cursor moves to the next one.
    std::vector<int32_t> order = this->Walk(c, true);
    c.First();
    c.GetRecordBuffer(grmNext);
    c.GetRecordBuffer(grmNext);
    ASSERT_EQ(this->CurrentID(c), order[1]);
    ASSERT_TRUE(c.Delete());
    ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(this->CurrentID(c), order[2]);
    // The last record: the cursor moves to the one before it.
    order = this->Walk(c, true);
    c.Last();
    ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK);
    ASSERT_TRUE(c.Delete());
    ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(this->CurrentID(c), order[order.size() - 2]);
    for (const char* name : {"e", "f"}) ASSERT_TRUE(c.Insert(this->Record(nextID++, name)));
  }
  // The only record: the cursor stands before the first.
  c.SetIndexName("");
  while (c.Table().GetRecordCount(&c) > 1) {
    c.First();
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    ASSERT_TRUE(c.Delete());
  }
  c.First();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  ASSERT_TRUE(c.Delete());
  EXPECT_TRUE(c.CursorFields().FirstPosition);
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
}

TYPED_TEST_P(TQVTTableContract, TableNamesFollowOneRule) {
  this->OpenCustomer(false);
  TQVTTestCursor upper(*this->FDatabase, "CUSTOMER");
  EXPECT_EQ(this->FDatabase->FindTableData(&upper), &this->FCursor->Table());
  EXPECT_EQ(this->FDatabase->FindOrCreateTableData(&upper), &this->FCursor->Table());
  EXPECT_TRUE(this->FDatabase->TableExists("CUSTOMER"));
  EXPECT_TRUE(this->FDatabase->TableExists("customer"));
  EXPECT_FALSE(this->FDatabase->TableExists("customers"));
  std::vector<std::string> names;
  this->FDatabase->GetTablesList(names);
  EXPECT_EQ(names, std::vector<std::string>{"customer"});
}

TYPED_TEST_P(TQVTTableContract, DeleteAndRenameAreRefusedWhileAnotherCursorHasTheTable) {
  TQVTTestCursor& c = this->OpenCustomer();
  TQVTTestCursor second(*this->FDatabase, "customer");
  second.Open();
  ExpectRaised([&] { c.Table().DeleteTable(&c, false); }, 20017,
               "Cannot delete table 'customer'. Table is open by another dataset - Native error: "
               "20017");
  ExpectRaised([&] { c.Table().RenameTable("client", &c); }, 10150,
               "Cannot rename table 'customer'. Table is open by another dataset - Native error: "
               "10150");
  EXPECT_EQ(c.Table().TableName(), "customer");
  EXPECT_EQ(c.Table().GetRecordCount(&c), 4);
  second.Close();
  c.Table().RenameTable("client", &c);
  EXPECT_EQ(c.Table().TableName(), "client");
}

TYPED_TEST_P(TQVTTableContract, DesignModeDeletesDespiteAnotherCursor) {
  TQVTTestCursor& c = this->OpenCustomer();
  TQVTTestCursor second(*this->FDatabase, "customer");
  second.Open();
  c.Table().DeleteTable(&c, true);
  if constexpr (DesignDeleteWaitsForCursors<TypeParam>()) {
    // The table stays, whole, for the cursors that use it.
    EXPECT_EQ(c.Table().GetRecordCount(&c), 4);
    EXPECT_EQ(this->FDatabase->FindTableData(&second), &c.Table());
  } else {
    EXPECT_EQ(c.Table().GetRecordCount(&c), 0);
  }
}

TYPED_TEST_P(TQVTTableContract, RenameFieldRefusesUnknownAndTakenNamesAndRenamesEveryUse) {
  TQVTTestCursor& c = this->OpenCustomer();
  TQVTTableData& t = c.Table();
  ExpectRaised([&] { t.RenameField("CITY", "TOWN"); }, 30343,
               "Field 'CITY' not found - Native error: 30343");
  ExpectRaised([&] { t.RenameField("ID", "name"); }, 30344,
               "Cannot rename field 'ID'. Field 'name' already exists - Native error: 30344");
  EXPECT_EQ(t.FieldManager()->FieldDefs().Items(0)->Name(), "ID");
  t.RenameField("ID", "id");  // its own name in another case
  t.RenameField("NAME", "FULLNAME");
  EXPECT_EQ(t.FieldManager()->FieldDefs().Items(1)->Name(), "FULLNAME");
  const TQVTIndexDef* byName = t.IndexManager()->IndexDefs().GetIndexDefByName("ByName");
  EXPECT_EQ(byName->Column(0).FieldName(), "FULLNAME");
  const auto* notNull =
      static_cast<const TQVTColumnConstraintDef*>(t.ConstraintManager()->ConstraintDefs()[0]);
  EXPECT_EQ(notNull->ColumnName(), "id");
  // The definitions link again by name after the rename.
  t.ConstraintManager()->LinkObjectIds();
  c.SetIndexName("ByName");
  EXPECT_EQ(this->Walk(c, true), (std::vector<int32_t>{4, 2, 3, 1}));
}

TYPED_TEST_P(TQVTTableContract, RollbackCancelsPagesBeforeTablesRebuildTemporaryIndexes) {
  TQVTTestCursor& c = this->OpenCustomer(false);
  // Only a temporary index, so that the records are reached through it.
  c.Table().DeleteAllIndexes(&c);
  c.Transaction = true;
  bool created = false;
  const std::string name = c.Table().FindOrCreateIndex(&c, {"ID"}, {"DESC"}, {""}, created);
  EXPECT_TRUE(created);
  for (int id : {5, 6, 7}) ASSERT_TRUE(c.Insert(this->Record(id, "x")));
  this->FDatabase->Rollback(c.SessionID());
  c.Transaction = false;
  c.SetIndexName(name);
  // Whatever survives the rollback, the temporary index agrees with the
  // records: it was rebuilt after the pages were cancelled.
  c.SetIndexName("");
  std::vector<int32_t> physical = this->Walk(c, true);
  std::sort(physical.rbegin(), physical.rend());
  c.SetIndexName(name);
  EXPECT_EQ(this->Walk(c, true), physical);
  EXPECT_FALSE(HasPendingPages(c));
}

TYPED_TEST_P(TQVTTableContract, FindOrCreateIndexFailureRestoresThePositionAndCancels) {
  TQVTTestCursor& c = this->OpenCustomer();
  c.First();
  c.GetRecordBuffer(grmNext);
  c.GetRecordBuffer(grmNext);
  const TQVTCursorPosition before = c.SavePosition();
  const int32_t indexes = c.Table().IndexManager()->IndexDefs().Count();
  bool created = false;
  EXPECT_EQ(RaisedBy([&] { c.Table().FindOrCreateIndex(&c, {"CITY"}, {""}, {""}, created); }).Code,
            20043);
  const TQVTCursorPosition after = c.SavePosition();
  EXPECT_EQ(after.CurrentRecordID, before.CurrentRecordID);
  EXPECT_EQ(after.FirstPosition, before.FirstPosition);
  EXPECT_EQ(after.LastPosition, before.LastPosition);
  EXPECT_EQ(c.Table().IndexManager()->IndexDefs().Count(), indexes);
  EXPECT_FALSE(HasPendingPages(c));
  // A good request answers the existing index and keeps the position too.
  EXPECT_EQ(c.Table().FindOrCreateIndex(&c, {"name"}, {""}, {""}, created), "ByName");
  EXPECT_FALSE(created);
  EXPECT_EQ(c.SavePosition().CurrentRecordID, before.CurrentRecordID);
}

TYPED_TEST_P(TQVTTableContract, AddAndDeleteIndexKeepConstraintsInStep) {
  TQVTTestCursor& c = this->OpenCustomer();
  TQVTTableData& t = c.Table();
  TQVTIndexDef pk;
  pk.SetName("PK");
  pk.SetPrimary(true);
  pk.SetColumnCount(1);
  pk.Column(0).SetFieldName("ID");
  pk.Column(0).SetMaxIndexedSize(4);
  t.AddIndex(pk, &c);
  const TQVTConstraintDefs& defs = t.ConstraintManager()->ConstraintDefs();
  ASSERT_EQ(defs.Count(), 2);
  const auto* made = static_cast<const TQVTConstraintDefUnique*>(defs[1]);
  EXPECT_EQ(made->ConstraintType(), ctPK);
  EXPECT_EQ(made->Name(), "C_PK$ID");
  EXPECT_EQ(made->IndexObjectID(), pk.ObjectID());
  // The new constraint is checked.
  EXPECT_FALSE(t.ConstraintManager()->CheckConstraints(
      c.SessionID(), this->Record(3, "z").data(), nullptr, true, TQVTPageItemID(), false, true));
  t.DeleteIndex(pk.ObjectID(), &c);
  EXPECT_EQ(defs.Count(), 1);
  EXPECT_TRUE(t.ConstraintManager()->CheckConstraints(
      c.SessionID(), this->Record(3, "z").data(), nullptr, true, TQVTPageItemID(), false, true));
}

TYPED_TEST_P(TQVTTableContract, UniqueTestOnAnEmptyTableOpensNoIndex) {
  TQVTTestCursor& c = this->OpenCustomer(false);
  TQVTTableData& t = c.Table();
  t.IndexManager()->CloseIndex(t.IndexManager()->IndexDefs().Items(0)->ObjectID());
  EXPECT_FALSE(t.IsUniqueConstraintFailed(c.SessionID(), 987654, this->Record(1, "a").data(),
                                          nullptr, true, TQVTPageItemID()));
  EXPECT_EQ(t.IndexManager()->OpenIndexCount(), 0);
}

TYPED_TEST_P(TQVTTableContract, TableStateOnlyGrowsAndCountsFollowTheView) {
  TQVTTestCursor& c = this->OpenCustomer();
  TQVTTableData& t = c.Table();
  const int32_t before = t.RecordManager()->TableState();
  t.EmptyTable(&c);
  EXPECT_GT(t.RecordManager()->TableState(), before);
  EXPECT_EQ(t.GetRecordCount(&c), 0);
  for (int id : {1, 2, 3}) ASSERT_TRUE(c.Insert(this->Record(id, "n")));
  c.SetFilter([this](const uint8_t* r, void*) {
    return CustomerID(
               this->FSchema.Fields,
               std::vector<uint8_t>(r, r + this->FSchema.Fields.GetMemoryRecordBufferSize())) >= 2;
  });
  EXPECT_EQ(t.GetRecordCount(&c), 2);
  if constexpr (AppendOnly<TypeParam>()) return;
  // A delete keeps a current bitmap current.
  c.First();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  EXPECT_TRUE(c.Bitmap().Active());
  ASSERT_TRUE(c.Delete());
  EXPECT_FALSE(c.Bitmap().Outdated());
  EXPECT_EQ(t.GetRecordCount(&c), 1);
  c.SetFilter(nullptr);
  EXPECT_EQ(t.GetRecordCount(&c), 2);
}

REGISTER_TYPED_TEST_SUITE_P(
    TQVTTableContract, NavigationConventionsHoldOnEveryPath, EmptyTableAnswersEndsAndCountsNothing,
    DeleteStandsOnTheNextElseThePriorElseBeforeTheFirst, TableNamesFollowOneRule,
    DeleteAndRenameAreRefusedWhileAnotherCursorHasTheTable, DesignModeDeletesDespiteAnotherCursor,
    RenameFieldRefusesUnknownAndTakenNamesAndRenamesEveryUse,
    RollbackCancelsPagesBeforeTablesRebuildTemporaryIndexes,
    FindOrCreateIndexFailureRestoresThePositionAndCancels, AddAndDeleteIndexKeepConstraintsInStep,
    UniqueTestOnAnEmptyTableOpensNoIndex, TableStateOnlyGrowsAndCountsFollowTheView);

}  // namespace qvt::testing
