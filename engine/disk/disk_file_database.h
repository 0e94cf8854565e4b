// The disk database as the session layer's registry makes it.
//
// TQVTDiskFileDatabaseData is the disk database object with the face the
// engine sessions read (TQVTFileDatabase); CreateDiskFileDatabaseData is the
// factory the program registers for file databases
// (TQVTDatabaseDataRegistry::RegisterFileDatabaseFactory).
#pragma once

#include <memory>

#include "engine/disk/disk_database_data.h"
#include "engine/table/file_database.h"

namespace qvt {

class TQVTDiskFileDatabaseData final : public TQVTDiskDatabaseData, public TQVTFileDatabase {
 public:
  // Closed, configured from Params (file name, session name, read-only flag,
  // password record, geometry for a new file, maximum connections).
  explicit TQVTDiskFileDatabaseData(const TQVTFileDatabaseParams& Params);

  const TQVTPassword& GetPassword() const override { return FPasswordView(); }
  bool GetEncrypted() const override { return Encrypted(); }
  int32_t PageSize() const override { return TQVTDiskDatabaseData::PageSize(); }
  int32_t PageCountInExtent() const override { return TQVTDiskDatabaseData::PageCountInExtent(); }
  int32_t MaxSessionCount() const override { return TQVTDiskDatabaseData::MaxSessionCount(); }
  bool GetSuppressDBHeaderErrors() const override;
  void SetSuppressDBHeaderErrors(bool Value) override {
    TQVTDiskDatabaseData::SetSuppressDBHeaderErrors(Value);
  }
  void TruncateDatabase() override { TQVTDiskDatabaseData::TruncateDatabase(); }
  int32_t GetDBFileConnectionsCount() override {
    return TQVTDiskDatabaseData::GetDBFileConnectionsCount();
  }

 private:
  const TQVTPassword& FPasswordView() const {
    return *const_cast<TQVTDiskFileDatabaseData*>(this)->Password();
  }
};

std::unique_ptr<TQVTDatabaseData> CreateDiskFileDatabaseData(const TQVTFileDatabaseParams& Params);

}  // namespace qvt
