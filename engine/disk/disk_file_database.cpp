/*
 * Makes the disk database object with its settings copied from the parameter record.
 */
#include "engine/disk/disk_file_database.h"

namespace qvt {

TQVTDiskFileDatabaseData::TQVTDiskFileDatabaseData(const TQVTFileDatabaseParams& Params)
    : TQVTDiskDatabaseData(Params.FileName, Params.SessionName) {
  SetReadOnly(Params.ReadOnly);
  SetPassword(Params.Password);
  SetPageSize(Params.PageSize);
  SetPageCountInExtent(Params.PageCountInExtent);
  SetMaxSessionCount(Params.MaxSessionCount);
}

// The qualified call bypasses virtual dispatch; an unqualified one would name this same override
// and recurse without end.
bool TQVTDiskFileDatabaseData::GetSuppressDBHeaderErrors() const {
  return const_cast<TQVTDiskFileDatabaseData*>(this)
      ->TQVTDiskDatabaseData::GetSuppressDBHeaderErrors();
}

std::unique_ptr<TQVTDatabaseData> CreateDiskFileDatabaseData(const TQVTFileDatabaseParams& Params) {
  return std::make_unique<TQVTDiskFileDatabaseData>(Params);
}

}  // namespace qvt
