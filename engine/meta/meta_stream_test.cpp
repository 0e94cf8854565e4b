// The stored metadata stream of a table: field, index and constraint lists,
// pinned by golden bytes written item by item from the stored forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_def.h"
#include "engine/meta/index_def.h"
#include "engine/meta/meta_test_support.h"
#include "testing/vector_stream.h"

namespace qvt {
namespace {

using meta_testing::BytesOf;
using meta_testing::Raised;
using meta_testing::StreamOf;
using meta_testing::TGolden;

// The golden stream: three field definitions, two stored indexes (a third,
// temporary one is never written) and one constraint of each kind.
TGolden GoldenMetadata() {
  // Each mark names the offset of the byte that follows it. The tests below cut, limit or patch
  // the stream at mark plus a few bytes, so a mark must stand directly before its item.
  TGolden g;
  // --- field list --------------------------------------------------------------
  g.Mark("fields").I32(3);
  // "Name": VARCHAR(20) with the default 'abc'.
  g.Mark("f0").Name("Name").Mark("f0.id").I32(1);
  // The storage type comes before the declared type. The builder sets only the declared type and
  // the size; the storage type follows from it.
  g.Mark("f0.base").U8(3).Mark("f0.adv").U8(2).Mark("f0.size").I32(20);
  // The four autoincrement numbers and the cycled flag are stored for every field, autoincrement
  // or not. The builder sets none of them here, so these are the values an untouched definition
  // holds.
  g.Mark("f0.inc").I64(1).Mark("f0.init").I64(0).Mark("f0.min").I64(0);
  g.Mark("f0.max").I64(INT64_MAX).Mark("f0.cycled").U8(0);
  // A value is stored as type, null flag, size and data. The type 3 is the same VARCHAR number as
  // in the field's storage type, and the size 4 counts the zero byte that ends 'abc'.
  g.Mark("f0.default").U8(3).Mark("f0.default.null").U8(0).Mark("f0.default.size").I32(4);
  g.Mark("f0.default.data").Chars(std::string("abc\0", 4));
  // "Picture": BLOB, zlib mode 6, blocks of 4096 bytes, no default.
  g.Mark("f1").Name("Picture").I32(2);
  g.U8(18).U8(31).I32(0);
  // Only the BLOB field has these three items; the other two fields go straight from the size to
  // the autoincrement numbers.
  g.Mark("f1.alg").U8(1).Mark("f1.mode").U8(6).Mark("f1.block").I32(4096);
  g.Mark("f1.inc").I64(1).I64(0).I64(0).I64(INT64_MAX).U8(0);
  // A null value ends after its flag: type 0, then 255 for null, with neither size nor data.
  g.Mark("f1.default").U8(0).U8(255);
  // "ID": AUTOINC step 2 from 10, between 1 and 1000, cycling.
  g.Mark("f2").Name("ID").I32(3);
  g.U8(7).U8(12).I32(0);
  // In order: increment 2, initial value 10, minimum 1, maximum 1000, cycled 1.
  g.I64(2).I64(10).I64(1).I64(1000).U8(1);
  g.U8(0).U8(255);
  g.Mark("fields.end");
  // --- index list --------------------------------------------------------------
  g.Mark("indexes").I32(2);
  g.Mark("i0").Name("PK_ID").I32(4);
  // Type, unique flag and primary flag take one byte each; the column count and the root page
  // follow as 32-bit integers.
  g.Mark("i0.type").U8(0).Mark("i0.unique").U8(1).Mark("i0.primary").U8(1);
  g.Mark("i0.count").I32(1).Mark("i0.root").I32(7);
  g.Mark("i0.c0").Name("ID").Mark("i0.c0.desc").U8(0).Mark("i0.c0.case").U8(0);
  // The builder gives this column no maximum indexed size, so 20 is what AssignByNames leaves
  // there.
  g.Mark("i0.c0.max").I32(20);
  g.Mark("i1").Name("IX_Name").I32(5);
  // Two columns, and root page -1 because the builder never sets one for this index.
  g.U8(0).U8(0).U8(0).I32(2).I32(-1);
  // Descending and case-insensitive are both 1, from "DESC" and "NO_CASE"; the 10 is the size set
  // explicitly on this column.
  g.Mark("i1.c0").Name("Name").U8(1).U8(1).I32(10);
  g.Mark("i1.c1").Name("ID").U8(0).U8(0).I32(20);
  g.Mark("indexes.end");
  // --- constraint list ---------------------------------------------------------
  g.Mark("constraints").I32(4);
  // NOT NULL on Name: one-byte prefixes.
  g.Mark("k0").U8(3).Mark("k0.base").Name("NN_Name").I32(6);
  // The schema ID stays at -1 since the builder sets none. Column ID 1 is the object ID of the
  // field "Name" above.
  g.Mark("k0.schemaid").I32(-1).Mark("k0.tableid").I32(100).Mark("k0.columnid").I32(1);
  // The empty schema still takes two bytes, prefix 1 and length 0. "T" takes three: 2, 1 and the
  // character.
  g.Mark("k0.schema").BytePrefixed("").Mark("k0.table").BytePrefixed("T");
  g.Mark("k0.column").BytePrefixed("Name");
  // CHECK on ID between 1 and no upper bound.
  g.Mark("k1").U8(4).Name("CK_ID").I32(7);
  g.Mark("k1.schemaid").I32(-1).Mark("k1.tableid").I32(100).Mark("k1.columnid").I32(3);
  g.Mark("k1.schema").BytePrefixed("").Mark("k1.table").BytePrefixed("T");
  g.Mark("k1.column").BytePrefixed("ID");
  // The lower bound is a value of type 7, not null, 4 bytes long, holding 1.
  g.Mark("k1.min").U8(7).U8(0).I32(4).I32(1);
  // A missing bound keeps its type 7 and is stored as null, so it takes two bytes where the lower
  // bound takes ten.
  g.Mark("k1.max").U8(7).U8(255);
  // PRIMARY KEY on ID: 32-bit prefixes.
  g.Mark("k2").U8(0).Name("PK_T").I32(8);
  g.Mark("k2.schemaid").I32(-1).Mark("k2.tableid").I32(100).Mark("k2.indexid").I32(4);
  // With a 32-bit prefix the empty schema takes five bytes (1 as four bytes, then length 0) and
  // "T" takes six.
  g.Mark("k2.schema").Int32Prefixed("").Mark("k2.table").Int32Prefixed("T");
  g.Mark("k2.index").Int32Prefixed("PK_ID").Mark("k2.count").I32(1);
  // Each key column is its field's object ID followed by its name, here 3 and "ID".
  g.Mark("k2.c0").I32(3).Mark("k2.c0.name").Int32Prefixed("ID");
  // UNIQUE on Name.
  g.Mark("k3").U8(2).Name("UQ_Name").I32(9);
  // Schema ID unset, table 100, index 5: the object ID of IX_Name in the index list.
  g.I32(-1).I32(100).I32(5);
  g.Int32Prefixed("").Int32Prefixed("T").Int32Prefixed("IX_Name").I32(1);
  g.I32(1).Int32Prefixed("Name");
  g.Mark("end");
  return g;
}

// Sets only what differs from a new definition, so the golden bytes also pin the defaults. Names,
// object IDs and order must agree with the field section of GoldenMetadata.
void BuildFieldDefs(TQVTFieldDefs& defs) {
  TQVTFieldDef* name = defs.AddCreated();
  name->SetName("Name");
  name->SetObjectID(1);
  name->SetFieldDefDataType(aftString, 20);
  TQVTVariant text;
  text.SetAsAnsiString("abc");
  name->SetDefaultValue(text);

  TQVTFieldDef* picture = defs.AddCreated();
  picture->SetName("Picture");
  picture->SetObjectID(2);
  picture->SetFieldDefDataType(aftBlob, 0);
  picture->SetBLOBCompressionAlgorithm(acaZLIB);
  picture->SetBLOBCompressionMode(6);
  picture->SetBLOBBlockSize(4096);

  TQVTFieldDef* id = defs.AddCreated();
  id->SetName("ID");
  id->SetObjectID(3);
  id->SetFieldDefDataType(aftAutoInc, 0);
  id->SetAutoincIncrement(2);
  id->SetAutoincInitialValue(10);
  id->SetAutoincMinValue(1);
  id->SetAutoincMaxValue(1000);
  id->SetAutoincCycled(true);
}

// Builds three definitions of which two are stored. The temporary one stands in the middle, so a
// writer that counted it or failed to skip it would shift every byte that follows.
void BuildIndexDefs(TQVTIndexDefs& defs) {
  TQVTIndexDef* pk = defs.AddCreated();
  pk->SetName("PK_ID");
  pk->SetObjectID(4);
  pk->SetUnique(true);
  pk->SetPrimary(true);
  pk->SetRootPageNo(7);
  // The three lists run in parallel: field names, directions, case rules. Empty entries come out
  // as ascending and case-sensitive, 0 and 0 in the golden stream.
  pk->AssignByNames({"ID"}, {""}, {""});

  TQVTIndexDef* temp = defs.AddCreated();
  temp->SetName("TEMPORARY_INDEX_1");
  temp->SetObjectID(50);
  // This flag keeps the definition out of the stream; the stored count is 2 although the list
  // holds 3.
  temp->SetTemporary(true);
  temp->SetSessionID(3);
  temp->AssignByNames({"ID"}, {"DESC"}, {""});

  TQVTIndexDef* ix = defs.AddCreated();
  ix->SetName("IX_Name");
  ix->SetObjectID(5);
  ix->AssignByNames({"Name", "ID"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
  ix->Column(0).SetMaxIndexedSize(10);
}

// Adds one constraint of each kind in the order of the golden stream. The object IDs given for
// table, columns and indexes are plain numbers that must match the definitions built above.
void BuildConstraintDefs(TQVTConstraintDefs& defs) {
  TQVTConstraintDefNotNull* nn = defs.AddNotNull();
  nn->SetName("NN_Name");
  nn->SetObjectID(6);
  // The arguments run column, table, schema, while the stream stores schema, table, column.
  nn->SetNames("Name", "T", "");
  nn->SetTableObjectID(100);
  nn->SetColumnObjectID(1);

  TQVTConstraintDefCheck* ck = defs.AddCheck();
  ck->SetName("CK_ID");
  ck->SetObjectID(7);
  ck->SetNames("ID", "T", "");
  ck->SetTableObjectID(100);
  ck->SetColumnObjectID(3);
  ck->MinValue().SetAsInteger(1);
  // Makes the bound null but typed, which is why the stream still shows type 7 for it.
  ck->MaxValue().Clear(bftSignedInt32);

  TQVTConstraintDefPrimary* pk = defs.AddPK();
  pk->SetName("PK_T");
  pk->SetObjectID(8);
  pk->SetTableName("T");
  pk->SetTableObjectID(100);
  pk->SetIndexName("PK_ID");
  pk->SetIndexObjectID(4);
  pk->AddColumn("ID", 3);

  TQVTConstraintDefUnique* uq = defs.AddUnique();
  uq->SetName("UQ_Name");
  uq->SetObjectID(9);
  uq->SetTableName("T");
  uq->SetTableObjectID(100);
  uq->SetIndexName("IX_Name");
  uq->SetIndexObjectID(5);
  uq->AddColumn("Name", 1);
}

// Saves the three lists one after another into a single stream. Nothing separates them, so their
// order is part of the format and must be the same when loading.
TEST(MetadataStreamTest, WritesTheGoldenBytes) {
  TQVTFieldDefs fields;
  TQVTIndexDefs indexes;
  TQVTConstraintDefs constraints;
  BuildFieldDefs(fields);
  BuildIndexDefs(indexes);
  BuildConstraintDefs(constraints);
  TQVTMemoryStream stream;
  fields.SaveToStream(&stream);
  indexes.SaveToStream(&stream);
  constraints.SaveToStream(&stream);
  EXPECT_EQ(BytesOf(stream), GoldenMetadata().Bytes);
}

// Loads the golden bytes into empty lists, checks the values item by item, then saves the lists
// again. The last step catches an item that is read but not kept, even where no getter is checked.
TEST(MetadataStreamTest, ReadsTheGoldenBytesAndWritesThemBack) {
  const TGolden golden = GoldenMetadata();
  auto in = StreamOf(golden.Bytes);
  TQVTFieldDefs fields;
  TQVTIndexDefs indexes;
  TQVTConstraintDefs constraints;
  fields.LoadFromStream(in.get());
  indexes.LoadFromStream(in.get());
  constraints.LoadFromStream(in.get());
  // Shows that the last list consumed exactly its own bytes; a read that stopped early would
  // otherwise go unnoticed, as nothing follows it.
  EXPECT_EQ(in->GetPosition(), golden.Size());

  ASSERT_EQ(fields.Count(), 3);
  EXPECT_EQ(fields.LoadedItemCount(), 3);
  const TQVTFieldDef* name = fields[0];
  EXPECT_EQ(name->Name(), "Name");
  EXPECT_EQ(name->ObjectID(), 1);
  EXPECT_EQ(name->BaseFieldType(), bftVarchar);
  EXPECT_EQ(name->AdvancedFieldType(), aftString);
  EXPECT_EQ(name->FieldSize(), 20);
  // One byte more than the field size, 20 + 1.
  EXPECT_EQ(name->MemoryDataSize(), 21);
  EXPECT_EQ(name->DiskDataSize(), 21);
  EXPECT_EQ(name->DefaultValue().AsAnsiString(), "abc");
  // A stored default comes back as a value, without an expression.
  EXPECT_EQ(name->DefaultValueExpr(), nullptr);
  const TQVTFieldDef* picture = fields[1];
  EXPECT_EQ(picture->BaseFieldType(), bftBlob);
  EXPECT_EQ(picture->BLOBCompressionAlgorithm(), acaZLIB);
  EXPECT_EQ(picture->BLOBCompressionMode(), 6);
  EXPECT_EQ(picture->BLOBBlockSize(), 4096);
  EXPECT_EQ(picture->MemoryDataSize(), 10);
  EXPECT_EQ(picture->DiskDataSize(), 6);
  EXPECT_TRUE(picture->DefaultValue().IsNull());
  const TQVTFieldDef* id = fields[2];
  EXPECT_EQ(id->AdvancedFieldType(), aftAutoInc);
  EXPECT_EQ(id->BaseFieldType(), bftSignedInt32);
  EXPECT_EQ(id->AutoincIncrement(), 2);
  EXPECT_EQ(id->AutoincInitialValue(), 10);
  EXPECT_EQ(id->AutoincMinValue(), 1);
  EXPECT_EQ(id->AutoincMaxValue(), 1000);
  EXPECT_TRUE(id->AutoincCycled());

  // Two, not three: the temporary index never reached the stream.
  ASSERT_EQ(indexes.Count(), 2);
  const TQVTIndexDef* pk = indexes.GetItem(0);
  EXPECT_EQ(pk->Name(), "PK_ID");
  EXPECT_TRUE(pk->Unique());
  EXPECT_TRUE(pk->Primary());
  EXPECT_EQ(pk->RootPageNo(), 7);
  EXPECT_FALSE(pk->Temporary());
  const TQVTIndexDef* ix = indexes.GetItem(1);
  ASSERT_EQ(ix->ColumnCount(), 2);
  EXPECT_EQ(ix->Column(0).FieldName(), "Name");
  EXPECT_TRUE(ix->Column(0).Descending());
  EXPECT_TRUE(ix->Column(0).CaseInsensitive());
  EXPECT_EQ(ix->Column(0).MaxIndexedSize(), 10);
  EXPECT_FALSE(ix->Column(1).Descending());
  EXPECT_EQ(ix->RootPageNo(), -1);

  ASSERT_EQ(constraints.Count(), 4);
  // The casts check that the kind byte led the loader to create the right class, not merely to
  // record the right number.
  const auto* nn = dynamic_cast<const TQVTConstraintDefNotNull*>(constraints[0]);
  ASSERT_NE(nn, nullptr);
  EXPECT_EQ(nn->ColumnName(), "Name");
  EXPECT_EQ(nn->TableName(), "T");
  EXPECT_EQ(nn->TableObjectID(), 100);
  const auto* ck = dynamic_cast<const TQVTConstraintDefCheck*>(constraints[1]);
  ASSERT_NE(ck, nullptr);
  EXPECT_EQ(ck->MinValue().AsInteger(), 1);
  EXPECT_TRUE(ck->MaxValue().IsNull());
  const auto* pkc = dynamic_cast<const TQVTConstraintDefPrimary*>(constraints[2]);
  ASSERT_NE(pkc, nullptr);
  EXPECT_EQ(pkc->ConstraintType(), ctPK);
  EXPECT_EQ(pkc->IndexName(), "PK_ID");
  EXPECT_EQ(pkc->Columns(), (std::vector<TQVTConstraintColumn>{{"ID", 3}}));
  const auto* uq = constraints[3];
  EXPECT_EQ(uq->ConstraintType(), ctUnique);
  // A UNIQUE constraint shares its stored layout with PRIMARY KEY, so the class must be told apart
  // by the kind byte alone.
  EXPECT_EQ(dynamic_cast<const TQVTConstraintDefPrimary*>(uq), nullptr);

  TQVTMemoryStream out;
  fields.SaveToStream(&out);
  indexes.SaveToStream(&out);
  constraints.SaveToStream(&out);
  EXPECT_EQ(BytesOf(out), golden.Bytes);
}

// A stream cut inside an item raises that item's read code; the lists read
// before keep everything, the list being read keeps its complete items.
TEST(MetadataStreamTest, TruncationRaisesTheItemsCodeAndKeepsWhatWasRead) {
  struct Case {
    const char* mark;
    int32_t delta;  // bytes of the item that remain
    int32_t code;
    int32_t list;  // 0 fields, 1 indexes, 2 constraints: the list that fails
    int32_t kept;  // items of that list read completely
  };
  // Where an item has several parts, the delta picks the part that fails. For "f0", 0 bytes fail
  // on the length (10166), while 3 bytes leave the length and two of the four characters, so the
  // text fails (10167). Codes such as 10159 and 10166 occur in more than one list, which is why
  // list and kept are checked as well.
  const Case cases[] = {
      {"fields", 0, 10159, 0, 0},
      {"fields", 3, 10159, 0, 0},
      {"f0", 0, 10166, 0, 0},
      {"f0", 3, 10167, 0, 0},
      {"f0.id", 2, 10169, 0, 0},
      {"f0.base", 0, 10187, 0, 0},
      {"f0.adv", 0, 10188, 0, 0},
      {"f0.size", 1, 10189, 0, 0},
      {"f0.inc", 7, 30407, 0, 0},
      {"f0.init", 0, 30408, 0, 0},
      {"f0.min", 4, 30409, 0, 0},
      {"f0.max", 0, 30410, 0, 0},
      {"f0.cycled", 0, 30411, 0, 0},
      {"f0.default", 0, 10183, 0, 0},
      {"f0.default.null", 0, 10184, 0, 0},
      {"f0.default.size", 3, 10185, 0, 0},
      {"f0.default.data", 3, 10186, 0, 0},
      {"f1.alg", 0, 10192, 0, 1},
      {"f1.mode", 0, 10193, 0, 1},
      {"f1.block", 2, 10194, 0, 1},
      {"f1.inc", 0, 30407, 0, 1},
      {"f1.default", 1, 10184, 0, 1},
      {"f2", 0, 10166, 0, 2},
      {"indexes", 0, 10159, 1, 0},
      {"i0.type", 0, 10349, 1, 0},
      {"i0.unique", 0, 10350, 1, 0},
      {"i0.primary", 0, 10351, 1, 0},
      {"i0.count", 2, 10352, 1, 0},
      {"i0.root", 3, 10353, 1, 0},
      {"i0.c0", 0, 10358, 1, 0},
      {"i0.c0", 2, 10359, 1, 0},
      {"i0.c0.desc", 0, 10360, 1, 0},
      {"i0.c0.case", 0, 10361, 1, 0},
      {"i0.c0.max", 3, 20168, 1, 0},
      {"i1.c1", 0, 10358, 1, 1},
      {"constraints", 2, 10159, 2, 0},
      {"k0", 0, 10220, 2, 0},
      {"k0.base", 0, 10166, 2, 0},
      {"k0.schemaid", 0, 10249, 2, 0},
      {"k0.tableid", 1, 10250, 2, 0},
      {"k0.columnid", 3, 10251, 2, 0},
      {"k0.schema", 0, 10252, 2, 0},
      {"k0.schema", 1, 10253, 2, 0},
      {"k0.table", 0, 10254, 2, 0},
      {"k0.table", 2, 10255, 2, 0},
      {"k0.column", 0, 10256, 2, 0},
      {"k0.column", 4, 10257, 2, 0},
      {"k1.schemaid", 0, 10230, 2, 1},
      {"k1.tableid", 3, 10231, 2, 1},
      {"k1.columnid", 0, 10232, 2, 1},
      {"k1.schema", 0, 10233, 2, 1},
      {"k1.schema", 1, 10234, 2, 1},
      {"k1.table", 0, 10235, 2, 1},
      {"k1.table", 1, 10236, 2, 1},
      {"k1.column", 0, 10237, 2, 1},
      {"k1.column", 2, 10238, 2, 1},
      {"k1.min", 0, 10183, 2, 1},
      {"k1.max", 1, 10184, 2, 1},
      {"k2", 0, 10220, 2, 2},
      {"k2.schemaid", 0, 30303, 2, 2},
      {"k2.tableid", 0, 30304, 2, 2},
      {"k2.indexid", 0, 30317, 2, 2},
      {"k2.schema", 0, 30305, 2, 2},
      {"k2.schema", 4, 30306, 2, 2},
      {"k2.table", 3, 30307, 2, 2},
      {"k2.table", 5, 30308, 2, 2},
      {"k2.index", 0, 30321, 2, 2},
      {"k2.index", 6, 30322, 2, 2},
      {"k2.count", 0, 30309, 2, 2},
      {"k2.c0", 0, 30310, 2, 2},
      {"k2.c0.name", 0, 30311, 2, 2},
      {"k2.c0.name", 5, 30312, 2, 2},
      {"k3", 0, 10220, 2, 3},
  };
  const TGolden golden = GoldenMetadata();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mark) + " + " + std::to_string(c.delta));
    // Keeps everything before the mark plus delta bytes. "f0.size" lies at offset 15, so a delta
    // of 1 leaves 16 bytes, one of the four that the size needs.
    std::vector<uint8_t> cut(golden.Bytes.begin(),
                             golden.Bytes.begin() + golden.At(c.mark) + c.delta);
    auto in = StreamOf(cut);
    TQVTFieldDefs fields;
    TQVTIndexDefs indexes;
    TQVTConstraintDefs constraints;
    TQVTMetaObjectDefs* lists[] = {&fields, &indexes, &constraints};
    // Items each list holds once fully read; 2 for the indexes, as the temporary one is not
    // stored.
    const int32_t complete[] = {3, 2, 4};
    auto raised = Raised([&] {
      // The exception leaves this loop, so lists after the failing one are never loaded and must
      // stay empty.
      for (TQVTMetaObjectDefs* list : lists) list->LoadFromStream(in.get());
    });
    EXPECT_EQ(raised.Code, c.code);
    EXPECT_NE(raised.Message.find("Cannot read from stream"), std::string::npos) << raised.Message;
    for (int32_t l = 0; l < 3; ++l) {
      // For a cut at "k1.min" (list 2, kept 1) this expects 3 fields, 2 indexes and 1 constraint.
      // For a cut at "indexes" (list 1, kept 0) it expects 3, 0 and 0.
      int32_t expected = l < c.list ? complete[l] : l == c.list ? c.kept : 0;
      EXPECT_EQ(lists[l]->Count(), expected) << "list " << l;
    }
  }
}

// A stream that takes only part of an item raises that item's write code.
// The stream is full at Capacity = the item's offset in the golden stream plus
// the bytes of the item that still fit.
TEST(MetadataStreamTest, ShortWritesRaiseTheItemsWriteCode) {
  struct Case {
    const char* mark;
    int32_t delta;  // bytes of the item that fit
    int32_t code;
  };
  // A prefixed string is two items here: its prefix, then length byte and characters together.
  // "k0.schema" with 0 bytes fails on the prefix (10243), with 1 byte on the short string (10244).
  // A 32-bit prefix needs 4 bytes before the second code appears, as in "k2.schema" with 4.
  const Case cases[] = {
      {"fields", 0, 10158},
      {"fields", 3, 10158},
      {"f0", 0, 10164},
      {"f0", 1, 10165},
      {"f0.id", 3, 10168},
      {"f0.base", 0, 10170},
      {"f0.adv", 0, 10171},
      {"f0.size", 2, 10172},
      {"f0.inc", 5, 30412},
      {"f0.init", 0, 30413},
      {"f0.min", 7, 30414},
      {"f0.max", 0, 30415},
      {"f0.cycled", 0, 30416},
      {"f0.default", 0, 10179},
      {"f0.default.null", 0, 10180},
      {"f0.default.size", 1, 10181},
      {"f0.default.data", 2, 10182},
      {"f1.alg", 0, 10175},
      {"f1.mode", 0, 10176},
      {"f1.block", 3, 10177},
      {"indexes", 1, 10158},
      {"i0", 0, 10164},
      {"i0.type", 0, 10344},
      {"i0.unique", 0, 10345},
      {"i0.primary", 0, 10346},
      {"i0.count", 3, 10347},
      {"i0.root", 0, 10348},
      {"i0.c0", 0, 10354},
      {"i0.c0", 1, 10355},
      {"i0.c0.desc", 0, 10356},
      {"i0.c0.case", 0, 10357},
      {"i0.c0.max", 1, 20169},
      {"constraints", 2, 10158},
      {"k0", 0, 10219},
      {"k0.base", 0, 10164},
      {"k0.schemaid", 0, 10240},
      {"k0.tableid", 1, 10241},
      {"k0.columnid", 3, 10242},
      {"k0.schema", 0, 10243},
      {"k0.schema", 1, 10244},
      {"k0.table", 0, 10245},
      {"k0.table", 1, 10246},
      {"k0.column", 0, 10247},
      {"k0.column", 3, 10248},
      {"k1", 0, 10219},
      {"k1.schemaid", 2, 10227},
      {"k1.tableid", 0, 10228},
      {"k1.columnid", 1, 10229},
      {"k1.schema", 0, 10221},
      {"k1.schema", 1, 10222},
      {"k1.table", 0, 10223},
      {"k1.table", 2, 10224},
      {"k1.column", 0, 10225},
      {"k1.column", 1, 10226},
      {"k1.min", 0, 10179},
      {"k1.max", 1, 10180},
      {"k2", 0, 10219},
      {"k2.schemaid", 0, 30313},
      {"k2.tableid", 2, 30314},
      {"k2.indexid", 0, 30318},
      {"k2.schema", 0, 30315},
      {"k2.schema", 4, 30316},
      {"k2.table", 3, 30317},
      {"k2.table", 5, 30318},
      {"k2.index", 0, 30323},
      {"k2.index", 4, 30324},
      {"k2.count", 1, 30319},
      {"k2.c0", 0, 30320},
      {"k2.c0.name", 0, 30321},
      {"k2.c0.name", 4, 30322},
  };
  // Built once and saved again for each case, so this also relies on a failed save leaving the
  // definitions unchanged.
  TQVTFieldDefs fields;
  TQVTIndexDefs indexes;
  TQVTConstraintDefs constraints;
  BuildFieldDefs(fields);
  BuildIndexDefs(indexes);
  BuildConstraintDefs(constraints);
  const TGolden golden = GoldenMetadata();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mark) + " + " + std::to_string(c.delta));
    testing::VectorStream out;
    // "f0.default.data" lies at offset 58, so a delta of 2 gives a capacity of 60: 'a' and 'b'
    // fit, 'c' and the zero byte do not.
    const int32_t capacity = golden.At(c.mark) + c.delta;
    out.SetCapacity(capacity);
    auto raised = Raised([&] {
      fields.SaveToStream(&out);
      indexes.SaveToStream(&out);
      constraints.SaveToStream(&out);
    });
    EXPECT_EQ(raised.Code, c.code);
    EXPECT_NE(raised.Message.find("Cannot write to stream"), std::string::npos) << raised.Message;
    // What was written before the short item is the golden stream's start.
    ASSERT_EQ(static_cast<int32_t>(out.Bytes().size()), capacity);
    // Only the length of the written bytes limits this comparison; the size check above must stop
    // the test first, or a longer output would read past the golden bytes.
    EXPECT_TRUE(std::equal(out.Bytes().begin(), out.Bytes().end(), golden.Bytes.begin()));
  }
}

// Values no stored definition can hold raise the read code of their item.
TEST(MetadataStreamTest, ImpossibleValuesRaiseTheItemsReadCode) {
  // Overwrites bytes in place at mark + offset. The stream keeps its length, so every later mark
  // stays valid.
  struct Patch {
    const char* mark;
    int32_t offset;
    std::vector<uint8_t> bytes;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    int32_t code;
    const char* message;
  };
  auto le32 = [](int32_t v) {
    std::vector<uint8_t> b;
    // Lowest byte first, as the stream stores integers: 257 becomes 1, 1, 0, 0. The cast to
    // unsigned makes -1 four bytes of 255 without shifting a negative number.
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return b;
  };
  // Most cases change one item. The wide text case changes three, because the types are read
  // before the size and must form a valid pair for the size to be reached. Root page -1 is legal,
  // as IX_Name shows, so -2 is the nearest refused value. "k0.table" is stored as 2, 1, 'T';
  // changing its second byte to 0 contradicts the prefix, which demands 2 - 1 = 1.
  const Case cases[] = {
      {"negative field count", {{"fields", 0, le32(-1)}}, 10159, "Invalid definition count"},
      {"storage type unknown", {{"f0.base", 0, {0}}}, 10187, "Invalid storage type"},
      {"storage type BFILE", {{"f0.base", 0, {25}}}, 10187, "Invalid storage type"},
      {"storage type beyond the enumeration",
       {{"f0.base", 0, {26}}},
       10187,
       "Invalid storage type"},
      {"declared type of another storage type",
       {{"f0.adv", 0, {3}}},
       10188,
       "Invalid declared type"},
      {"declared type beyond the enumeration",
       {{"f0.adv", 0, {37}}},
       10188,
       "Invalid declared type"},
      {"negative field size", {{"f0.size", 0, le32(-1)}}, 10189, "Invalid field size"},
      {"wide text size beyond 32 bits",
       {{"f0.base", 0, {4}}, {"f0.adv", 0, {4}}, {"f0.size", 0, le32(INT32_MAX - 1)}},
       10189,
       "Invalid field size"},
      {"compression algorithm", {{"f1.alg", 0, {4}}}, 10192, "Invalid compression algorithm"},
      {"compression mode", {{"f1.mode", 0, {10}}}, 10193, "Invalid compression mode"},
      {"negative block size", {{"f1.block", 0, le32(-1)}}, 10194, "Invalid BLOB block size"},
      {"negative index count", {{"indexes", 0, le32(-1)}}, 10159, "Invalid definition count"},
      {"index type", {{"i0.type", 0, {2}}}, 10349, "Invalid index type"},
      {"negative column count", {{"i0.count", 0, le32(-1)}}, 10352, "Invalid index column count"},
      {"root page below -1", {{"i0.root", 0, le32(-2)}}, 10353, "Invalid root page"},
      {"negative maximum indexed size",
       {{"i0.c0.max", 0, le32(-1)}},
       20168,
       "Invalid maximum indexed size"},
      {"negative constraint count",
       {{"constraints", 0, le32(-5)}},
       10159,
       "Invalid definition count"},
      {"foreign key constraint", {{"k0", 0, {1}}}, 30316, "Unknown Constraint Type: '1'"},
      {"constraint type beyond the enumeration",
       {{"k0", 0, {5}}},
       30316,
       "Unknown Constraint Type: '5'"},
      {"byte prefix 0", {{"k0.schema", 0, {0}}}, 10252, "Invalid short string size"},
      {"length byte other than prefix - 1",
       {{"k0.table", 1, {0}}},
       10255,
       "Invalid short string length"},
      {"int32 prefix 0", {{"k2.schema", 0, le32(0)}}, 30305, "Invalid short string size"},
      {"int32 prefix beyond a short string",
       {{"k2.schema", 0, le32(257)}},
       30305,
       "Invalid short string size"},
      {"int32 prefix length byte", {{"k2.table", 4, {5}}}, 30308, "Invalid short string length"},
      {"negative constraint column count",
       {{"k2.count", 0, le32(-1)}},
       30309,
       "Invalid constraint column count"},
      {"constraint column prefix",
       {{"k2.c0.name", 0, le32(300)}},
       30311,
       "Invalid short string size"},
  };
  const TGolden golden = GoldenMetadata();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that patches do not add up.
    std::vector<uint8_t> bytes = golden.Bytes;
    for (const Patch& p : c.patches)
      std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + golden.At(p.mark) + p.offset);
    auto in = StreamOf(bytes);
    TQVTFieldDefs fields;
    TQVTIndexDefs indexes;
    TQVTConstraintDefs constraints;
    auto raised = Raised([&] {
      fields.LoadFromStream(in.get());
      indexes.LoadFromStream(in.get());
      constraints.LoadFromStream(in.get());
    });
    EXPECT_EQ(raised.Code, c.code);
    // The code alone would not do: a stream cut inside the same item raises it too. The text tells
    // an invalid value from a short read.
    EXPECT_NE(raised.Message.find(c.message), std::string::npos) << raised.Message;
  }
}

// Names longer than their stored length field can hold are refused when set,
// so that no stream is ever written with a length that wraps.
TEST(MetadataStreamTest, NamesThatTheirLengthFieldCannotHoldAreRefused) {
  // Lengths on both sides of the two limits: 254 for byte-prefixed names, 255 for plain and
  // int32-prefixed ones.
  const std::string n254(254, 'a'), n255(255, 'b'), n256(256, 'c');
  TQVTFieldDef field;
  EXPECT_EQ(Raised([&] { field.SetName(n256); }).Code, 10433);
  // A refused name leaves the old one in place, here still empty.
  EXPECT_EQ(field.Name(), "");
  field.SetName(n255);
  EXPECT_EQ(field.Name(), n255);

  TQVTIndexColumn column;
  EXPECT_EQ(Raised([&] { column.SetFieldName(n256); }).Code, 10433);

  TQVTConstraintDefNotNull nn;
  // The same 255 bytes that a field name may have are too many here, because NOT NULL stores its
  // names with one-byte prefixes.
  auto raised = Raised([&] { nn.SetNames(n255, "T", ""); });
  EXPECT_EQ(raised.Code, 10433);
  EXPECT_EQ(raised.Message, "Name '" + n255 + "' is too long: 255 bytes, at most 254");
  EXPECT_EQ(Raised([&] { nn.SetNames("C", n255, ""); }).Code, 10433);
  // "C" was valid by itself but was not stored: SetNames takes over either all of its names or
  // none.
  EXPECT_EQ(nn.ColumnName(), "");
  EXPECT_EQ(Raised([&] { nn.SetTableSchemaName(n255); }).Code, 10433);

  TQVTConstraintDefUnique uq;
  EXPECT_EQ(Raised([&] { uq.SetIndexName(n256); }).Code, 10433);
  EXPECT_EQ(Raised([&] { uq.AddColumn(n256, 1); }).Code, 10433);
  // The refused column was not added, so the count and the column list cannot disagree.
  EXPECT_EQ(uq.ColumnCount(), 0);

  // The longest names that fit are written and read back whole.
  TQVTConstraintDefs defs;
  // Uses each form at its limit: the constraint name has 255 bytes behind a plain length byte,
  // while the CHECK's column, table and schema names have 254 and so a prefix of 255.
  TQVTConstraintDefCheck* ck = defs.AddCheck();
  ck->SetName(n255);
  ck->SetNames(n254, n254, "");
  ck->SetTableSchemaName(n254);
  TQVTConstraintDefUnique* u = defs.AddUnique();
  // With 32-bit prefixes these names may have 255 bytes, giving a prefix of 256, the largest the
  // reader accepts.
  u->SetTableName(n255);
  u->SetIndexName(n255);
  u->AddColumn(n255, 7);
  TQVTMemoryStream out;
  defs.SaveToStream(&out);
  auto in = StreamOf(BytesOf(out));
  TQVTConstraintDefs back;
  back.LoadFromStream(in.get());
  // Also shows that the first constraint was read to its exact end; a length off by one would make
  // the second start at the wrong byte.
  ASSERT_EQ(back.Count(), 2);
  const auto* ck2 = dynamic_cast<const TQVTConstraintDefCheck*>(back[0]);
  ASSERT_NE(ck2, nullptr);
  EXPECT_EQ(ck2->Name(), n255);
  EXPECT_EQ(ck2->ColumnName(), n254);
  EXPECT_EQ(ck2->TableSchemaName(), n254);
  const auto* u2 = dynamic_cast<const TQVTConstraintDefUnique*>(back[1]);
  ASSERT_NE(u2, nullptr);
  EXPECT_EQ(u2->TableName(), n255);
  EXPECT_EQ(u2->Columns()[0].ColumnName, n255);
}

}  // namespace
}  // namespace qvt
