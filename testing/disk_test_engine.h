// A disk database for tests: a new database file in a temporary directory
// and one connected session, closed and removed with the object.
#pragma once

#include <memory>
#include <string>

#include "engine/disk/disk_database_data.h"
#include "testing/temp_dir.h"

namespace qvt::testing {

// A session of the disk database as the tests drive it.
class TQVTTestDiskSession : public TQVTDiskDatabaseSession {
 public:
  int32_t SessionID() const override { return FSessionID; }
  void SetSessionID(int32_t Value) override { FSessionID = Value; }
  bool MultiUser() const override { return FMultiUser; }
  void SetMultiUser(bool Value) override { FMultiUser = Value; }
  bool Exclusive() const override { return FExclusive; }
  void SetRepairNeeded(bool Value) override { RepairNeeded = Value; }
  bool InTransaction() const override { return Transaction; }
  void EndTransaction() override {
    Transaction = false;
    ++EndedTransactions;
  }

  bool FMultiUser = false;
  bool FExclusive = false;
  bool RepairNeeded = false;
  bool Transaction = false;
  int EndedTransactions = 0;

 private:
  int32_t FSessionID = -1;
};

// Creates FileName (unless it exists and Create is false) and connects Session.
inline std::unique_ptr<TQVTDiskDatabaseData> OpenDiskDatabase(const std::string& FileName,
                                                              TQVTTestDiskSession& Session,
                                                              bool Create) {
  auto db = std::make_unique<TQVTDiskDatabaseData>(FileName, "Default");
  if (Create) db->CreateDatabase();
  db->ConnectSession(&Session);
  return db;
}

// The disk database of the contract suite: it owns its directory and session.
class TQVTOwnedDiskDatabase : public TQVTDiskDatabaseData {
 public:
  TQVTOwnedDiskDatabase(std::unique_ptr<TempDir> Dir, const std::string& FileName)
      : TQVTDiskDatabaseData(FileName, "Default"), FDir(std::move(Dir)) {
    CreateDatabase();
    ConnectSession(&FSession);
  }
  ~TQVTOwnedDiskDatabase() override {
    FreeAllTableData();
    try {
      DisconnectSession(&FSession);
    } catch (...) {
    }
  }

 private:
  std::unique_ptr<TempDir> FDir;
  TQVTTestDiskSession FSession;
};

struct TQVTDiskEngine {
  static std::unique_ptr<TQVTDatabaseData> NewDatabase() {
    auto dir = std::make_unique<TempDir>();
    const std::string file = dir->File("contract.qvt");
    return std::make_unique<TQVTOwnedDiskDatabase>(std::move(dir), file);
  }
};

}  // namespace qvt::testing
