// A database file with tables for the tests of qvt export and import: made
// and filled through an engine session and cursor, as another program
// using the engine would. The fixture holds the engine runtime while it
// lives, as the tool's main does.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/runtime/engine_runtime.h"
#include "engine/session/cursor.h"
#include "engine/session/session.h"
#include "tools/field_list.h"
#include "tools/qvt_cli.h"
#include "tools/value_text.h"

namespace qvt::tools::tool_test {

struct TOutcome {
  int code;
  std::string out, err;
};

inline TOutcome RunTool(const CommandArgs& Args) {
  std::ostringstream out, err;
  const int code = RunQvt(Args, out, err);
  return {code, out.str(), err.str()};
}

using TRow = std::vector<std::optional<std::string>>;

class TTableFixture {
 public:
  explicit TTableFixture(std::string Path) : FPath(std::move(Path)) {
    TQVTLocalSession s;
    Configure(s);
    s.CreateDatabase();
  }

  struct TIndex {
    std::string Name, Field;
    bool Unique = false;
  };
  // Creates Table with the fields of FieldList (tools/field_list.h), then
  // adds the one-field Indexes (so that a unique one brings its constraint,
  // as an index added to a table does).
  void CreateTable(const std::string& Table, const std::string& FieldList,
                   const std::vector<TIndex>& Indexes = {}) {
    TQVTFieldDefs fields;
    TQVTConstraintDefs constraints;
    ParseFieldList(FieldList, fields, constraints);
    TQVTLocalSession s;
    Configure(s);
    s.SetConnected(true);
    TQVTCursor c(&s);
    c.SetTableName(Table);
    c.CreateTable(fields, TQVTIndexDefs(), constraints);
    c.OpenTable();
    TQVTIndexDefs indexes;
    for (const TIndex& x : Indexes) {
      TQVTIndexDef* index = indexes.AddCreated();
      index->SetName(x.Name);
      index->SetUnique(x.Unique);
      index->SetColumnCount(1);
      index->Column(0).SetFieldName(x.Field);
      const TQVTFieldDef* field = fields.Items(fields.GetDefNumberByName(x.Field));
      if (IsStringFieldType(field->AdvancedFieldType()))
        index->Column(0).SetMaxIndexedSize(field->MemoryDataSize());
      c.AddIndex(*index);
    }
    c.CloseTable();
    s.SetConnected(false);
  }

  // Inserts Rows (text in the tool's forms; nullopt: null) into Table.
  void Insert(const std::string& Table, const std::vector<TRow>& Rows) {
    TQVTLocalSession s;
    Configure(s);
    s.SetConnected(true);
    {
      TQVTCursor c(&s);
      c.SetTableName(Table);
      c.OpenTable();
      TQVTVariant v;
      for (const TRow& row : Rows) {
        c.InternalInitRecord(c.CurrentRecordBuffer(), true);
        for (size_t i = 0; i < row.size(); ++i) {
          if (!row[i]) continue;
          const TQVTFieldDef& f = *c.FieldDefs().Items(static_cast<int32_t>(i));
          SetValueFromText(f, *row[i], v);
          c.SetFieldValue(static_cast<int32_t>(i), v);
        }
        ASSERT_TRUE(c.TableData()->EditRecord(&c, TQVTEditKind::Insert));
      }
    }
    s.SetConnected(false);
  }

  const std::string& Path() const { return FPath; }

 private:
  void Configure(TQVTLocalSession& S) const {
    S.SetDatabaseName("fixture");
    S.SetDatabaseFileName(FPath);
  }

  // The engines for the fixture and the commands the test runs.
  TQVTEngineRuntime FRuntime;
  std::string FPath;
};

}  // namespace qvt::tools::tool_test
