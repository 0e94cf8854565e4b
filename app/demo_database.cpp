/*
 * Builds a new database file holding one table of made-up customers. The word lists feed two small
 * random helpers, and a single generator seeded from the options drives all the draws, so adding,
 * removing or moving a draw changes the values that come after it. The table is defined, created
 * and opened first. Then the rows go in one by one through a cursor, inside one transaction that
 * is rolled back when anything throws.
 */
#include "app/demo_database.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string_view>

#include "engine/disk/disk_file_database.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/session.h"
#include "engine/types/datetime.h"

namespace qvt {

namespace {

// A company name takes one word from each of three lists, giving 26 * 20 * 8 = 4160 possible
// names. With 1000 rows some may repeat.
constexpr std::array<std::string_view, 26> kCompanyFirst = {
    "Amberleaf",  "Brightwater", "Cobalt",      "Driftwood", "Evergreen",  "Foxglove",   "Granite",
    "Harborline", "Indigo",      "Juniper",     "Keystone",  "Lanternfly", "Meadowlark", "Nimbus",
    "Orchard",    "Pinecone",    "Quarrystone", "Riverbend", "Saffron",    "Tidewater",  "Upland",
    "Velvetine",  "Willowmere",  "Yarrow",      "Zephyr",    "Northgate"};
constexpr std::array<std::string_view, 20> kCompanyTrade = {
    "Bakery",        "Bicycles",  "Books",       "Ceramics",  "Coffee Roasters",
    "Garden Supply", "Hardware",  "Instruments", "Kites",     "Lighting",
    "Maps & Charts", "Optics",    "Paper Goods", "Pottery",   "Rope & Sail",
    "Saddlery",      "Tea House", "Textiles",    "Toy Works", "Woodcraft"};
constexpr std::array<std::string_view, 8> kCompanyForm = {
    "Ltd.", "& Co.", "Inc.", "GmbH", "S.A.", "Trading", "Cooperative", "Partners"};
constexpr std::array<std::string_view, 24> kFirstNames = {
    "Ada",   "Bruno",  "Chiara", "Dmitri", "Elena",  "Farid",  "Greta", "Hiro",
    "Ines",  "Jonas",  "Keiko",  "Lars",   "Maren",  "Nadia",  "Oskar", "Priya",
    "Quinn", "Rafael", "Sanne",  "Tomas",  "Ulrike", "Viktor", "Wen",   "Yusuf"};
constexpr std::array<std::string_view, 24> kLastNames = {
    "Abbott",   "Brandt", "Castell",  "Dalton",    "Eriksen", "Fontaine", "Gallo",    "Hartmann",
    "Ibarra",   "Jansen", "Kowalski", "Lindqvist", "Moreau",  "Novak",    "Okafor",   "Petrov",
    "Quintero", "Rossi",  "Sato",     "Thorne",    "Uribe",   "Varga",    "Whitlock", "Zeller"};
constexpr std::array<std::string_view, 16> kStreetNames = {
    "Alder",  "Birch", "Cedar",  "Elm",      "Hawthorn", "Linden", "Maple",  "Oak",
    "Poplar", "Rowan", "Spruce", "Sycamore", "Chestnut", "Hazel",  "Laurel", "Aspen"};
constexpr std::array<std::string_view, 6> kStreetKinds = {"Street", "Lane",   "Road",
                                                          "Way",    "Avenue", "Close"};
struct TCity {
  // CountryCode is text because it is pasted after the plus sign of the phone number.
  std::string_view City, Country, CountryCode;
};
// Keeping city, country and code in one entry means that a single pick gives a row whose address
// and phone prefix agree.
constexpr std::array<TCity, 16> kCities = {{{"Lisbon", "Portugal", "351"},
                                            {"Porto", "Portugal", "351"},
                                            {"Lyon", "France", "33"},
                                            {"Hamburg", "Germany", "49"},
                                            {"Leipzig", "Germany", "49"},
                                            {"Utrecht", "Netherlands", "31"},
                                            {"Gdansk", "Poland", "48"},
                                            {"Bergen", "Norway", "47"},
                                            {"Tampere", "Finland", "358"},
                                            {"Cork", "Ireland", "353"},
                                            {"Valencia", "Spain", "34"},
                                            {"Turin", "Italy", "39"},
                                            {"Brno", "Czechia", "420"},
                                            {"Halifax", "Canada", "1"},
                                            {"Tucson", "United States", "1"},
                                            {"Dunedin", "New Zealand", "64"}}};
constexpr std::array<std::string_view, 10> kNotes = {
    "Prefers delivery in the morning.",
    "Pays by bank transfer within 30 days.",
    "Asked for the new catalogue.",
    "Order volume grew steadily this year.",
    "Contact by e-mail only.",
    "Seasonal business: most orders in spring.",
    "Requested samples before the next order.",
    "Warehouse closed on Fridays.",
    "Long-standing customer; send the anniversary card.",
    "Credit limit reviewed last quarter."};

// Draws one index and returns a reference into the list itself; the lists here live as long as the
// program, so the reference stays valid. The distribution includes both ends, hence N - 1. N must
// be at least 1, since for 0 the subtraction wraps to the largest size_t.
template <typename T, size_t N>
const T& Pick(std::mt19937& Random, const std::array<T, N>& From) {
  return From[std::uniform_int_distribution<size_t>(0, N - 1)(Random)];
}

// Both ends can be drawn, and Low must not be greater than High.
int Between(std::mt19937& Random, int Low, int High) {
  return std::uniform_int_distribution<int>(Low, High)(Random);
}

// The list hands out a new definition, which is filled in place. Types declared without a length
// leave Size at 0.
void AddField(TQVTFieldDefs& Fields, const char* Name, TQVTAdvancedFieldType Type,
              int32_t Size = 0) {
  TQVTFieldDef* f = Fields.AddCreated();
  f->SetName(Name);
  f->SetFieldDefDataType(Type, Size);
}

// Writes into the cursor's current record, so it has to run between InternalInsert and
// InternalPost.
void SetText(TQVTCursor& Cursor, std::string_view Field, std::string_view Text) {
  TQVTVariant v;
  v.SetAsAnsiString(Text);
  Cursor.SetFieldValue(Field, v);
}

}  // namespace

// With Rows at 0 or below the loop body is skipped, and the result is a database with an empty
// table.
void CreateDemoDatabase(const std::string& Path, const TQVTDemoDatabaseOptions& Options) {
  struct stat st;
  // stat also succeeds for a directory, so whatever already has this name stops the call before
  // the engine is involved.
  if (::stat(Path.c_str(), &st) == 0)
    throw std::runtime_error("the file " + Path + " exists already");
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  // The registry outlives this call, so a factory registered earlier by the program is kept, and
  // the disk one is added just when there is none.
  if (!registry.HasFileDatabaseFactory())
    registry.RegisterFileDatabaseFactory(CreateDiskFileDatabaseData);

  TQVTLocalSession session;
  // CreateDatabase takes no arguments, so the name and the file path must be set on the session
  // before it.
  session.SetDatabaseName("demo");
  session.SetDatabaseFileName(Path);
  session.CreateDatabase();
  session.SetConnected(true);

  TQVTFieldDefs fields;
  // The fill loop never sets this field; the engine numbers the rows as they are inserted.
  AddField(fields, "CustNo", aftAutoInc);
  // The widths leave room for the longest text the lists can give: "Quarrystone Coffee Roasters
  // Cooperative" has 39 characters, against 40 here.
  AddField(fields, "Company", aftString, 40);
  AddField(fields, "Contact", aftString, 30);
  AddField(fields, "Street", aftString, 40);
  AddField(fields, "City", aftString, 25);
  AddField(fields, "Country", aftString, 20);
  AddField(fields, "Phone", aftString, 20);
  AddField(fields, "CreditLimit", aftCurrency);
  AddField(fields, "LastInvoiceDate", aftDate);
  AddField(fields, "Notes", aftMemo);
  // Comes after the last AddField so that all ten fields are covered.
  fields.RecalcFieldOffsets();
  TQVTIndexDefs indexes;
  TQVTIndexDef* primary = indexes.AddCreated();
  primary->SetName("PrimaryKey");
  primary->SetPrimary(true);
  primary->SetUnique(true);
  primary->SetColumnCount(1);
  primary->Column(0).SetFieldName("CustNo");
  // Not marked unique, because two customers can draw the same company name.
  TQVTIndexDef* byCompany = indexes.AddCreated();
  byCompany->SetName("ByCompany");
  byCompany->SetColumnCount(1);
  byCompany->Column(0).SetFieldName("Company");

  // Declared after the session it points to, so it is destroyed first.
  TQVTCursor cursor(&session);
  cursor.SetTableName("customer");
  cursor.CreateTable(fields, indexes, TQVTConstraintDefs());
  cursor.OpenTable();
  // The BLOB stream call takes a field number where SetFieldValue takes a name, so the number is
  // looked up once, ahead of the loop.
  const int32_t notesField = cursor.FieldNoByName("Notes");

  std::mt19937 random(Options.Seed);
  // Fixed dates, not today's, keep the rows independent of the day the program runs. Both ends can
  // be drawn, which makes 2160 possible days.
  const int64_t firstDay = CivilToDayNumber(2021, 1, 1);
  const int64_t lastDay = CivilToDayNumber(2026, 11, 30);
  // The table was created before this point, so a rollback concerns the rows alone.
  session.StartTransaction();
  try {
    for (int32_t row = 0; row < Options.Rows; ++row) {
      // The order matters: prepare the buffer, enter the insert, set the fields and the note, then
      // post.
      cursor.InternalInitRecord(cursor.CurrentRecordBuffer(), true);
      cursor.InternalInsert();
      SetText(cursor, "Company",
              std::string(Pick(random, kCompanyFirst)) + " " +
                  std::string(Pick(random, kCompanyTrade)) + " " +
                  std::string(Pick(random, kCompanyForm)));
      SetText(cursor, "Contact",
              std::string(Pick(random, kFirstNames)) + " " + std::string(Pick(random, kLastNames)));
      SetText(cursor, "Street",
              std::to_string(Between(random, 1, 240)) + " " +
                  std::string(Pick(random, kStreetNames)) + " " +
                  std::string(Pick(random, kStreetKinds)));
      const TCity& city = Pick(random, kCities);
      SetText(cursor, "City", city.City);
      SetText(cursor, "Country", city.Country);
      // The longest number, such as "+351 999 9999", takes 13 characters and the terminator, well
      // within 24 bytes.
      char phone[24];
      // A string_view does not promise a terminating zero, which %s needs, so the code is copied
      // into a string that lives until the call ends. The last group is padded: 7 prints as 0007.
      std::snprintf(phone, sizeof phone, "+%s %03d %04d", std::string(city.CountryCode).c_str(),
                    Between(random, 100, 999), Between(random, 0, 9999));
      SetText(cursor, "Phone", phone);
      TQVTVariant limit, day;
      // Limits are multiples of 500 from 500 to 50000; a draw of 7 gives 3500.
      limit.SetAsCurrency(500.0 * Between(random, 1, 100));
      cursor.SetFieldValue("CreditLimit", limit);
      day.SetAsQVTDate(
          static_cast<int32_t>(std::uniform_int_distribution<int64_t>(firstDay, lastDay)(random)));
      cursor.SetFieldValue("LastInvoiceDate", day);
      // A draw of 0, one case in four, leaves the row without a note and also skips the draw that
      // would choose one.
      if (Between(random, 0, 3) != 0) {
        const std::string_view note = Pick(random, kNotes);
        TQVTLocalBLOBStream* stream =
            cursor.InternalCreateBlobStream(true, false, notesField, bomWrite);
        // The throw lands in the handler below, which undoes the rows inserted so far.
        if (stream == nullptr) throw std::runtime_error("the note of a demo row cannot be written");
        stream->Write(note.data(), static_cast<int32_t>(note.size()));
      }
      cursor.InternalPost(true);
      // A failed post shows up in the cursor's error code, so it is checked after each row and
      // turned into an exception to reach the rollback. Rows are reported from 1: row 0 of the
      // loop is "row 1".
      if (cursor.ErrorCode() != 0)
        throw std::runtime_error(
            "row " + std::to_string(row + 1) + ": " +
            (cursor.ErrorMessage().empty() ? "insert failed" : cursor.ErrorMessage()));
    }
    // Inside the try block, so an exception from the commit leads to the rollback too.
    session.Commit(true);
  } catch (...) {
    // The original exception is passed on unchanged after the rollback.
    session.Rollback();
    throw;
  }
  // The cursor is closed before its session disconnects.
  cursor.CloseTable();
  session.SetConnected(false);
}

}  // namespace qvt
