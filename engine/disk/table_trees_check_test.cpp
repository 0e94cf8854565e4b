/*
 * Tests how table metadata is stored and read back, and what the storage check reports for sound
 * and damaged databases. The metadata tests work on byte vectors in memory. The storage tests
 * share one sample database, built once and kept as bytes; they change a copy at page offsets, or
 * rewrite its metadata file through the page manager, and Check opens the result read-only and
 * returns the report. Expected texts are put together from the page numbers kept with the sample,
 * so they follow its layout. Many problem lines are compared by position, so the order in which
 * the check visits metadata, trees and pages matters here too.
 */
#include "engine/disk/table_trees_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/memory_stream.h"
#include "engine/disk/table_metadata.h"
#include "engine/file/database_check.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/disk_test_support.h"
#include "engine/file/transacted_internal_file.h"
#include "testing/raised.h"
#include "testing/table_storage_builder.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using qvt::testing::BuildSampleDatabase;
using qvt::testing::Raised;
using qvt::testing::ReadFileBytes;
using qvt::testing::TempDir;
using qvt::testing::TQVTDiskSettingsGuard;
using qvt::testing::TQVTSampleTable;
using qvt::testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

// --- the stored metadata ---------------------------------------------------------

Bytes StreamBytes(TQVTMemoryStream& Stream) {
  // Copies from the start of the buffer up to the stream's size, so the position left behind by
  // earlier writes does not matter.
  return Bytes(Stream.Buffer(), Stream.Buffer() + Stream.GetSize());
}

// Builds a stream ready for loading. The position goes back to 0 because the write leaves it at
// the end, where a load would find nothing; an empty vector skips the write, since its data
// pointer may be null.
std::unique_ptr<TQVTMemoryStream> StreamOf(const Bytes& b) {
  auto stream = std::make_unique<TQVTMemoryStream>();
  if (!b.empty()) stream->Write(b.data(), static_cast<int32_t>(b.size()));
  stream->SetPosition(0);
  return stream;
}

// Pins the stored form byte for byte in both directions. Integers are little-endian, so root
// 0x01020304 is stored as 4, 3, 2, 1 and -1 as four 0xFF bytes: 12 bytes of list counts plus two
// 4-byte roots make 20.
TEST(TableMetadataTest, EmptyListsAndRootsInTheirStoredForm) {
  TQVTTableMetadata meta;
  meta.RecordPageIndexRootPageNo = 0x01020304;
  meta.BlobPageIndexRootPageNo = -1;
  TQVTMemoryStream stream;
  meta.SaveToStream(&stream);
  // Three empty lists (a 4-byte count each), then the two root pages.
  const Bytes golden = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(StreamBytes(stream), golden);

  TQVTTableMetadata back;
  // Loads the fixed bytes and not the stream just saved, so a change made to both the writer and
  // the reader alike would still fail.
  auto in = StreamOf(golden);
  back.LoadFromStream(in.get());
  EXPECT_EQ(back.RecordPageIndexRootPageNo, 0x01020304);
  EXPECT_EQ(back.BlobPageIndexRootPageNo, -1);
  // Both roots end exactly at byte 20, so nothing is left to count as trailing.
  EXPECT_EQ(back.TrailingBytes, 0);
}

// Roots and trailing bytes as read: every cut and bad value gets its section's
// code; bytes after the last section are counted, not refused.
TEST(TableMetadataTest, RootSectionsAreChecked) {
  // Three zero counts, 12 bytes in all. They load without error, so each failure below comes from
  // the roots, and the first root starts at position 12 in the expected texts.
  const Bytes lists = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Returns a fresh copy of the empty lists followed by tail, so the cases cannot affect one
  // another.
  auto with = [&](Bytes tail) {
    Bytes b = lists;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // The code tells which root failed: the first belongs to the record manager's section, the
  // second to the BLOB manager's. A tail of {7, 0} gives a 14-byte stream, so reading 4 bytes at
  // position 12 gets 2. With {7, 0, 0, 0} the first root is complete and the failure moves to
  // position 16. The value -1 is allowed as "no tree", so -2 is the nearest refused value, and the
  // bytes 0, 0, 0, 0x80 give the lowest 32-bit integer.
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t code;
    std::string text;
  } cases[] = {
      {"no record manager section", lists, kQVTErrReadRecordManagerMetadata,
       "Cannot read from stream. Position = 12, Stream size = 12, Block size = 4, Bytes Read = 0"},
      {"record root cut", with({7, 0}), kQVTErrReadRecordManagerMetadata,
       "Cannot read from stream. Position = 12, Stream size = 14, Block size = 4, Bytes Read = 2"},
      {"record root below -1", with({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
       kQVTErrReadRecordManagerMetadata,
       "Invalid record page index root page read from stream: -2"},
      {"no BLOB manager section", with({7, 0, 0, 0}), kQVTErrReadBlobManagerMetadata,
       "Cannot read from stream. Position = 16, Stream size = 16, Block size = 4, Bytes Read = 0"},
      {"BLOB root below -1", with({7, 0, 0, 0, 0, 0, 0, 0x80}), kQVTErrReadBlobManagerMetadata,
       "Invalid BLOB page index root page read from stream: -2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQVTTableMetadata meta;
    auto in = StreamOf(c.bytes);
    auto e = Raised([&] { meta.LoadFromStream(in.get()); });
    // Must stop the test here when nothing was raised, because the next lines dereference the
    // result.
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_EQ(e->Message(), c.text);
  }
  TQVTTableMetadata meta;
  // The stream has 12 + 4 + 4 + 3 = 23 bytes. The roots take positions 12 to 19, and the three
  // bytes after them are counted as trailing.
  auto in = StreamOf(with({7, 0, 0, 0, 9, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
  meta.LoadFromStream(in.get());
  EXPECT_EQ(meta.RecordPageIndexRootPageNo, 7);
  EXPECT_EQ(meta.BlobPageIndexRootPageNo, 9);
  EXPECT_EQ(meta.TrailingBytes, 3);
}

// --- the check of a table's storage ------------------------------------------------

constexpr int32_t kPageSize = 512;

// Offsets inside a B-tree page's data area.
constexpr size_t kIsRoot = 0, kLeftPageNo = 2, kRightPageNo = 6, kEntryCount = 14, kEntries = 18;

// Holds the sample shared by the suite and a private file for each test. Table describes where the
// sample's pages lie, and Good holds the bytes of the undamaged file. Tests must change a copy of
// Good, since a change to Good itself would reach the tests that run after it.
class TableStorageCheckTest : public ::testing::Test {
 protected:
  // Builds the sample once for the suite. The file lies in a directory object local to this
  // function, so its bytes are read into Good before that object goes out of scope.
  static void SetUpTestSuite() {
    TQVTDiskSettingsGuard settings;
    TempDir dir;
    const std::string path = dir.File("sample.qvt");
    Table = new TQVTSampleTable(BuildSampleDatabase(path));
    Good = new Bytes(ReadFileBytes(path));
  }
  static void TearDownTestSuite() {
    delete Table;
    delete Good;
  }

  // File offset of a page's data area: 380 bytes come before page 0, each page takes 512 bytes,
  // and its first 40 bytes come before the data. Page 3 gives 380 + 1536 + 40 = 1956. Subtract 40
  // to reach the start of the page.
  static size_t Data(int32_t PageNo) { return 380 + static_cast<size_t>(PageNo) * kPageSize + 40; }
  // The Put helpers overwrite bytes at an absolute file offset without any range check, so callers
  // must build At from Data and a position inside that page.
  static void Put32(Bytes& b, size_t At, int32_t v) { EncodeInt32(b.data() + At, v); }
  static void Put16(Bytes& b, size_t At, uint16_t v) { EncodeFixed16(b.data() + At, v); }
  static int32_t Get32(const Bytes& b, size_t At) { return DecodeInt32(b.data() + At); }

  // Writes Contents as the database file and checks it.
  TQVTDatabaseCheckReport Check(const Bytes& Contents) {
    WriteFileBytes(path_, Contents);
    TQVTDiskPageManager pm;
    bool readOnly = true, repair = false, multiUser = false;
    pm.OpenDatabase(path_, TQVTPassword{}, readOnly, repair, false, multiUser);
    // The check runs while the database is open, and the report is returned by value, so it can be
    // used after the close.
    TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&pm, repair);
    pm.CloseDatabase();
    return report;
  }

  // Joins the problem lines for failure messages, so a failed comparison shows the whole report
  // and not just the line that differed.
  static std::string Lines(const std::vector<std::string>& Lines) {
    std::string all;
    for (const std::string& line : Lines) all += line + "\n";
    return all;
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. They are
  // static because gtest makes a new fixture object for each test.
  static TQVTSampleTable* Table;
  static Bytes* Good;
  TQVTDiskSettingsGuard settings_;
  TempDir dir_;
  // Must stay declared after dir_: members are initialised in declaration order, and this
  // initialiser calls dir_.
  std::string path_ = dir_.File("db.qvt");
};

TQVTSampleTable* TableStorageCheckTest::Table = nullptr;
Bytes* TableStorageCheckTest::Good = nullptr;

// The baseline for the damage tests: the undamaged sample has to give no problem, or a line found
// later could not be put down to the damage.
TEST_F(TableStorageCheckTest, SoundTableIsConsistentAndEveryPageIsReached) {
  const TQVTDatabaseCheckReport report = Check(*Good);
  EXPECT_TRUE(report.Consistent()) << Lines(report.Problems);
  ASSERT_EQ(report.TableChecks.size(), 1u);
  const TQVTTableCheckInfo& table = report.TableChecks[0];
  EXPECT_EQ(table.Name, "customer");
  EXPECT_TRUE(table.MetadataRead);
  EXPECT_EQ(table.FieldCount, 3);
  ASSERT_EQ(table.Trees.size(), 4u);
  EXPECT_EQ(table.TreesChecked(), 4);
  // This is the order of the report's trees, and other tests rely on it by number: 0 is the record
  // page index, 1 the BLOB page index, 2 ByID and 3 ByName.
  const char* names[] = {"record page index", "BLOB page index", "index 'ByID'", "index 'ByName'"};
  // The record page index has one entry per record page, the BLOB page index one for the single
  // shared page, and each record index one per record, hence 800 twice.
  const int64_t entries[] = {static_cast<int64_t>(Table->RecordPages.size()), 1, 800, 800};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(table.Trees[i].Name, names[i]);
    EXPECT_EQ(table.Trees[i].Entries, entries[i]);
    EXPECT_EQ(table.Trees[i].Problem, "");
  }
  EXPECT_EQ(table.Trees[0].RootPageNo, Table->RecordPageIndex.RootPageNo);
  EXPECT_EQ(table.Trees[3].RootPageNo, Table->ByName.RootPageNo);
  // At least two levels are needed so that the damage tests can change a child pointer in the root
  // and the links between leaves.
  EXPECT_GE(table.Trees[3].Depth, 2);
  EXPECT_FALSE(table.Trees[2].ShortKeysOnly);
  EXPECT_TRUE(table.Trees[3].ShortKeysOnly);
  // Shows that the sample does hold neighbours with equal short keys. Without them, the tolerance
  // for cut keys would never be exercised.
  EXPECT_GT(table.Trees[3].UndecidedPairs, 0);
  ASSERT_EQ(table.Notes.size(), 1u);
  EXPECT_NE(table.Notes[0].find("index 'ByName': keys are cut to MaxIndexedSize"),
            std::string::npos);
  EXPECT_EQ(table.RecordPages, static_cast<int32_t>(Table->RecordPages.size()));
  EXPECT_EQ(table.RecordCount, 800);
  EXPECT_EQ(table.BlobPages, 1);
  EXPECT_EQ(table.LargeBlobPages, 3);
  // Every used page is reached: map pages, internal files and the table's
  // pages make up the whole file.
  EXPECT_EQ(report.TablePages,
            table.TreePages() + table.RecordPages + table.BlobPages + table.LargeBlobPages);
  // Equality here means that no used page is left unreached. One page reached by nobody would make
  // UsedPages larger than the sum.
  EXPECT_EQ(report.UsedPages, report.InternalFilePages + report.TablePages);
}

// One damage of the file, and the first inconsistency of the tree it hits.
struct Damage {
  // Shown through SCOPED_TRACE, so a failure inside the shared loop says which damage caused it.
  const char* name;
  // Edits a copy of the good file in place, using the layout in the table to find the bytes.
  std::function<void(Bytes&, const TQVTSampleTable&)> apply;
  // Index into the table's trees, -1 for none.
  int tree;
  // The tree's first inconsistency, built from the table's layout.
  std::function<std::string(const TQVTSampleTable&)> expected;
};

// Applies one damage at a time and expects it in one tree alone: the named tree reports its first
// inconsistency, and the other trees must stay without a problem.
TEST_F(TableStorageCheckTest, DamagedIndexPagesAreReportedPerTree) {
  // Uses at(), so a sample with too few leaves throws instead of giving a meaningless page number.
  auto leaf = [](const testing::TQVTSampleTree& t, size_t i) { return t.LeafPages.at(i); };
  const Damage cases[] = {
      {"two entries swapped",
       [&](Bytes& b, const TQVTSampleTable& t) {
         // Swaps the first two whole entries, key and reference together. Entry 0 is compared with
         // nothing before it on this first leaf, so the break in order shows at entry 1, which now
         // holds the smaller key.
         const size_t at = Data(leaf(t.ByID, 0)) + kEntries;
         const size_t size = t.ByID.KeySize + t.ByID.ReferenceSize;
         std::swap_ranges(b.begin() + at, b.begin() + at + size, b.begin() + at + size);
       },
       2,
       [&](const TQVTSampleTable& t) {
         return "PageNo=" + std::to_string(leaf(t.ByID, 0)) +
                " EntryNo=1: the entry does not come after the entry before it in key order";
       }},
      {"level link broken",
       [&](Bytes& b, const TQVTSampleTable& t) {
         Put32(b, Data(leaf(t.ByID, 0)) + kRightPageNo, -1);
       },
       2,
       [&](const TQVTSampleTable& t) {
         // EntryNo=-1 marks a finding about the page as a whole and not about one of its entries.
         // The expected neighbour is the next leaf in the sample's leaf order.
         return "PageNo=" + std::to_string(leaf(t.ByID, 0)) +
                " EntryNo=-1: RightPageNo -1, expected " + std::to_string(leaf(t.ByID, 1));
       }},
      {"level link cycle",
       [&](Bytes& b, const TQVTSampleTable& t) {
         // Leaf 1 now points back to leaf 0, whose right neighbour is leaf 1, so following the
         // links alone would go round for ever. The report has to name the wrong link instead.
         Put32(b, Data(leaf(t.ByName, 1)) + kRightPageNo, leaf(t.ByName, 0));
       },
       3,
       [&](const TQVTSampleTable& t) {
         return "PageNo=" + std::to_string(leaf(t.ByName, 1)) + " EntryNo=-1: RightPageNo " +
                std::to_string(leaf(t.ByName, 0)) + ", expected " +
                std::to_string(leaf(t.ByName, 2));
       }},
      {"child points to its own page",
       [&](Bytes& b, const TQVTSampleTable& t) {
         // An entry in the root is a key followed by a 4-byte child page number. Skipping one
         // whole entry and then one key lands on the second entry's child, which is set to the
         // root itself.
         const size_t at = Data(t.ByName.RootPageNo) + kEntries;
         const size_t entry = t.ByName.KeySize + 4;
         Put32(b, at + entry + t.ByName.KeySize, t.ByName.RootPageNo);
       },
       3,
       [&](const TQVTSampleTable& t) {
         return "PageNo=" + std::to_string(t.ByName.RootPageNo) +
                " EntryNo=-1: the page is reached twice";
       }},
      {"entry count too large",
       [&](Bytes& b, const TQVTSampleTable& t) {
         // A count of 1000 cannot fit in a 512-byte page even at one byte per entry. The check
         // must refuse the count before it reads entries beyond the page.
         Put16(b, Data(leaf(t.RecordPageIndex, 0)) + kEntryCount, 1000);
       },
       0,
       [&](const TQVTSampleTable& t) {
         const std::string p = std::to_string(leaf(t.RecordPageIndex, 0));
         return "PageNo=" + p +
                " EntryNo=-1: Index page is damaged: 1000 entries do not fit in "
                "the page. PageNo=" +
                p + " - Native error: 20341";
       }},
      {"a page below the root marked as root",
       [&](Bytes& b, const TQVTSampleTable& t) { b[Data(leaf(t.ByID, 1)) + kIsRoot] = 1; }, 2,
       [&](const TQVTSampleTable& t) {
         return "PageNo=" + std::to_string(leaf(t.ByID, 1)) +
                " EntryNo=-1: a page below the root is marked as root";
       }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps the damages from adding up.
    Bytes damaged = *Good;
    c.apply(damaged, *Table);
    const TQVTDatabaseCheckReport report = Check(damaged);
    ASSERT_FALSE(report.Consistent());
    ASSERT_EQ(report.TableChecks.size(), 1u);
    const TQVTTableCheckInfo& table = report.TableChecks[0];
    for (int i = 0; i < static_cast<int>(table.Trees.size()); ++i) {
      // The remaining trees are still listed and must have an empty Problem, which shows that a
      // damaged tree does not spoil the result of its neighbours.
      if (i != c.tree) {
        EXPECT_EQ(table.Trees[i].Problem, "") << table.Trees[i].Name;
        continue;
      }
      EXPECT_EQ(table.Trees[i].Problem, c.expected(*Table));
      // The first problem of the table names the table and the tree.
      EXPECT_EQ(table.Problems.at(0),
                "table 'customer': " + table.Trees[i].Name + ": " + table.Trees[i].Problem);
    }
  }
}

// Damage beyond the trees' own pages: what the trees list, and where it
// does not agree with the pages and the records.
TEST_F(TableStorageCheckTest, ListedPagesAndRecordsAreCrossChecked) {
  // The problems function gives the lines expected at the start of the report, in order. It is a
  // function because the page numbers are known only once the sample has been built.
  struct Case {
    const char* name;
    std::function<void(Bytes&, const TQVTSampleTable&)> apply;
    std::function<std::vector<std::string>(const TQVTSampleTable&)> problems;
  } cases[] = {
      {"a record slot cleared",
       [&](Bytes& b, const TQVTSampleTable& t) { b[Data(t.RecordPages[0])] &= ~0x04; },
       [&](const TQVTSampleTable& t) {
         // Mask 0x04 is bit 2 of the first byte, so clearing it empties slot 2 of the first record
         // page. Two lines follow from it: the page holds one record fewer than listed, and ByID's
         // entry 2 still names the record (page, 2) that is gone.
         const std::string p = std::to_string(t.RecordPages[0]);
         const std::string m = std::to_string(t.MaxRecordsOnPage);
         const std::string m1 = std::to_string(t.MaxRecordsOnPage - 1);
         return std::vector<std::string>{
             "table 'customer': record page index: record page " + p + " holds " + m1 +
                 " records, the index lists " + m,
             "table 'customer': index 'ByID': page " + std::to_string(t.ByID.LeafPages[0]) +
                 " entry 2 names record (" + p + ", 2), which the table does not hold",
         };
       }},
      {"a record page of another table",
       [&](Bytes& b, const TQVTSampleTable& t) { Put32(b, Data(t.RecordPages[1]) - 40 + 22, 7); },
       [&](const TQVTSampleTable& t) {
         // The damage steps back 40 bytes from the data area to the start of the page and writes 7
         // at offset 22, where the page keeps its ObjectID.
         return std::vector<std::string>{"table 'customer': record page index: record page " +
                                         std::to_string(t.RecordPages[1]) +
                                         " carries ObjectID 7 instead of the table's 100"};
       }},
      {"the record count disagrees with the most-updated file",
       [&](Bytes& b, const TQVTSampleTable& t) {
         // N = 3 values, then TableState, then RecordCount.
         Put32(b, Data(t.MostUpdatedPageNo) + 10 + 4 + 24 + 4, 801);
       },
       [&](const TQVTSampleTable&) {
         // The offset adds up as a 10-byte file header, a 4-byte field count, three 8-byte last
         // values (24) and a 4-byte TableState, which leads to RecordCount. It is set to 801
         // against the 800 records listed.
         return std::vector<std::string>{
             "table 'customer': record page index: lists 800 records, the most-updated file "
             "counts 801"};
       }},
      {"the most-updated file too short for its field count",
       [&](Bytes& b, const TQVTSampleTable& t) { Put32(b, Data(t.MostUpdatedPageNo) + 10, 1000); },
       [&](const TQVTSampleTable&) {
         // The file has 4 + 3 * 8 + 4 + 4 = 36 bytes. A field count of 1000 would need 4 + 8000 +
         // 4 + 4 = 8012, so the count must be compared with the file's size before the values are
         // read.
         return std::vector<std::string>{
             "table 'customer': the most-updated file (36 bytes) does not hold its 1000 last "
             "values, TableState and RecordCount"};
       }},
      {"a shared BLOB page uses other bytes than listed",
       [&](Bytes& b, const TQVTSampleTable& t) {
         // Entries start 2 bytes into the data area, and the 8-byte value 6 bytes into the first
         // entry counts towards the bytes used. Setting it to 11 makes the page's total 33, one
         // more than the index lists.
         EncodeInt64(b.data() + Data(t.SharedBlobPage) + 2 + 6, 11);
       },
       [&](const TQVTSampleTable& t) {
         return std::vector<std::string>{"table 'customer': BLOB page index: BLOB page " +
                                         std::to_string(t.SharedBlobPage) +
                                         " uses 33 bytes, the index lists 32"};
       }},
      {"a record names a BLOB entry the page does not hold",
       [&](Bytes& b, const TQVTSampleTable& t) {
         // The record in slot 0 still names entry 0, but the page's first entry now has ID 5, so
         // the lookup fails although the page itself is listed and has the right type.
         Put16(b, Data(t.SharedBlobPage) + 2, 5);  // the entry's ID
       },
       [&](const TQVTSampleTable& t) {
         return std::vector<std::string>{
             "table 'customer': BLOB values: record (" + std::to_string(t.RecordPages[0]) +
             ", 0), field 'Notes': its value is entry 0 of BLOB page " +
             std::to_string(t.SharedBlobPage) + ", which holds no such entry"};
       }},
      {"a large value's page list names a map page",
       [&](Bytes& b, const TQVTSampleTable& t) { Put32(b, Data(t.LargeBlobPages[2]) + 104, 1); },
       [&](const TQVTSampleTable& t) {
         // The third large page holds the value's page list, and one number in it is replaced by
         // 1, a free space map page. The second line is a consequence: the data page that number
         // used to name is still marked in use, but nothing leads to it any more.
         return std::vector<std::string>{
             "table 'customer': BLOB values: record (" + std::to_string(t.RecordPages[0]) +
                 ", 1), field 'Notes': its large value at page " +
                 std::to_string(t.LargeBlobPages[0]) + ": data page 1 is a free space map page",
             "1 page of type TableBlob Page is marked in use, but nothing reaches it (a "
             "damaged table above stopped the walk): " +
                 std::to_string(t.LargeBlobPages[1])};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = *Good;
    c.apply(damaged, *Table);
    const TQVTDatabaseCheckReport report = Check(damaged);
    const std::vector<std::string> expected = c.problems(*Table);
    // Only the leading lines are compared, because one damage can cause further findings after
    // them. The size check must come first, or the loop could read past the end of the report.
    ASSERT_GE(report.Problems.size(), expected.size()) << Lines(report.Problems);
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(report.Problems[i], expected[i]) << Lines(report.Problems);
  }
}

// The pages of a record page index listed twice: the index pages are owned
// by the index, and the record page index cannot list them as record pages.
TEST_F(TableStorageCheckTest, PageReachedByTwoOwnersIsReported) {
  Bytes damaged = *Good;
  // The last entry of the record page index's last leaf names the first
  // ByID leaf, a page after every record page (ascending order stays).
  const int32_t last = Table->RecordPageIndex.LeafPages.back();
  // The entry count is a 16-bit field, so it is read with the 16-bit decoder.
  const int32_t count = DecodeFixed16(damaged.data() + Data(last) + kEntryCount);
  const int32_t target = Table->ByID.LeafPages[0];
  // The target must be greater than the last record page. Otherwise the changed entry would break
  // the key order, and the tree's own problem would be reported instead of the two lines expected
  // here.
  ASSERT_GT(target, Table->RecordPages.back());
  // Entries in this leaf are 6 bytes long with the page number first, so the last one starts at
  // (count - 1) * 6: with 5 entries, 24 bytes after the first. Only its 4-byte page number
  // changes.
  Put32(damaged, Data(last) + kEntries + static_cast<size_t>(count - 1) * 6, target);
  const TQVTDatabaseCheckReport report = Check(damaged);
  const std::string t = std::to_string(target);
  // The record pages are claimed before ByID is walked. The page is therefore first refused for
  // its type, and the claim conflict then appears under ByID, the second owner to reach it.
  const std::vector<std::string> expected = {
      "table 'customer': record page index: record page " + t +
          " is of type TableIndex Page instead of TableRecord Page",
      "table 'customer': index 'ByID': page " + t +
          " is also reached by the record pages of table 'customer'"};
  ASSERT_GE(report.Problems.size(), 2u) << Lines(report.Problems);
  EXPECT_EQ(report.Problems[0], expected[0]);
  EXPECT_EQ(report.Problems[1], expected[1]);
}

// Equal short keys of a cut index are accepted in either order; keys that
// differ in their stored bytes are not.
TEST_F(TableStorageCheckTest, CutKeysAreOrderedByTheirShortKeysOnly) {
  const int32_t keySize = Table->ByName.KeySize;
  // A leaf entry of ByName is the short key followed by a 6-byte record reference.
  const size_t entry = keySize + 6;
  // Find neighbours on one leaf with equal and with different short keys.
  size_t equalAt = 0, differentAt = 0;
  int32_t equalLeaf = -1, differentLeaf = -1;
  for (int32_t leafNo : Table->ByName.LeafPages) {
    const size_t base = Data(leafNo) + kEntries;
    const int32_t count = DecodeFixed16(Good->data() + Data(leafNo) + kEntryCount);
    // Stopping at i + 1 < count keeps both neighbours on the same leaf, so a swap is one exchange
    // of adjacent bytes.
    for (int32_t i = 0; i + 1 < count; ++i) {
      // Compares the stored key bytes alone and leaves out the references, which differ even where
      // the short keys are equal.
      const bool same =
          std::equal(Good->begin() + base + i * entry, Good->begin() + base + i * entry + keySize,
                     Good->begin() + base + (i + 1) * entry);
      // Keeps the first pair of each kind; a leaf number of -1 means that none has been found yet.
      if (same && equalLeaf == -1) equalLeaf = leafNo, equalAt = base + i * entry;
      if (!same && differentLeaf == -1) differentLeaf = leafNo, differentAt = base + i * entry;
    }
  }
  // The sample must offer both kinds of pair. If it did not, the offsets would stay 0 and the
  // swaps would damage the start of the file.
  ASSERT_NE(equalLeaf, -1);
  ASSERT_NE(differentLeaf, -1);

  Bytes swappedEqual = *Good;
  // Moves whole entries, so each reference stays with its key. The swapped leaf then differs only
  // in the order of two records with the same short key.
  std::swap_ranges(swappedEqual.begin() + equalAt, swappedEqual.begin() + equalAt + entry,
                   swappedEqual.begin() + equalAt + entry);
  TQVTDatabaseCheckReport report = Check(swappedEqual);
  EXPECT_TRUE(report.Consistent()) << Lines(report.Problems);

  Bytes swappedDifferent = *Good;
  std::swap_ranges(swappedDifferent.begin() + differentAt,
                   swappedDifferent.begin() + differentAt + entry,
                   swappedDifferent.begin() + differentAt + entry);
  report = Check(swappedDifferent);
  ASSERT_FALSE(report.Consistent());
  // A search with rfind from position 0 is a test for a prefix. It fixes the page but leaves the
  // entry number open, as that depends on where the first differing pair was found.
  EXPECT_EQ(report.TableChecks.at(0).Trees.at(3).Problem.rfind(
                "PageNo=" + std::to_string(differentLeaf) + " EntryNo=", 0),
            0u)
      << report.TableChecks.at(0).Trees.at(3).Problem;
}

// A metadata file that does not decode: one clear line for the table, and the
// table's pages summed up instead of one line each.
TEST_F(TableStorageCheckTest, MetadataFileThatDoesNotDecode) {
  // The contents are stored uncompressed, so the decoder meets these bytes as they are. In the
  // garbage case the count 5 is read from the first 4 bytes, then the byte 0xFF is taken as a
  // length of 255 at position 5, where 2 bytes are left.
  struct Case {
    const char* name;
    Bytes contents;
    TQVTCompressionAlgorithm algorithm;
    std::string first;
  } cases[] = {
      {"garbage",
       {5, 0, 0, 0, 0xFF, 'x', 'y'},
       acaNone,
       "table 'customer': the metadata file cannot be decoded: Cannot read from stream. "
       "Position = 5, Stream size = 7, Block size = 255, Bytes Read = 2 - Native error: 10167"},
      {"a negative field count",
       {0xFF, 0xFF, 0xFF, 0xFF},
       acaNone,
       "table 'customer': the metadata file cannot be decoded: Invalid definition count read "
       "from stream: -1 - Native error: 10159"},
      {"empty",
       {},
       acaNone,
       "table 'customer': the metadata file cannot be decoded: Cannot read from stream. "
       "Position = 0, Stream size = 0, Block size = 4, Bytes Read = 0 - Native error: 10159"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the good file, since the rewrite below changes the file on disk.
    WriteFileBytes(path_, *Good);
    {
      // Inner scope: the file is closed and its page manager destroyed before the bytes are read
      // back and checked. Here the database is opened for writing, unlike in Check.
      TQVTDiskPageManager pm;
      bool readOnly = false, repair = false, multiUser = false;
      pm.OpenDatabase(path_, TQVTPassword{}, readOnly, repair, false, multiUser);
      TQVTInternalDBTransactedAccessFile file(&pm, ptTableMetaData);
      file.OpenFile(Table->MetadataPageNo);
      // Replaces the metadata file's contents in session -2, and ApplyChanges names the same
      // session before the database is closed.
      file.WriteFile(-2, c.contents.data(), static_cast<int32_t>(c.contents.size()), c.algorithm,
                     0);
      pm.ApplyChanges(-2);
      pm.CloseDatabase();
    }
    const Bytes contents = ReadFileBytes(path_);
    const TQVTDatabaseCheckReport report = Check(contents);
    // One line for the metadata, then one for each kind of page that is now unreached: record,
    // BLOB and index pages. The 4 BLOB pages are the shared one and the three of the large value.
    ASSERT_EQ(report.Problems.size(), 4u) << Lines(report.Problems);
    EXPECT_EQ(report.Problems[0], c.first);
    EXPECT_EQ(report.Problems[1].rfind(
                  std::to_string(Table->RecordPages.size()) +
                      " pages of type TableRecord Page are marked in use, but nothing reaches",
                  0),
              0u);
    EXPECT_EQ(report.Problems[2].rfind("4 pages of type TableBlob Page", 0), 0u);
    EXPECT_NE(report.Problems[3].find(" pages of type TableIndex Page are marked in use"),
              std::string::npos);
    ASSERT_EQ(report.TableChecks.size(), 1u);
    EXPECT_FALSE(report.TableChecks[0].MetadataRead);
    // The root pages are named in the metadata, so without it there is no tree to walk.
    EXPECT_EQ(report.TableChecks[0].TreesChecked(), 0);
  }
}

// Metadata that decodes but does not describe the table's storage.
TEST_F(TableStorageCheckTest, MetadataThatDoesNotFitTheStorage) {
  // Here change edits the decoded metadata before it is saved again, and trailing is the number of
  // extra bytes added after it. An empty first means that the expected text depends on page
  // numbers and is checked separately below.
  struct Case {
    const char* name;
    std::function<void(TQVTTableMetadata&)> change;
    int32_t trailing;
    std::string first;
  } cases[] = {
      {"bytes after the last section", [](TQVTTableMetadata&) {}, 3,
       "table 'customer': the metadata file holds 3 bytes after its last section"},
      {"no record page index", [](TQVTTableMetadata& m) { m.RecordPageIndexRootPageNo = -1; }, 0,
       "table 'customer': record page index: the table has none (root page -1)"},
      {"BLOB fields without a BLOB page index",
       [](TQVTTableMetadata& m) { m.BlobPageIndexRootPageNo = -1; }, 0,
       "table 'customer': BLOB page index: the table has BLOB fields but no BLOB page index "
       "(root page -1)"},
      {"an index over a field the table lacks",
       [](TQVTTableMetadata& m) { m.IndexDefs().Items(0)->Column(0).SetFieldName("Code"); }, 0,
       "table 'customer': index 'ByID': its key cannot be laid out: Cannot find index field "
       "'Code' - Native error: 20043"},
      {"an index without a tree",
       [](TQVTTableMetadata& m) { m.IndexDefs().Items(1)->SetRootPageNo(-1); }, 0,
       "table 'customer': index 'ByName': the index has no tree (root page -1)"},
      {"an index whose root is another index's",
       [](TQVTTableMetadata& m) {
         // Item 0 is ByID and item 1 is ByName, so both definitions now lead to ByID's tree.
         m.IndexDefs().Items(1)->SetRootPageNo(m.IndexDefs().Items(0)->RootPageNo());
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path_, *Good);
    {
      TQVTDiskPageManager pm;
      bool readOnly = false, repair = false, multiUser = false;
      pm.OpenDatabase(path_, TQVTPassword{}, readOnly, repair, false, multiUser);
      TQVTInternalDBTransactedAccessFile file(&pm, ptTableMetaData);
      file.OpenFile(Table->MetadataPageNo);
      TQVTTableMetadata meta;
      // Reads the real metadata, changes one thing and writes it back, so whatever the check
      // reports comes from that one change and not from a description made up by hand.
      meta.ReadFile(file, -2);
      c.change(meta);
      TQVTMemoryStream stream;
      meta.SaveToStream(&stream);
      // Adds the extra bytes after the last section and before compression, so they belong to the
      // decoded contents and are counted by the loader as trailing.
      for (int32_t i = 0; i < c.trailing; ++i) stream.Write("x", 1);
      file.WriteFile(-2, stream.Buffer(), static_cast<int32_t>(stream.GetSize()), acaZLIB, 1);
      pm.ApplyChanges(-2);
      pm.CloseDatabase();
    }
    const TQVTDatabaseCheckReport report = Check(ReadFileBytes(path_));
    ASSERT_FALSE(report.Consistent());
    if (!c.first.empty()) {
      EXPECT_EQ(report.Problems.at(0), c.first) << Lines(report.Problems);
    } else {
      // ByName's key size differs from the pages of ByID it now names.
      const std::string root = std::to_string(Table->ByID.RootPageNo);
      // Entry -1 shows that the shared root is refused as a page. Only the start of the text is
      // compared, so the wording of the reason is left open.
      EXPECT_EQ(
          report.TableChecks.at(0).Trees.at(3).Problem.rfind("PageNo=" + root + " EntryNo=-1: ", 0),
          0u)
          << Lines(report.Problems);
    }
  }
}

TEST_F(TableStorageCheckTest, DamagedCompressedMetadataIsReported) {
  // The loop changes 28 bytes, from offset 12 to 39 of the data area. The file header and the
  // first two bytes of the compressed stream stay intact, so the failure comes while
  // decompressing. XOR with a value other than zero is certain to change each byte.
  Bytes damaged = *Good;
  // The compressed stream begins after the 10-byte file header.
  for (size_t i = 12; i < 40; ++i) damaged[Data(Table->MetadataPageNo) + i] ^= 0x5A;
  const TQVTDatabaseCheckReport report = Check(damaged);
  ASSERT_FALSE(report.Problems.empty());
  // The text says "cannot be read" and not "cannot be decoded": the contents never reach the
  // metadata loader, because the file layer fails first.
  EXPECT_EQ(
      report.Problems[0].rfind("table 'customer': the metadata file cannot be read: Table file "
                               "decompression error. Possible table corruption",
                               0),
      0u)
      << report.Problems[0];
  EXPECT_FALSE(report.TableChecks.at(0).MetadataRead);
}

}  // namespace
}  // namespace qvt
