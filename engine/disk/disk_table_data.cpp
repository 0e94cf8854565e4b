/*
 * Puts table operations onto a page file: the base class does the record, index and cursor work,
 * and the methods here wrap it in table locks, in loading and saving the table's counters, and in
 * page commits. An edit runs BeginEdit (lock, reload the counters), the base edit, FinishEdit
 * (drop old BLOB values, save the counters) and EndEdit (release the lock). Most reads pass
 * through ReadBracket, which makes the counters current for the session before the operation runs.
 * The first cursor opens the files and managers and the last one to leave closes them.
 * FEditPending marks counters that changed in memory and are not yet saved, and the FCounters
 * fields record whose view the memory holds.
 */
#include "engine/disk/disk_table_data.h"

#include <algorithm>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_engine_errors.h"
#include "engine/disk/table_metadata.h"
#include "engine/file/disk_page_manager.h"
#include "engine/meta/meta_stream.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/page_header.h"
#include "engine/table/constraint_manager.h"
#include "engine/table/table_errors.h"

namespace qvt {

namespace {
// Table lock tries: opening (50 x 100 ms), reads and edits (2250 x 40 ms).
constexpr int32_t kOpenLockTries = 50;
constexpr int32_t kOpenLockDelayMs = 100;
// 2250 tries at 40 ms come to about 90 seconds of waiting, against about 5 seconds (50 x 100 ms)
// for an open.
constexpr int32_t kReadLockTries = 2250;
constexpr int32_t kReadLockDelayMs = 40;

// Holds the file's tables lock for a scope, unless Skip.
class TTablesLock {
 public:
  // Callers pass FIsChangingTableList as Skip, so that an OpenTable made from inside
  // DeleteTableFiles does not lock the table list a second time. When LockTables throws, the
  // destructor does not run, so a lock that was not obtained is not released.
  TTablesLock(TQVTDiskDatabaseData& Database, bool Skip) : FDatabase(Database), FHeld(!Skip) {
    if (FHeld) FDatabase.LockTables();
  }
  ~TTablesLock() {
    if (!FHeld) return;
    // The destructor may run while another exception unwinds the stack, and an exception leaving
    // it then would end the process.
    try {
      FDatabase.UnlockTables();
    } catch (...) {
    }
  }
  TTablesLock(const TTablesLock&) = delete;
  TTablesLock& operator=(const TTablesLock&) = delete;

 private:
  TQVTDiskDatabaseData& FDatabase;
  bool FHeld;
};
}  // namespace

TQVTDiskTableData::TQVTDiskTableData(TQVTDiskDatabaseData* DatabaseData)
    : TQVTTableData(DatabaseData) {
  FPageManager = DatabaseData->DiskPageManager();
}

// The managers go before the temporary page manager, because CreateIndexManager gives the index
// manager a raw pointer to it.
TQVTDiskTableData::~TQVTDiskTableData() {
  FreeManagers();
  FBlobManager.reset();
  FTemporaryPageManager.reset();
}

// The cast holds because the constructor accepts nothing but a TQVTDiskDatabaseData.
TQVTDiskDatabaseData& TQVTDiskTableData::Database() const {
  return *static_cast<TQVTDiskDatabaseData*>(FDatabaseData);
}

// True when locks have to be taken against other processes too. Until the table's locks file is
// open the answer is false, so the counter checks made during creation go by session and change
// count alone.
bool TQVTDiskTableData::MultiUser() const {
  return Database().MultiUser() && Database().TableLockManager() != nullptr && FTableLocksFile &&
         FTableLocksFile->IsOpen();
}

// Asks for less than MultiUser, as it does not look at the lock manager. It can be true while
// MultiUser is false: then the sessions of this process lock against each other for edits but read
// without a shared lock.
bool TQVTDiskTableData::SharesLocks() const {
  return Database().SharesLocks() && FTableLocksFile && FTableLocksFile->IsOpen();
}

// Decides whether LoadMostUpdated may skip reading the file. Counters noted for session 2 at
// change count 10 are stale for session 3, and for session 2 as well once the change count is 11.
// With several processes an unchanged count is not enough, and a lock held since the load has to
// vouch for them.
bool TQVTDiskTableData::CountersCurrentFor(int32_t SessionID) {
  if (!FCountersKnown || FCountersSession != SessionID ||
      FCountersChangeCount != Database().DiskPageManager()->ChangeCount())
    return false;
  if (!MultiUser()) return true;
  // The session's ltXIRW, held since the counts were loaded or saved under
  // it, keeps every other session from changing the table (edits, commits
  // and exclusive use all need a lock it excludes).
  if (FCountersUnderTransactionLock && HoldsTransactionLock(SessionID)) return true;
  // Another process may commit whenever this session holds no shared or
  // read-write lock on the table: the counts stay current only while one is
  // held, and only when they were loaded under it.
  const TQVTDTPCSessionInfo* info =
      Database().DiskPageManager()->TablePagesCacheManager()->FindSessionInfo(SessionID);
  // The page cache keeps lock counts per session and table. LockTable and UnlockTable feed them,
  // and LoadMostUpdated sets IsMostUpdatedLoaded, so both have to go on reporting to the cache for
  // this test to work.
  const TQVTDTPCTableInfo* table = info ? info->FindTableInfo(FTableID) : nullptr;
  return table != nullptr && table->IsMostUpdatedLoaded &&
         (table->TableSLockCount > 0 || table->TableRWLockCount > 0);
}

// Records that the counters in memory are this session's view as of the present change count. Call
// it only when memory and the session's file contents agree, that is after a load, a save or the
// session's own commit.
void TQVTDiskTableData::NoteCountersFor(int32_t SessionID) {
  FCountersKnown = true;
  FCountersSession = SessionID;
  FCountersChangeCount = Database().DiskPageManager()->ChangeCount();
  // Remembered separately from the lock itself: a lock taken after the counters were loaded says
  // nothing about changes made before it.
  FCountersUnderTransactionLock = MultiUser() && HoldsTransactionLock(SessionID);
  if (FRecordManager)
    FHighestTableState = std::max(FHighestTableState, FRecordManager->TableState());
}

// The range test keeps numbers such as -2, used here for work on whole tables, away from the lock
// manager. They give false.
bool TQVTDiskTableData::HoldsTransactionLock(int32_t SessionID) {
  TQVTDatabaseTableLockManager* locks = Database().TableLockManager();
  return locks != nullptr && FTableLocksFile && FTableLocksFile->IsOpen() && SessionID >= 0 &&
         SessionID < locks->MaxSessionCount() &&
         locks->HoldsTableLock(SessionID, ltXIRW, *FTableLocksFile);
}

// Keeps the table state from falling back after a reload. If this object has already seen state 12
// and the file holds 9, the state is put back to 12, so that the numbers 10 to 12 do not come to
// stand for other contents. BeginEdit calls it after the load and before the edit.
void TQVTDiskTableData::EnsureFreshTableState() {
  if (!FRecordManager) return;
  if (FRecordManager->TableState() < FHighestTableState)
    DiskRecordManager()->SetTableState(FHighestTableState);
}

// Reads the whole table from the first record on and passes the non-null auto-increment values to
// the field manager, which moves its last values up to them. RepairOnOpen calls it once the record
// page index is rebuilt, since the stored last values may have been unreadable.
void TQVTDiskTableData::RebuildAutoincValues(int32_t SessionID) {
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  std::vector<int32_t> fields;
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (defs.Items(i)->IsAutoinc()) fields.push_back(i);
  if (fields.empty()) return;
  std::vector<uint8_t> record(static_cast<size_t>(defs.GetMemoryRecordBufferSize()));
  TQVTNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.FirstPosition = true;
  info.RecordBuffer = record.data();
  for (;;) {
    FRecordManager->GetRecordBuffer(SessionID, info);
    if (info.GetRecordResult != grrOK) break;
    // With the flags cleared, the next grmNext goes on from the record just read. Left set,
    // FirstPosition would start the scan over.
    info.FirstPosition = false;
    info.LastPosition = false;
    for (int32_t i : fields) {
      const TQVTFieldDef& def = *defs.Items(i);
      if (IsFieldNull(record.data(), i)) continue;
      // The last argument tells whether the bytes are signed: the single byte 0xFF means 255 in an
      // unsigned field and -1 in a signed one, and a wrong choice would spoil the sequence.
      FFieldManager->UpdateLastAutoinc(
          nullptr, i,
          ReadRecordInteger(record.data() + def.MemoryOffset(), def.MemoryDataSize(),
                            !IsUnsignedIntegerDataType(def.BaseFieldType())));
    }
  }
}

void TQVTDiskTableData::RefuseChangesWhenReadOnly() const {
  if (Database().ReadOnly())
    QVTRaise(kQVTErrDatabaseReadOnly, kQVTMsgDatabaseReadOnly, Database().DatabaseName());
}

// Frees a table object that no cursor uses and whose files are closed. No TQVTTableLock on this
// object may be alive at the call, as its destructor would touch freed memory. That is why
// DeleteTable and EmptyTable do their work in a second method that holds the lock.
void TQVTDiskTableData::FreeIfInert() {
  if (!FCursorList.empty() || FActive) return;
  // The database object owns this object: it goes now, nothing of it may be
  // touched afterwards.
  Database().FreeTableData(this);
}

int32_t TQVTDiskTableData::ConstraintTypeErrorCode() const { return kErrEngineConstraintType; }

// --- managers and files ----------------------------------------------------------------------

void TQVTDiskTableData::CreateRecordManager() {
  // The field manager has to be filled first, as the record sizes come from its definitions. The
  // BLOB manager starts without a page index: CreateTable creates one when it is needed, and
  // OpenFilesAndManagers opens the stored one.
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  auto records = std::make_unique<TQVTDiskRecordManager>(Database().DiskPageManager(),
                                                         FFieldManager.get(), FTableID);
  records->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize(), defs.Count());
  FRecordManager = std::move(records);
  FBlobManager = std::make_unique<TQVTDiskBlobManager>(Database().DiskPageManager(), FTableID);
}

void TQVTDiskTableData::CreateIndexManager(const TQVTIndexDefs& IndexDefs) {
  // Temporary pages take the page and header sizes of the database file, so both kinds of index
  // page have the same room.
  if (!FTemporaryPageManager) {
    TQVTPageManager* pages = Database().DiskPageManager();
    FTemporaryPageManager = std::make_unique<TQVTDiskTemporaryPageManager>(
        static_cast<uint16_t>(pages->PageSize()), static_cast<uint16_t>(pages->PageHeaderSize()));
  }
  // Made before the base method runs, so that the base finds a manager that already knows the
  // temporary pages. A manager left from an earlier call is kept.
  if (!FIndexManager)
    FIndexManager = std::make_unique<TQVTBaseIndexManager>(this, FTemporaryPageManager.get());
  TQVTTableData::CreateIndexManager(IndexDefs);
}

// Drops the managers and files without saving anything, so counters and metadata have to be
// written before. It must bear a second call: CreateTable runs it before the commit and again from
// its catch block when that commit fails.
void TQVTDiskTableData::CloseFilesAndManagers() {
  FreeManagers();
  FBlobManager.reset();
  FPendingBlobRemovals.clear();
  if (FTemporaryPageManager) {
    FTemporaryPageManager.reset();
  }
  if (FTableLocksFile) FTableLocksFile->CloseFile();
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
  FActive = false;
  FExclusive = false;
  // The next open must read the counters from the file, which others may have changed in the
  // meantime.
  ForgetCounters();
}

// Writes the sections in the order fields, indexes, constraints, records, BLOB root page.
// OpenFilesAndManagers reads them one after the other from a single stream, so a change of order
// or content here needs the same change there.
void TQVTDiskTableData::SaveMetadata(int32_t SessionID) {
  TQVTMemoryStream stream;
  FFieldManager->SaveMetadata(&stream);
  // Temporary indexes belong to this process's cursors; the file never names them.
  TQVTIndexDefs stored;
  const TQVTIndexDefs& all = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < all.Count(); ++i)
    if (!all.Items(i)->Temporary()) stored.AddCreated()->Assign(*all.Items(i));
  stored.SaveToStream(&stream);
  FConstraintManager->SaveMetadata(&stream);
  DiskRecordManager()->SaveMetadata(&stream);
  // -1 stands for a table without a BLOB page index. On opening it is accepted just for tables
  // that have no BLOB fields.
  WriteInt32(&stream, FBlobManager ? FBlobManager->BlobPageIndexRootPageNo() : -1,
             kQVTErrWriteBlobManagerMetadata);
  FTableMetadataFile->WriteFile(SessionID, stream.Buffer(), static_cast<int32_t>(stream.GetSize()),
                                acaZLIB, kTableMetadataCompressionMode);
}

void TQVTDiskTableData::SaveMostUpdated(int32_t SessionID) {
  if (!FTableMostUpdatedFile || !FRecordManager || !FFieldManager)
    QVTRaise(kQVTErrMostUpdatedNotOpen, kQVTMsgDiskPointerIsNil);
  const int64_t size = int64_t{FFieldManager->MostUpdatedSize()} + kRecordManagerMostUpdatedSize;
  // An upper limit on a plausible size: a table of 3 fields may use (3 * 8 + 8) * 4 = 128 bytes.
  // Both sides are computed in 64 bits, so a large field count does not overflow.
  const int64_t bound = (int64_t{FFieldManager->FieldDefs().Count()} * 8 + 8) * 4;
  if (size > bound) QVTRaise(kQVTErrMostUpdatedData, kQVTMsgMostUpdatedData);
  // Saved after every edit: the buffer is reused rather than allocated, and
  // not cleared, as the two parts write every byte up to `offset`.
  std::vector<uint8_t>& buf = FMostUpdatedBuffer;
  buf.resize(static_cast<size_t>(size));
  int32_t offset = 0;
  FFieldManager->SaveMostUpdated(buf, offset);
  DiskRecordManager()->SaveMostUpdated(buf, offset);
  // The length is what the two parts wrote, not the size of the buffer.
  FTableMostUpdatedFile->WriteFile(SessionID, buf.data(), offset, acaNone, 0);
  FLastUsedTableState = FRecordManager->TableState();
  // File and memory agree for this session again, so its next LoadMostUpdated can return without
  // reading.
  NoteCountersFor(SessionID);
}

// Makes the counters in memory (record counts, last auto-increment values, table state) the given
// session's view. It is cheap when CountersCurrentFor agrees, so callers run it before each
// operation instead of tracking staleness themselves.
void TQVTDiskTableData::LoadMostUpdated(int32_t SessionID) {
  if (!FTableMostUpdatedFile || !FTableMostUpdatedFile->IsOpen() || !FRecordManager ||
      !FFieldManager)
    QVTRaise(kQVTErrMostUpdatedNotOpen, kQVTMsgDiskPointerIsNil);
  if (CountersCurrentFor(SessionID)) return;
  // Nothing is read from a commit of another connection that is half done.
  if (MultiUser()) Database().DiskPageManager()->SynchronizeWithCommits();
  // Unknown until the whole file was parsed.
  ForgetCounters();
  const int32_t size = FTableMostUpdatedFile->GetSize(SessionID, true);
  // An empty file, or a size below zero, gives an empty buffer, and it is left to the two parsers
  // to deal with that.
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(size, 0)), 0);
  if (size > 0) FTableMostUpdatedFile->ReadFile(SessionID, buf.data(), size, true);
  int32_t offset = 0;
  FFieldManager->LoadMostUpdated(buf, offset);
  DiskRecordManager()->LoadMostUpdated(buf, offset);
  FLastUsedTableState = FRecordManager->TableState();
  // This mark is what lets CountersCurrentFor trust the counters for as long as the session keeps
  // its shared or read-write lock.
  if (MultiUser())
    Database().DiskPageManager()->TablePagesCacheManager()->SetIsMostUpdatedLoaded(
        SessionID, FTableID, FLastUsedTableState);
  NoteCountersFor(SessionID);
}

// Builds everything the first cursor needs, in order of dependence: the table list gives the ID
// and start pages, the pages give the files, and the metadata fills the managers. A failure part
// way leaves members set, and OpenTable clears them with CloseFilesAndManagers.
void TQVTDiskTableData::OpenFilesAndManagers(TQVTTableCursor* Cursor) {
  const int32_t session = SessionOf(Cursor);
  TQVTDiskPageManager* pages = Database().DiskPageManager();
  FPageManager = pages;
  int32_t metadataPage = -1, mostUpdatedPage = -1, locksPage = -1;
  Database().FindTableInList(FTableName, FTableID, metadataPage, mostUpdatedPage, locksPage);
  FTableLocksFile = std::make_unique<TQVTTableLocksFile>(pages);
  FTableLocksFile->OpenFile(locksPage);
  FTableMetadataFile = std::make_unique<TQVTInternalDBTransactedAccessFile>(pages, ptTableMetaData);
  FTableMetadataFile->OpenFile(metadataPage);
  FTableMostUpdatedFile =
      std::make_unique<TQVTInternalDBTransactedAccessFile>(pages, ptTableMostUpdated);
  FTableMostUpdatedFile->OpenFile(mostUpdatedPage);

  // The metadata, decompressed, read section by section.
  const int32_t size = FTableMetadataFile->GetSize(session, true);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  if (size > 0) FTableMetadataFile->ReadFile(session, bytes.data(), size, true);
  TQVTMemoryStream stream;
  if (size > 0) stream.Write(bytes.data(), size);
  stream.SetPosition(0);
  FFieldManager = std::make_unique<TQVTBaseFieldManager>(this);
  FFieldManager->LoadMetadata(&stream);
  // The empty list just creates the manager. The definitions themselves come from the stream on
  // the next line.
  CreateIndexManager(TQVTIndexDefs());
  FIndexManager->LoadMetadata(&stream);
  CheckIndexDefs();
  FConstraintManager = std::make_unique<TQVTBaseConstraintManager>(this);
  FConstraintManager->LoadMetadata(&stream);
  // Has to come after the field section is loaded, which gives the record sizes, and before the
  // record section is read into the new manager.
  CreateRecordManager();
  DiskRecordManager()->LoadMetadata(&stream);
  const int32_t blobRoot = ReadInt32(&stream, kQVTErrReadBlobManagerMetadata);
  // A root of -1 is valid without BLOB fields and an error with them. Anything lower is an error
  // in both cases, so a damaged stream is refused before the page index is opened.
  if (blobRoot < -1 || (blobRoot == -1 && FFieldManager->BlobFieldsPresent()))
    RaiseInvalidStreamValue(kQVTErrReadBlobManagerMetadata, "BLOB page index root page", blobRoot);
  FBlobManager->OpenBlobPageIndex(blobRoot);

  if (FIsRepairing)
    RepairOnOpen(Cursor);
  else
    LoadMostUpdated(session);
  FActive = true;
}

// Repairs only what fails to load: when the counters can be read and the record page index
// validates, the file is left as it is. Otherwise the page index, the auto-increment values and
// the counters are worked out from the record pages and written back.
void TQVTDiskTableData::RepairOnOpen(TQVTTableCursor* Cursor) {
  const int32_t session = SessionOf(Cursor);
  try {
    LoadMostUpdated(session);
    DiskRecordManager()->ValidateRecordPageIndex(session);
    return;
  } catch (const EQVTException&) {
  }
  TQVTDiskPageManager* pages = Database().DiskPageManager();
  RefuseChangesWhenReadOnly();
  // The rebuild is refused for records that fill a page or more. With 4000 bytes of page data, a
  // record of 3999 bytes is accepted and one of 4000 is not.
  if (DiskRecordManager()->DiskRecordBufferSize() >= pages->PageDataSize())
    QVTRaise(kQVTErrRepairLargeTable, kQVTMsgRepairLargeTable, FTableName);
  // The order matters: the auto-increment scan reads records through the rebuilt index, and
  // metadata and counters are saved once both are right.
  DiskRecordManager()->RebuildRecordPageIndex(session);
  RebuildAutoincValues(session);
  SaveMetadata(session);
  // The counters file may be what failed to load, so its header is set up anew before the counters
  // are written.
  FTableMostUpdatedFile->InitFileHeader(session);
  SaveMostUpdated(session);
  pages->ApplyChanges(session);
}

// --- create, open, close, delete, empty, rename ----------------------------------------------

void TQVTDiskTableData::CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                                    const TQVTIndexDefs& IndexDefs,
                                    const TQVTConstraintDefs& ConstraintDefs) {
  // The calls here that take a session number get -2, and it has to stay the same throughout:
  // ApplyChanges(-2) and CancelChanges(-2) at the end reach just the pages changed under that
  // number. The table is left closed, and a cursor opens it separately.
  TQVTTableLock lock(*this);
  RefuseChangesWhenReadOnly();
  if (FieldDefs.Count() == 0) QVTRaise(kQVTErrCreateTableNoFields, kQVTMsgCreateTableNoFields);
  if (Cursor != nullptr) {
    FTableName = Cursor->CursorFields().TableName;
    FDisableTempFiles = Cursor->CursorFields().Temporary;
  }
  TQVTDiskPageManager* pages = Database().DiskPageManager();
  FPageManager = pages;
  // Drawn before the managers are built, because the record and BLOB managers are constructed with
  // the table ID.
  FTableID = Database().GetNewObjectId();
  TTablesLock tables(Database(), FIsChangingTableList);
  try {
    FTableLocksFile = std::make_unique<TQVTTableLocksFile>(pages);
    const int32_t locksPage = FTableLocksFile->CreateFile(Database().MaxSessionCount());
    FTableMetadataFile =
        std::make_unique<TQVTInternalDBTransactedAccessFile>(pages, ptTableMetaData);
    FTableMetadataFile->CreateFile(-2);
    FTableMostUpdatedFile =
        std::make_unique<TQVTInternalDBTransactedAccessFile>(pages, ptTableMostUpdated);
    FTableMostUpdatedFile->CreateFile(-2);
    CreateFieldManager(FieldDefs);
    CreateRecordManager();
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    SaveMostUpdated(-2);
    DiskRecordManager()->CreateRecordPageIndex(-2);
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->CreateBlobPageIndex();
    FIndexManager->CreateIndexesByIndexDefs(nullptr);
    // Comes after the indexes and the BLOB page index exist, since their definitions and root page
    // are part of what is written.
    SaveMetadata(-2);
    Database().AddTableToList(FTableID, FTableName, FTableMetadataFile->StartPageNo(),
                              FTableMostUpdatedFile->StartPageNo(), locksPage);
    CloseFilesAndManagers();
    pages->ApplyChanges(-2);
  } catch (...) {
    // Managers and files go first, then the pages they changed are cancelled. An error from the
    // cancel is swallowed so that the caller sees the one that stopped the creation.
    CloseFilesAndManagers();
    try {
      pages->CancelChanges(-2);
    } catch (...) {
    }
    throw;
  }
}

// Adds a cursor to the table and takes the lock it keeps until CloseTable: ltX for an exclusive
// cursor, ltIS otherwise. Opening a cursor that is already listed does nothing.
void TQVTDiskTableData::OpenTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  const bool exclusive = Cursor != nullptr && Cursor->CursorFields().Exclusive;
  if (std::find(FCursorList.begin(), FCursorList.end(), Cursor) != FCursorList.end()) return;
  // An exclusive cursor cannot join a table that this object has open shared. This is found here
  // without waiting, while users elsewhere are found by the ltX request below, after up to about 5
  // seconds.
  if (!FCursorList.empty() && exclusive && !FExclusive)
    QVTRaise(kQVTErrOpenExclusiveByCursors, kQVTMsgOpenExclusiveByCursors, FTableName);
  if (FCursorList.empty()) {
    try {
      TTablesLock tables(Database(), FIsChangingTableList);
      OpenFilesAndManagers(Cursor);
    } catch (...) {
      CloseFilesAndManagers();
      throw;
    }
    // Set by the first cursor and kept until the files close, so it describes the table and not
    // the cursor that joined last.
    FExclusive = exclusive;
  }
  TQVTTableData::OpenTable(Cursor);
  const int32_t session = SessionOf(Cursor);
  if (!LockTable(session, exclusive ? ltX : ltIS, kOpenLockTries, kOpenLockDelayMs, false)) {
    // The base method is enough to take the cursor off the list again, as there is no lock to give
    // back.
    TQVTTableData::CloseTable(Cursor);
    if (FCursorList.empty()) CloseFilesAndManagers();
    if (exclusive) QVTRaise(kQVTErrOpenExclusiveByUser, kQVTMsgOpenExclusiveByUser, FTableName);
    QVTRaise(kQVTErrOpenTableLocked, kQVTMsgOpenTableLocked, FTableName);
  }
  // Tells CloseTable and DeleteTableFiles that this cursor has a lock to release.
  if (Cursor != nullptr) Cursor->CursorFields().TableLockedByCursor = true;
}

void TQVTDiskTableData::CloseTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  const bool listed =
      std::find(FCursorList.begin(), FCursorList.end(), Cursor) != FCursorList.end();
  if (!listed) return;
  // The lock has to go before the files close: once the locks file is shut, UnlockTable returns
  // without doing anything.
  if (Cursor != nullptr && FTableLocksFile && FTableLocksFile->IsOpen() &&
      Cursor->CursorFields().TableLockedByCursor) {
    // The type released must be the type OpenTable took for this cursor.
    const bool exclusive = Cursor->CursorFields().Exclusive && FExclusive;
    // A failed unlock must not stop the close, or the cursor would stay listed and the files open.
    try {
      UnlockTable(SessionOf(Cursor), exclusive ? ltX : ltIS, true);
    } catch (...) {
    }
    Cursor->CursorFields().TableLockedByCursor = false;
  }
  // The values the cursor wrote into its buffers and did not post.
  if (FBlobManager) FBlobManager->ReleaseBlobCachesOf(Cursor);
  TQVTTableData::CloseTable(Cursor);
  if (FCursorList.empty()) CloseFilesAndManagers();
}

// Frees nothing itself. It reports whether the cursor list is empty and leaves the rest to the
// caller.
bool TQVTDiskTableData::FreeIfNoCursorsConnected() {
  TQVTTableLock lock(*this);
  return FCursorList.empty();
}

// The database lock covers the whole call, including the freeing of this object, while the table
// lock taken in DeleteTableFiles is already gone when the catch block runs.
void TQVTDiskTableData::DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) {
  TQVTDatabaseLock lock(Database());
  try {
    DeleteTableFiles(Cursor, DesignMode);
  } catch (...) {
    // A table object made for this call and not opened goes.
    FreeIfInert();
    throw;
  }
}

void TQVTDiskTableData::DeleteTableFiles(TQVTTableCursor* Cursor, bool DesignMode) {
  TQVTTableLock lock(*this);
  RefuseChangesWhenReadOnly();
  TQVTTableData::DeleteTable(Cursor, DesignMode);
  TQVTDiskPageManager* pages = Database().DiskPageManager();
  // Constructed before the flag is set, since a flag that is already true would make it skip the
  // lock. From then on the flag keeps the nested OpenTable from asking for the same lock again.
  TTablesLock tables(Database(), FIsChangingTableList);
  FIsChangingTableList = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FIsChangingTableList};
  const bool wasOpen =
      std::find(FCursorList.begin(), FCursorList.end(), Cursor) != FCursorList.end();
  // The contents are removed through the managers, so the table has to be open even when it is
  // about to go.
  if (!wasOpen) OpenTable(Cursor);
  try {
    // Contents go before containers: index pages, BLOB values and their index, and records, then
    // the files that describe them.
    FIndexManager->DropAllIndexes(-2);
    RemoveAllBlobs(-2);
    if (FBlobManager && FBlobManager->BlobPageIndexRootPageNo() != -1)
      FBlobManager->BlobPageIndex().DropIndex(-2);
    DiskRecordManager()->Delete(-2);
    FTableMetadataFile->DeleteFile(-2);
    FTableMostUpdatedFile->DeleteFile(-2);
    // The lock is recorded in the locks file, so it has to be released before that file is
    // deleted.
    if (Cursor != nullptr && Cursor->CursorFields().TableLockedByCursor) {
      UnlockTable(SessionOf(Cursor), FExclusive ? ltX : ltIS, true);
      Cursor->CursorFields().TableLockedByCursor = false;
    }
    FTableLocksFile->DeleteFile();
    // Every cursor of the table goes with it.
    for (TQVTTableCursor* c : std::vector<TQVTTableCursor*>(FCursorList)) {
      c->CursorFields().TableLockedByCursor = false;
      TQVTTableData::CloseTable(c);
    }
    CloseFilesAndManagers();
    Database().RemoveTableFromList(FTableName);
    pages->ApplyChanges(-2);
  } catch (...) {
    try {
      pages->CancelChanges(-2);
    } catch (...) {
    }
    throw;
  }
}

void TQVTDiskTableData::EmptyTable(TQVTTableCursor* Cursor) {
  TQVTDatabaseLock lock(Database());
  try {
    EmptyOpenedTable(Cursor);
  } catch (...) {
    // A table object made for this call and not opened goes.
    FreeIfInert();
    throw;
  }
}

// Removes all records and BLOB values under an exclusive lock, whether the cursor had the table
// open or not. The guards below put back the cursor's flag, the extra lock and the open state on
// normal and failed exits alike.
void TQVTDiskTableData::EmptyOpenedTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  RefuseChangesWhenReadOnly();
  const int32_t session = SessionOf(Cursor);
  const bool wasOpen =
      std::find(FCursorList.begin(), FCursorList.end(), Cursor) != FCursorList.end();
  // Emptying needs the table to itself: the cursor is exclusive for the call
  // (an open takes ltX), or, when it has the table open shared, takes ltX
  // beside its ltIS until the end.
  struct TExclusive {
    TQVTTableCursor* Cursor;
    bool Was;
    ~TExclusive() {
      if (Cursor != nullptr) Cursor->CursorFields().Exclusive = Was;
    }
  } exclusive{Cursor, Cursor != nullptr && Cursor->CursorFields().Exclusive};
  struct TUnlockX {
    TQVTDiskTableData* Table;
    int32_t Session;
    bool Held = false;
    ~TUnlockX() {
      if (!Held) return;
      try {
        Table->UnlockTable(Session, ltX, true);
      } catch (...) {
      }
    }
  } unlockX{this, session};
  if (!wasOpen) {
    // Set before the open, because OpenTable chooses ltX from this flag.
    if (Cursor != nullptr) Cursor->CursorFields().Exclusive = true;
    OpenTable(Cursor);
  } else if (!FExclusive) {
    if (!LockTable(session, ltX, kOpenLockTries, kOpenLockDelayMs, false))
      QVTRaise(kQVTErrOpenExclusiveByUser, kQVTMsgOpenExclusiveByUser, FTableName);
    // Set after the lock was obtained, so a refused ltX is not released.
    unlockX.Held = true;
  }
  // Guards are destroyed in reverse order, so this one runs first and the Exclusive flag is
  // restored last. CloseTable needs to see the flag still true, or it would try to release ltIS in
  // place of ltX.
  struct TClose {
    TQVTDiskTableData* Table;
    TQVTTableCursor* Cursor;
    bool Close;
    ~TClose() {
      if (!Close) return;
      try {
        Table->CloseTable(Cursor);
      } catch (...) {
      }
    }
  } close{this, Cursor, !wasOpen};
  TQVTTableData::EmptyTable(Cursor);
  RemoveAllBlobs(session);
  if (FBlobManager && FBlobManager->BlobPageIndexRootPageNo() != -1)
    FBlobManager->BlobPageIndex().EmptyIndex(session);
  FRecordManager->Empty(session);
  // The empty counts are saved directly, so the base ApplyChanges can be called without the
  // pending-edit step of the override. Inside a transaction the commit is left to its end.
  SaveMostUpdated(session);
  TQVTTableData::ApplyChanges(session, Cursor != nullptr && Cursor->InTransaction());
}

void TQVTDiskTableData::RenameTable(std::string_view NewTableName, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  RefuseChangesWhenReadOnly();
  // Kept for two uses: the table list still has the entry under the old name, and a failure has to
  // put that name back into this object.
  const std::string oldName = FTableName;
  TQVTTableData::RenameTable(NewTableName, Cursor);
  TTablesLock tables(Database(), FIsChangingTableList);
  try {
    Database().RenameTableInList(oldName, NewTableName);
    Database().DiskPageManager()->ApplyChanges(-2);
  } catch (...) {
    FTableName = oldName;
    try {
      Database().DiskPageManager()->CancelChanges(-2);
    } catch (...) {
    }
    throw;
  }
}

void TQVTDiskTableData::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  TQVTTableLock lock(*this);
  RefuseChangesWhenReadOnly();
  TQVTTableData::RenameField(FieldName, NewFieldName);
  // Field names are part of the metadata stream, so the whole stream is written again.
  SaveMetadata(-2);
  Database().DiskPageManager()->ApplyChanges(-2);
}

void TQVTDiskTableData::AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  // An index is temporary by its own flag or through a temporary cursor. It leaves the stored
  // metadata alone, so it may be added even when the database is read-only.
  const bool temporary = IndexDef.Temporary() || (Cursor && Cursor->CursorFields().Temporary);
  if (!temporary) RefuseChangesWhenReadOnly();
  TQVTTableData::AddIndex(IndexDef, Cursor);
  const int32_t session = SessionOf(Cursor);
  if (!temporary) SaveMetadata(session);
  // Temporary pages are applied at once, even inside a transaction, while the file's pages wait
  // for its end.
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(session);
  TQVTTableData::ApplyChanges(session, Cursor != nullptr && Cursor->InTransaction());
}

void TQVTDiskTableData::DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  // Looked up before the base method deletes the definition. An ID that is not found counts as a
  // stored index unless the cursor is temporary.
  const auto* def =
      static_cast<const TQVTIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
  const bool temporary = (def && def->Temporary()) || (Cursor && Cursor->CursorFields().Temporary);
  if (!temporary) RefuseChangesWhenReadOnly();
  TQVTTableData::DeleteIndex(IndexID, Cursor);
  const int32_t session = SessionOf(Cursor);
  if (!temporary) SaveMetadata(session);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(session);
  TQVTTableData::ApplyChanges(session, Cursor != nullptr && Cursor->InTransaction());
}

// --- changes ---------------------------------------------------------------------------------

void TQVTDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // FinishEdit clears the flag after saving, so this covers an edit still open at the commit. BLOB
  // removals come first, so that the counters are saved as the last step of the edit.
  if (FEditPending) {
    RemovePendingBlobs(SessionID);
    SaveMostUpdated(SessionID);
    FEditPending = false;
  }
  // Nothing reaches the file of a database open read-only.
  if (!InTransaction && Database().DiskPageManager()->HasSessionChanges(SessionID))
    RefuseChangesWhenReadOnly();
  // A session's own commit leaves its view as it was.
  const bool current = FRecordManager && CountersCurrentFor(SessionID);
  TQVTTableData::ApplyChanges(SessionID, InTransaction);
  if (current) NoteCountersFor(SessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
}

void TQVTDiskTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  FEditPending = false;
  FPendingBlobRemovals.clear();
  // The pages are cancelled before the reload below, so that the reload reads the committed
  // counters. Inside a transaction there is no reload here, and Rollback does it.
  TQVTTableData::CancelChanges(SessionID, InTransaction);
  if (InTransaction || !FRecordManager || !FTableMostUpdatedFile) return;
  // The counts in memory went with the cancelled pages; the file has the
  // committed ones. The change counter stays above every value it had.
  const int32_t before = FRecordManager->TableState();
  LoadMostUpdated(SessionID);
  // If the state was 15 and the file gives back 12, it becomes 16. An equal value is raised too,
  // so that anything remembered under the state of the undone edit is not taken for current.
  if (FRecordManager->TableState() <= before) DiskRecordManager()->SetTableState(before + 1);
  NoteCountersFor(SessionID);
}

// Undoes a transaction's effect on the counters in memory, by the same rule as CancelChanges: the
// table state ends above the value it had, even though the counts go back.
void TQVTDiskTableData::Rollback(int32_t SessionID) {
  TQVTTableLock lock(*this);
  FEditPending = false;
  FPendingBlobRemovals.clear();
  if (FRecordManager && FTableMostUpdatedFile) {
    const int32_t before = FRecordManager->TableState();
    LoadMostUpdated(SessionID);
    if (FRecordManager->TableState() <= before) DiskRecordManager()->SetTableState(before + 1);
    NoteCountersFor(SessionID);
  }
  if (FTemporaryPageManager) {
    FTemporaryPageManager->CancelChanges(SessionID);
    FTemporaryPageManager->ApplyChanges(SessionID);
  }
  TQVTTableData::Rollback(SessionID);
}

// Brings the cursor's temporary indexes up to date with changes made by others. Reads and edits
// call it after the counters are loaded and before they use an index. Without a cursor there is
// nothing to do.
void TQVTDiskTableData::SynchronizeTemporaryIndexes(TQVTTableCursor* Cursor) {
  if (Cursor == nullptr || !FIndexManager) return;
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(Cursor, changed);
  if (changed && FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(Cursor->SessionID());
}

// Checks that the record an edit is aimed at still exists and, when Expected is given and the
// table has no BLOB fields, still has the values the cursor read. It must run under the edit's
// lock, or the answer could change before the edit. Without shared locks it returns true unread.
bool TQVTDiskTableData::RecordAsItWas(TQVTTableCursor* Cursor, const uint8_t* Expected) {
  if (!SharesLocks()) return true;
  const TQVTCursorFields& f = Cursor->CursorFields();
  uint8_t* stored = Cursor->AllocateRecordBuffer();
  struct TFree {
    TQVTTableCursor* Cursor;
    uint8_t*& Buffer;
    ~TFree() { Cursor->FreeRecordBuffer(Buffer); }
  } release{Cursor, stored};
  // Gone (while the edit waited for its lock, or before): nothing of it may
  // be changed, its index keys went with it.
  if (!ReadRecord(SessionOf(Cursor), f.CurrentRecordID, stored)) return false;
  // Changed by another session since the cursor read it: the edit would take
  // the keys of values the record no longer has out of the indexes.
  if (Expected == nullptr || FFieldManager->BlobFieldsPresent()) return true;
  return FFieldManager->CompareRecordBuffers(stored, Expected);
}

// Prepares an edit: takes the lock, reloads the counters under it and marks them as changing.
// Taken tells EndEdit what to release, and ltIS there means nothing to release. Failures are
// thrown, so the result is true when it returns.
bool TQVTDiskTableData::BeginEdit(TQVTTableCursor* Cursor, TQVTLockType& Taken) {
  Taken = ltIS;
  RefuseChangesWhenReadOnly();
  const int32_t session = SessionOf(Cursor);
  if (SharesLocks()) {
    // Inside a transaction the lock has to outlive this edit, so that other sessions cannot change
    // the table before the commit. A single edit needs it just until EndEdit.
    const TQVTLockType type = Cursor->InTransaction() ? ltXIRW : ltRW;
    if (!LockTable(session, type, kReadLockTries, kReadLockDelayMs, false))
      QVTRaise(kQVTErrEditTableLocked, kQVTMsgEditTableLocked, FTableName);
    Taken = type;
  }
  try {
    // Done after the lock is held: counters read earlier could miss another session's insert, and
    // saving them would undo its count.
    LoadMostUpdated(session);
  } catch (...) {
    // The callers run BeginEdit outside their try blocks, so it has to give back its own lock.
    EndEdit(Cursor, Taken);
    throw;
  }
  EnsureFreshTableState();
  // The counts change from here on; they are the session's view again once
  // the edit saved them.
  ForgetCounters();
  return true;
}

void TQVTDiskTableData::EndEdit(TQVTTableCursor* Cursor, TQVTLockType Taken) {
  // ltXIRW stays until the transaction ends (ClearTransactionLocks).
  if (Taken != ltRW) return;
  UnlockTable(SessionOf(Cursor), ltRW, true);
}

// Closes the edit's bookkeeping. When the edit was not done, the counters are not saved, and as
// BeginEdit marked them unknown, the next load reads them from the file.
bool TQVTDiskTableData::FinishEdit(TQVTTableCursor* Cursor, bool Done) {
  if (Done && FEditPending) {
    RemovePendingBlobs(SessionOf(Cursor));
    SaveMostUpdated(SessionOf(Cursor));
  }
  FEditPending = false;
  FPendingBlobRemovals.clear();
  return Done;
}

// Inserts the cursor's current buffer as a new record. The sequence of lock, reload,
// auto-increment values, BLOB values, record, counters and unlock is fixed, as later steps rely on
// the results of the earlier ones.
bool TQVTDiskTableData::InsertRecord(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  if (!FRecordManager) QVTRaise(kQVTErrInsertNilRecordManager, kQVTMsgDiskNilPointer);
  if (Cursor->CursorFields().CurrentRecordBuffer == nullptr)
    QVTRaise(kQVTErrInsertNilBuffer, kQVTMsgDiskNilPointer);
  TQVTLockType taken = ltIS;
  BeginEdit(Cursor, taken);
  bool done = false;
  std::vector<TBlobFieldChange> blobs;
  try {
    SynchronizeTemporaryIndexes(Cursor);
    // Auto-increment values are drawn here, after the reload under the
    // table lock, so that no two processes draw the same one.
    FFieldManager->ApplyAutoincsToRecordBuffer(nullptr, Cursor->CursorFields().CurrentRecordBuffer);
    // From here until FinishEdit a read made by this object does not reload the counters, which
    // would overwrite the unsaved ones.
    FEditPending = true;
    PrepareBlobFields(Cursor, nullptr, blobs);
    done = FinishEdit(Cursor, BaseInsertRecord(Cursor, kQVTErrInsertNilRecordManager));
    SettleBlobFields(Cursor, blobs, done, true);
  } catch (...) {
    // Cleared first, so that a later ApplyChanges does not save the counters of a failed edit.
    FEditPending = false;
    FPendingBlobRemovals.clear();
    SettleBlobFields(Cursor, blobs, false, false);
    try {
      // Releases the lock without letting an error from that replace the one being handled.
      EndEdit(Cursor, taken);
    } catch (...) {
    }
    throw;
  }
  EndEdit(Cursor, taken);
  return done;
}

// Replaces the stored record with the cursor's current buffer. It returns false, changing nothing,
// when the record is gone or no longer matches EditRecordBuffer, and the caller has to read it
// again.
bool TQVTDiskTableData::UpdateRecord(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  if (!FRecordManager) QVTRaise(kQVTErrUpdateNilRecordManager, kQVTMsgDiskNilPointer);
  if (Cursor->CursorFields().CurrentRecordBuffer == nullptr)
    QVTRaise(kQVTErrUpdateNilBuffer, kQVTMsgDiskNilPointer);
  TQVTLockType taken = ltIS;
  BeginEdit(Cursor, taken);
  bool done = false;
  std::vector<TBlobFieldChange> blobs;
  try {
    if (!RecordAsItWas(Cursor, Cursor->CursorFields().EditRecordBuffer)) {
      FEditPending = false;
      EndEdit(Cursor, taken);
      return false;
    }
    SynchronizeTemporaryIndexes(Cursor);
    // A value an update writes into an auto-increment field moves the
    // field's sequence above it, as an inserted value does, so that no later
    // insert draws it again.
    const uint8_t* record = Cursor->CursorFields().CurrentRecordBuffer;
    const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const TQVTFieldDef& def = *defs.Items(i);
      if (!def.IsAutoinc() || IsFieldNull(record, i)) continue;
      FFieldManager->UpdateLastAutoinc(
          nullptr, i,
          ReadRecordInteger(record + def.MemoryOffset(), def.MemoryDataSize(),
                            !IsUnsignedIntegerDataType(def.BaseFieldType())));
    }
    FEditPending = true;
    // The stored record is read before the update overwrites it, since it holds the references to
    // the old BLOB values that the new ones are compared with.
    std::vector<uint8_t> stored;
    if (FBlobManager && FFieldManager->BlobFieldsPresent() &&
        ReadStoredRecord(SessionOf(Cursor), Cursor->CursorFields().CurrentRecordID, stored))
      PrepareBlobFields(Cursor, stored.data(), blobs);
    done = FinishEdit(Cursor, BaseUpdateRecord(Cursor, kQVTErrUpdateNilRecordManager));
    SettleBlobFields(Cursor, blobs, done, true);
  } catch (...) {
    FEditPending = false;
    FPendingBlobRemovals.clear();
    SettleBlobFields(Cursor, blobs, false, false);
    try {
      EndEdit(Cursor, taken);
    } catch (...) {
    }
    throw;
  }
  EndEdit(Cursor, taken);
  return done;
}

// Deletes the cursor's current record, its index keys and its BLOB values. It returns false when
// another session has already removed the record, but does not mind if the record was changed.
bool TQVTDiskTableData::DeleteRecord(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  if (!FRecordManager || Cursor->CursorFields().CurrentRecordBuffer == nullptr)
    QVTRaise(kQVTErrDeleteNil, kQVTMsgDiskNilPointer);
  TQVTLockType taken = ltIS;
  BeginEdit(Cursor, taken);
  bool done = false;
  try {
    // The keys to remove come from the record as stored: it only has to be there.
    if (!RecordAsItWas(Cursor, nullptr)) {
      EndEdit(Cursor, taken);
      return false;
    }
    SynchronizeTemporaryIndexes(Cursor);
    FEditPending = true;
    // The values of the record as stored go with it.
    std::vector<uint8_t> stored;
    if (FBlobManager && FFieldManager->BlobFieldsPresent() &&
        ReadStoredRecord(SessionOf(Cursor), Cursor->CursorFields().CurrentRecordID, stored)) {
      const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
      for (int32_t i = 0; i < defs.Count(); ++i) {
        if (!defs.Items(i)->IsBlob() || IsFieldNull(stored.data(), i)) continue;
        // The references to BLOB values lie in the record itself, so they are collected before it
        // is deleted. FinishEdit removes the values once the base delete has succeeded.
        const TQVTPageItemID at =
            TQVTPageItemID::DecodeFrom(stored.data() + defs.Items(i)->MemoryOffset());
        if (TQVTDiskBlobManager::NamesStoredValue(at)) FPendingBlobRemovals.push_back(at);
      }
    }
    // Taken before the delete, so that the cached BLOB values are cleared in this buffer even if
    // the cursor points to another one afterwards.
    uint8_t* buffer = Cursor->CursorFields().CurrentRecordBuffer;
    done = FinishEdit(Cursor, BaseDeleteRecord(Cursor, kQVTErrDeleteNil));
    if (done) ClearBlobsCacheInRecordBuffer(buffer);
  } catch (...) {
    FEditPending = false;
    FPendingBlobRemovals.clear();
    try {
      EndEdit(Cursor, taken);
    } catch (...) {
    }
    throw;
  }
  EndEdit(Cursor, taken);
  return done;
}

// --- reads -----------------------------------------------------------------------------------

template <typename TOperation>
bool TQVTDiskTableData::ReadBracket(TQVTTableCursor* Cursor, TOperation&& Operation) {
  // Runs Operation once with the session's counters and temporary indexes current. False means the
  // shared lock was not obtained and Operation did not run, and callers turn that into an error of
  // their own.
  const int32_t session = SessionOf(Cursor);
  if (!MultiUser()) {
    // The sessions of this process read between each other's edits, and
    // none of them holds a write lock while another one reads (every edit
    // and commit runs under the database object's lock from its write lock
    // to its release), so no shared lock is needed; what is needed is the
    // reading session's counts.
    if (SharesLocks() && !FEditPending) {
      LoadMostUpdated(session);
      SynchronizeTemporaryIndexes(Cursor);
    }
    Operation();
    return true;
  }
  if (!LockTable(session, ltS, kReadLockTries, kReadLockDelayMs, true)) return false;
  struct TUnlock {
    TQVTDiskTableData* Table;
    int32_t Session;
    ~TUnlock() {
      try {
        Table->UnlockTable(Session, ltS, true);
      } catch (...) {
      }
    }
  } unlock{this, session};
  // An edit of this process runs under its write lock with counts not yet
  // saved: nothing is reloaded inside it.
  if (!FEditPending) LoadMostUpdated(session);
  TQVTDiskTablePagesCacheManager* cache = Database().DiskPageManager()->TablePagesCacheManager();
  // Tells the page cache that the session is working on this table. The matching end is declared
  // after the unlock guard and so runs before it, while the shared lock is still held.
  cache->BeginWorkWithTable(session, FTableID);
  struct TEndWork {
    TQVTDiskTablePagesCacheManager* Cache;
    int32_t Session, TableID;
    ~TEndWork() { Cache->EndWorkWithTable(Session, TableID); }
  } endWork{cache, session, FTableID};
  SynchronizeTemporaryIndexes(Cursor);
  Operation();
  return true;
}

bool TQVTDiskTableData::ReadBracketOf(TQVTTableCursor* Cursor,
                                      const std::function<void()>& Operation) {
  // The template's body is in this source file, so code elsewhere cannot instantiate it and comes
  // in through std::function.
  return ReadBracket(Cursor, Operation);
}

TQVTGetRecordResult TQVTDiskTableData::GetRecordBuffer(TQVTTableCursor* Cursor,
                                                       TQVTGetRecordMode GetRecordMode) {
  TQVTGetRecordResult result = grrError;
  // A closed table and a lock that could not be had both give grrError here, where the other reads
  // raise an exception for the lock.
  if (!FRecordManager) return grrError;
  if (!ReadBracket(Cursor, [&] { result = TQVTTableData::GetRecordBuffer(Cursor, GetRecordMode); }))
    return grrError;
  return result;
}

bool TQVTDiskTableData::Locate(TQVTTableCursor* Cursor, TQVTSearchExpression* SearchExpression) {
  TQVTTableLock lock(*this);
  // Set by the lambda, so false here means not found. Failing to get the lock is reported by the
  // exception instead.
  bool result = false;
  if (!ReadBracket(Cursor, [&] { result = TQVTTableData::Locate(Cursor, SearchExpression); }))
    QVTRaise(kQVTErrLocateLocked, kQVTMsgDiskTableIsLocked);
  return result;
}

bool TQVTDiskTableData::FindKey(TQVTTableCursor* Cursor, TQVTSearchCondition SearchCondition) {
  TQVTTableLock lock(*this);
  bool result = false;
  if (!ReadBracket(Cursor, [&] { result = TQVTTableData::FindKey(Cursor, SearchCondition); }))
    QVTRaise(kQVTErrFindKeyLocked, kQVTMsgDiskTableIsLocked);
  return result;
}

void TQVTDiskTableData::SetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) {
  TQVTTableLock lock(*this);
  if (!ReadBracket(Cursor, [&] { TQVTTableData::SetRecNo(Cursor, RecNo); }))
    QVTRaise(kQVTErrSetRecNoLocked, kQVTMsgDiskTableIsLocked);
}

int64_t TQVTDiskTableData::GetRecNo(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  int64_t result = -1;
  if (!ReadBracket(Cursor, [&] { result = TQVTTableData::GetRecNo(Cursor); }))
    QVTRaise(kQVTErrGetRecNoLocked, kQVTMsgDiskTableIsLocked);
  return result;
}

void TQVTDiskTableData::InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) {
  TQVTTableLock lock(*this);
  if (!ReadBracket(Cursor, [&] {
        TQVTCursorFields& f = Cursor->CursorFields();
        TQVTPageItemID id;
        // Asks the record manager directly for the record at RecNo. The position flags are then
        // cleared, so that the next move starts from this record and not from an end of the table.
        DiskRecordManager()->SetRecNo(SessionOf(Cursor), RecNo, id);
        f.CurrentRecordID = id;
        f.FirstPosition = false;
        f.LastPosition = false;
      }))
    QVTRaise(kQVTErrInternalSetRecNoLocked, kQVTMsgDiskTableIsLocked);
}

int64_t TQVTDiskTableData::InternalGetRecNo(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  int64_t result = -1;
  if (!ReadBracket(Cursor, [&] {
        const TQVTCursorFields& f = Cursor->CursorFields();
        // There is no current record before the first, after the last or in an empty table, and
        // the result stays -1.
        if (f.FirstPosition || f.LastPosition || FRecordManager->RecordCount() == 0) return;
        DiskRecordManager()->GetRecNo(SessionOf(Cursor), f.CurrentRecordID, result);
      }))
    QVTRaise(kQVTErrInternalGetRecNoLocked, kQVTMsgDiskTableIsLocked);
  return result;
}

int64_t TQVTDiskTableData::InternalGetRecordCount(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  if (!FRecordManager) return 0;
  int64_t result = 0;
  // The count is taken inside the bracket, so it includes what other sessions have committed up to
  // the reload.
  if (!ReadBracket(Cursor, [&] { result = FRecordManager->RecordCount(); }))
    QVTRaise(kQVTErrRecordCountLocked, kQVTMsgDiskTableIsLocked);
  return result;
}

// --- record bitmap numbering ---------------------------------------------------------------

int64_t TQVTDiskTableData::GetRecordBitmapSize(int32_t SessionID) {
  // Gives 1 while the table has no record manager, so the caller gets a size it can allocate.
  return FRecordManager ? DiskRecordManager()->GetRecordBitmapSize(SessionID) : 1;
}

// RecordIDToBitNo and BitNoToRecordID convert between a record's place in the file and its bit in
// a record bitmap. Both need an open table, as they go straight to the record manager.
int64_t TQVTDiskTableData::RecordIDToBitNo(TQVTPageItemID RecordID) {
  return DiskRecordManager()->RecordIDToBitNo(RecordID);
}

TQVTPageItemID TQVTDiskTableData::BitNoToRecordID(int64_t BitNo) {
  return DiskRecordManager()->BitNoToRecordID(BitNo);
}

// --- table and record locks ------------------------------------------------------------------

bool TQVTDiskTableData::LockTable(int32_t SessionID, TQVTLockType LockType, int32_t TryCount,
                                  int32_t Delay, bool AllowXIRWAfterSIRW) {
  // Without shared locks there is nobody to exclude, so the lock counts as granted.
  if (!SharesLocks()) return true;
  // An ltXIRW taken anew (a new transaction): other sessions may have
  // changed the table while the session held none.
  const bool newTransactionLock =
      LockType == ltXIRW && MultiUser() && !HoldsTransactionLock(SessionID);
  const bool ok = Database().TableLockManager()->LockTable(
      SessionID, LockType, *FTableLocksFile, TryCount, Delay, false, AllowXIRWAfterSIRW);
  // Counters loaded before this lock must not be covered by it, so the next load reads the file
  // and notes them under the lock. This is done even when the lock was refused.
  if (newTransactionLock) FCountersUnderTransactionLock = false;
  if (ok && MultiUser()) {
    TQVTDiskTablePagesCacheManager* cache = Database().DiskPageManager()->TablePagesCacheManager();
    // The cache counts just ltS and ltRW. For ltXIRW, CountersCurrentFor asks the lock manager
    // through HoldsTransactionLock.
    if (LockType == ltS) cache->TableIsSLocked(SessionID, FTableID);
    if (LockType == ltRW) cache->TableIsRWLocked(SessionID, FTableID);
  }
  return ok;
}

bool TQVTDiskTableData::UnlockTable(int32_t SessionID, TQVTLockType LockType, bool IgnoreIfNoLock) {
  if (!SharesLocks()) return true;
  const bool ok = Database().TableLockManager()->UnlockTable(SessionID, LockType, *FTableLocksFile,
                                                             IgnoreIfNoLock, false);
  if (ok && MultiUser()) {
    TQVTDiskTablePagesCacheManager* cache = Database().DiskPageManager()->TablePagesCacheManager();
    // When these counts fall to zero, the session's counters are no longer taken as current,
    // because another process may now commit.
    if (LockType == ltS) cache->TableIsSUnlocked(SessionID, FTableID);
    if (LockType == ltRW) cache->TableIsRWUnlocked(SessionID, FTableID);
  }
  return ok;
}

// Answers from memory without a reload. Call ReloadMostUpdated first when values drawn by other
// sessions matter.
int64_t TQVTDiskTableData::LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session) {
  TQVTTableLock lock(*this);
  if (!FFieldManager) QVTRaise(kQVTErrMostUpdatedNotOpen, kQVTMsgDiskPointerIsNil);
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

void TQVTDiskTableData::ReloadMostUpdated(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  if (SharesLocks()) LoadMostUpdated(SessionOf(Cursor));
}

// Tries for a lock on one record, recorded in the table's locks file. Without shared locks it
// succeeds at once, and UnlockRecord does likewise.
bool TQVTDiskTableData::LockRecord(int32_t SessionID, TQVTPageItemID RecordID, int32_t TryCount,
                                   int32_t Delay) {
  if (!SharesLocks()) return true;
  return Database().TableLockManager()->LockRecord(SessionID, *FTableLocksFile, RecordID, TryCount,
                                                   Delay);
}

bool TQVTDiskTableData::UnlockRecord(int32_t SessionID, TQVTPageItemID RecordID) {
  if (!SharesLocks()) return true;
  return Database().TableLockManager()->UnlockRecord(SessionID, *FTableLocksFile, RecordID);
}

bool TQVTDiskTableData::IsRecordLocked(int32_t SessionID, TQVTPageItemID RecordID) {
  // False here, where LockRecord returns true: without shared locks no other session can be
  // holding the record.
  if (!SharesLocks()) return false;
  return Database().TableLockManager()->IsRecordLocked(SessionID, *FTableLocksFile, RecordID);
}

}  // namespace qvt
