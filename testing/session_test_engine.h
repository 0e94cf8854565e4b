// Engines for the session layer's tests, registered in the process-wide
// registry as a program registers the real ones (engine/runtime): "MEMORY"
// is a test database object unless a test names another, "TEMP" is the
// temporary engine, and file databases are TQVTTestFileDatabaseData unless a
// test names another factory.
//
// TQVTTestFileDatabaseData keeps its tables' records in memory (the test
// engine) but holds a real file: the first connect opens it through TQVTFile
// (exclusively when the session asks for it, so that other handles and
// processes are refused as the disk engine refuses them), the last
// disconnect closes it, and CreateDatabase writes it. Which tables "are in
// the file" is a list of names, so that opening a missing table fails as it
// does on disk. Its password is the one it was made with; a non-empty one
// makes it "encrypted".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/database_file.h"
#include "engine/memtemp/temporary_database_data.h"
#include "engine/session/database_registry.h"
#include "engine/table/file_database.h"
#include "engine/table/locking_table.h"
#include "platform/os/file.h"
#include "platform/text/name_compare.h"
#include "testing/table_test_engine.h"

namespace qvt::testing {

// Codes the test file database raises where the disk engine raises its own.
inline constexpr int32_t kTestErrTableNotInFile = 20132;
inline constexpr int32_t kTestErrModeMismatch = 20235;

class TQVTNamedTestDatabaseData : public TQVTTestDatabaseData {
 public:
  explicit TQVTNamedTestDatabaseData(std::string_view Name) { FDatabaseName = Name; }
};

class TQVTTestFileDatabaseData;

// Its table locks are granted and recorded.
class TQVTTestFileTableData : public TQVTTestTableData, public TQVTLockingTable {
 public:
  TQVTTestFileTableData(TQVTTestFileDatabaseData* Database, std::string_view Name);
  void CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                   const TQVTIndexDefs& IndexDefs,
                   const TQVTConstraintDefs& ConstraintDefs) override;
  void OpenTable(TQVTTableCursor* Cursor) override;
  void DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) override;
  void RenameTable(std::string_view NewTableName, TQVTTableCursor* Cursor) override;
  bool LockTable(TQVTTableCursor* Cursor, int32_t LockSessionID, uint8_t LockType, int32_t TryCount,
                 int32_t Delay, bool AllowXIRWAfterSIRW) override {
    LastLockSessionID = LockSessionID;
    LastLockType = LockType;
    return true;
  }
  bool UnlockTable(TQVTTableCursor* Cursor, int32_t LockSessionID, uint8_t LockType,
                   bool IgnoreIfNoLock) override {
    LastLockSessionID = LockSessionID;
    LastLockType = LockType;
    return !IgnoreIfNoLock;
  }

  int32_t LastLockSessionID = -1;
  uint8_t LastLockType = 0xFF;

 private:
  TQVTTestFileDatabaseData* FFileDatabase;
};

class TQVTTestFileDatabaseData : public TQVTTestDatabaseData, public TQVTFileDatabase {
 public:
  explicit TQVTTestFileDatabaseData(const TQVTFileDatabaseParams& Params) {
    FDatabaseName = Params.FileName;
    FSessionName = Params.SessionName;
    FReadOnly = Params.ReadOnly;
    FPassword = Params.Password;
    FPageSize = Params.PageSize;
    FPageCountInExtent = Params.PageCountInExtent;
    FMaxSessionCount = Params.MaxSessionCount;
    ++Made;
  }
  ~TQVTTestFileDatabaseData() override {
    FreeAllTableData();
    FFile.Close();
    ++Freed;
  }

  void ConnectSession(TQVTDatabaseSession* Session) override {
    TQVTDatabaseLock lock(*this);
    if (!FFile.IsOpen()) {
      const int error = FFile.Open(
          FDatabaseName, FReadOnly ? TQVTFileAccess::faRead : TQVTFileAccess::faReadWrite,
          Session->Exclusive() ? TQVTFileShare::fsExclusive : TQVTFileShare::fsDenyNone);
      if (error != 0)
        QVTRaise(kQVTErrDatabaseFileOpen, kQVTMsgDatabaseFileOpen, FDatabaseName, error, "refused");
      FMultiUser = Session->MultiUser();
      Session->SetRepairNeeded(false);
    } else if (Session->MultiUser() != FMultiUser) {
      QVTRaise(kTestErrModeMismatch,
               "Cannot open database in multi-user and signle-user mode at the same time");
    }
    TQVTTestDatabaseData::ConnectSession(Session);
    if (FMultiUser) Session->SetSessionID(FNextSlot++);
  }
  void DisconnectSession(TQVTDatabaseSession* Session) override {
    TQVTDatabaseLock lock(*this);
    TQVTTestDatabaseData::DisconnectSession(Session);
    if (FSessionList.empty()) FFile.Close();
  }
  void CreateDatabase() override {
    TQVTFile file;
    int error = file.Create(FDatabaseName, TQVTFileShare::fsExclusive, TQVTCreateMode::cmAlways);
    if (error == 0) {
      int64_t done = 0;
      error = file.WriteAt("QVTTEST", 7, 0, &done);
    }
    if (error != 0 || FailCreate)
      QVTRaise(kQVTErrDatabaseFileCreate, kQVTMsgDatabaseFileCreate, FDatabaseName, error,
               "refused");
  }
  void GetTablesList(std::vector<std::string>& List) override {
    TQVTDatabaseLock lock(*this);
    List.insert(List.end(), Stored.begin(), Stored.end());
  }
  TQVTTableData* CreateTableData(TQVTTableCursor* Cursor) override {
    TQVTDatabaseLock lock(*this);
    return RegisterTableData(
        std::make_unique<TQVTTestFileTableData>(this, Cursor->CursorFields().TableName));
  }

  // --- TQVTFileDatabase -----------------------------------------------------------------
  const TQVTPassword& GetPassword() const override { return FPassword; }
  bool GetEncrypted() const override { return !FPassword.Password.Empty(); }
  int32_t PageSize() const override { return FPageSize; }
  int32_t PageCountInExtent() const override { return FPageCountInExtent; }
  int32_t MaxSessionCount() const override { return FMaxSessionCount; }
  bool GetSuppressDBHeaderErrors() const override { return FSuppress; }
  void SetSuppressDBHeaderErrors(bool Value) override { FSuppress = Value; }
  void TruncateDatabase() override { ++Truncations; }
  int32_t GetDBFileConnectionsCount() override { return static_cast<int32_t>(FSessionList.size()); }

  bool IsStored(std::string_view Name) const {
    return std::any_of(Stored.begin(), Stored.end(),
                       [&](const std::string& n) { return SameName(n, Name); });
  }
  void Unstore(std::string_view Name) {
    Stored.erase(std::remove_if(Stored.begin(), Stored.end(),
                                [&](const std::string& n) { return SameName(n, Name); }),
                 Stored.end());
  }
  bool FileOpen() const { return FFile.IsOpen(); }

  // The tables "in the file".
  std::vector<std::string> Stored;
  static inline bool FailCreate = false;
  int Truncations = 0;
  // Objects made and freed in this process (for lifetime checks).
  static inline int Made = 0;
  static inline int Freed = 0;

 private:
  TQVTFile FFile;
  TQVTPassword FPassword;
  int32_t FPageSize;
  int32_t FPageCountInExtent;
  int32_t FMaxSessionCount;
  bool FSuppress = false;
  int32_t FNextSlot = 0;
};

inline TQVTTestFileTableData::TQVTTestFileTableData(TQVTTestFileDatabaseData* Database,
                                                    std::string_view Name)
    : TQVTTestTableData(Database, Name), FFileDatabase(Database) {}

inline void TQVTTestFileTableData::CreateTable(TQVTTableCursor* Cursor,
                                               const TQVTFieldDefs& FieldDefs,
                                               const TQVTIndexDefs& IndexDefs,
                                               const TQVTConstraintDefs& ConstraintDefs) {
  TQVTTestTableData::CreateTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
  if (!FFileDatabase->IsStored(FTableName)) FFileDatabase->Stored.push_back(FTableName);
}

inline void TQVTTestFileTableData::OpenTable(TQVTTableCursor* Cursor) {
  if (!FFileDatabase->IsStored(FTableName))
    QVTRaise(kTestErrTableNotInFile, "Table '%s' not found", FTableName);
  TQVTTestTableData::OpenTable(Cursor);
}

inline void TQVTTestFileTableData::DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) {
  TQVTTestTableData::DeleteTable(Cursor, DesignMode);
  FFileDatabase->Unstore(FTableName);
}

inline void TQVTTestFileTableData::RenameTable(std::string_view NewTableName,
                                               TQVTTableCursor* Cursor) {
  const std::string old = FTableName;
  TQVTTestTableData::RenameTable(NewTableName, Cursor);
  FFileDatabase->Unstore(old);
  FFileDatabase->Stored.emplace_back(NewTableName);
}

// Registers the test engines in the process-wide registry for one test and
// frees every database object afterwards.
class TQVTSessionEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TQVTDatabaseDataRegistry& r = DatabaseDataRegistry();
    r.Clear();
    r.RegisterPermanentDatabase("MEMORY", MemoryFactory());
    r.RegisterPermanentDatabase("TEMP", [] { return CreateTemporaryDatabaseData(); });
    r.RegisterFileDatabaseFactory(FileFactory());
  }
  void TearDown() override { DatabaseDataRegistry().Clear(); }
  // The factory of file databases: the test file database unless a test
  // names another.
  virtual TQVTFileDatabaseFactory FileFactory() {
    return [](const TQVTFileDatabaseParams& Params) {
      return std::make_unique<TQVTTestFileDatabaseData>(Params);
    };
  }
  // The factory of "MEMORY": the test engine unless a test names another.
  virtual TQVTPermanentDatabaseFactory MemoryFactory() {
    return [] { return std::make_unique<TQVTNamedTestDatabaseData>("MEMORY"); };
  }
};

}  // namespace qvt::testing
