#include "engine/file/disk_page_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/file/crypto_control_block.h"
#include "engine/file/crypto_errors.h"
#include "engine/pages/page.h"
#include "engine/pages/page_header.h"
#include "platform/os/file.h"
#include "platform/os/os_error.h"

namespace qvt {

namespace {

// Identifiers handed out by read-only files of this process so far; each
// such identifier is the file's stored counter plus one plus this count.
std::atomic<int64_t> gReadOnlyObjectIDs{0};

// The header a new manager starts from: everything of a new file but the
// page geometry, which the file gives.
TQVTDBHeader DefaultDBHeader() {
  TQVTDBHeader header = TQVTDBHeader::Zeroed();
  std::memcpy(header.Signature, kDBSignature, kDBSignatureLength);
  header.HeaderSize = TQVTDBHeader::kEncodedLength;
  header.Version = kDBVersion;
  header.TotalPageCount = 0;
  header.LastUsedPageNo = -1;
  header.State = 0;
  header.WriteChangesState = kWriteChangesIdle;
  return header;
}

// The file has no write permission for anyone: the read-only attribute.
bool HasReadOnlyAttribute(const std::string& FileName) {
  struct stat st;
  return ::stat(FileName.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Whether an existing file must be opened read-only: it has the read-only
// attribute (then it is not shared with other processes either), or the
// system refuses to open it for writing. The probe opens and closes a handle;
// it writes nothing. A refusal for another reason (another handle's share
// mode, for one) is left to the open that follows.
bool IsFileReadOnly(const std::string& FileName, bool& aMultiUser) {
  if (HasReadOnlyAttribute(FileName)) {
    aMultiUser = false;
    return true;
  }
  TQVTFile probe;
  const int error = probe.Open(FileName, TQVTFileAccess::faReadWrite, TQVTFileShare::fsDenyNone);
  probe.Close();
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Calls one unlock operation of the manager when it goes out of scope: the
// release of a lock byte taken before (one level of the nested header lock,
// or the last-object-identifier lock).
template <bool (TQVTDiskPageManager::*Unlock)()>
class TQVTUnlockGuard {
 public:
  explicit TQVTUnlockGuard(TQVTDiskPageManager& Manager) : FManager(Manager) {}
  ~TQVTUnlockGuard() {
    try {
      (FManager.*Unlock)();
    } catch (...) {
    }
  }
  TQVTUnlockGuard(const TQVTUnlockGuard&) = delete;
  TQVTUnlockGuard& operator=(const TQVTUnlockGuard&) = delete;

 private:
  TQVTDiskPageManager& FManager;
};

using TQVTHeaderLockGuard = TQVTUnlockGuard<&TQVTDiskPageManager::UnlockDBHeader>;
using TQVTLastObjectIDLockGuard = TQVTUnlockGuard<&TQVTDiskPageManager::UnlockLastObjectID>;

}  // namespace

class TQVTDiskPageManager::TWriteUnit {
 public:
  TWriteUnit(TQVTDiskPageManager& Manager, int32_t LockErrorCode, bool Flush = true)
      : FManager(Manager) {
    TQVTJournal* journal = Manager.FJournal.get();
    if (journal == nullptr || journal->Active() || Manager.ReadOnly()) return;
    if (!Manager.LockDBHeaderWithRetries()) QVTRaise(LockErrorCode, kQVTMsgDatabaseLocked);
    try {
      journal->Begin(Flush && Settings().SyncOnCommit);
      // The map changes waiting in memory, and the header that holds their
      // counters, as the file will be again if this unit is rolled back.
      if (Manager.IsSoleWriter() && Manager.FDatabaseFreeSpaceManager) {
        FSavedMap = Manager.FDatabaseFreeSpaceManager->SavePendingChanges();
        FSavedHeader = Manager.FDBHeader;
        FSavedStoredHeader = Manager.FStoredDBHeader;
        FSaved = true;
      }
    } catch (...) {
      journal->Abort();
      Manager.UnlockDBHeader();
      throw;
    }
    FOutermost = true;
  }
  ~TWriteUnit() { RollBack(); }
  // Ends the unit now, rolling back what it wrote; never raises.
  void RollBack() {
    if (!FOutermost) return;
    FOutermost = false;
    try {
      FManager.ForgetRestoredPages(FManager.FJournal->Abort());
    } catch (...) {
    }
    // The file is back where the unit began (or will be, by the recovery of
    // its hot journal): so are the map changes that wait in memory. Those
    // the unit wrote wait again; those it made are gone with the file's.
    if (FSaved && FManager.FDatabaseFreeSpaceManager) {
      try {
        FManager.FDatabaseFreeSpaceManager->RestorePendingChanges(FSavedMap);
        FManager.FDBHeader = FSavedHeader;
        FManager.FStoredDBHeader = FSavedStoredHeader;
        FManager.SetPageCount(FSavedHeader.TotalPageCount);
      } catch (...) {
        FManager.FDatabaseFreeSpaceManager->DropPendingChanges();
      }
    }
    FManager.UnlockDBHeader();
  }
  // DeferFlush: TQVTJournal::Commit(true); the caller flushes the journal
  // (FlushInvalidation) once it released the header lock.
  void Commit(bool DeferFlush = false) {
    if (!FOutermost) return;
    FManager.FJournal->Commit(DeferFlush);
    FOutermost = false;
    FManager.UnlockDBHeader();
  }
  TWriteUnit(const TWriteUnit&) = delete;
  TWriteUnit& operator=(const TWriteUnit&) = delete;

 private:
  TQVTDiskPageManager& FManager;
  bool FOutermost = false;
  bool FSaved = false;
  TQVTDatabaseFreeSpaceManager::TSavedChanges FSavedMap;
  TQVTDBHeader FSavedHeader = TQVTDBHeader::Zeroed();
  TQVTDBHeader FSavedStoredHeader = TQVTDBHeader::Zeroed();
};

// --- life cycle ---------------------------------------------------------------------

TQVTDiskPageManager::TQVTDiskPageManager()
    : FDatabaseFile(std::make_unique<TQVTDatabaseFile>()),
      FDBHeader(DefaultDBHeader()),
      FCryptoHeader(TQVTCryptoHeader::Unencrypted()),
      FLockedBytes(TQVTLockedBytes::NewLockedBytes()),
      FTablePagesCacheManager(std::make_unique<TQVTDiskTablePagesCacheManager>()),
      FStoredDBHeader(TQVTDBHeader::Zeroed()) {}

TQVTDiskPageManager::~TQVTDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

void TQVTDiskPageManager::CheckOpened(int32_t ErrorCode) const {
  if (!FDatabaseFile->IsOpened()) QVTRaise(ErrorCode, kQVTMsgFileNotOpened);
}

void TQVTDiskPageManager::SetLayout(int64_t Base, uint16_t PageSize) {
  const TQVTHeaderAreaLayout layout = TQVTHeaderAreaLayout::ForBase(Base);
  FOffsetToDBHeader = layout.OffsetToDBHeader;
  FOffsetToCryptoHeader = layout.OffsetToCryptoHeader;
  FOffsetToLockedBytes = layout.OffsetToLockedBytes;
  FOffsetToLastObjectID = layout.OffsetToLastObjectID;
  FOffsetToFirstPage = layout.OffsetToFirstPage;
  SetPageGeometry(PageSize, PageSize == 0 ? 0 : kPageHeaderSize);
}

void TQVTDiskPageManager::CreateAndOpenDatabase(const std::string& DatabaseFileName,
                                                const TQVTPassword& Password, uint16_t PageSize,
                                                uint16_t ExtentPageCount) {
  if (FDatabaseFile->IsOpened())
    QVTRaise(kQVTErrCreateFileInUse, kQVTMsgFileInUse, FDatabaseFile->FileName());
  // An unusable geometry is refused before any file is replaced.
  CheckPageGeometry(PageSize, ExtentPageCount);
  const bool encrypted = Password.Password.Size() > 0;
  // An encrypted file needs an algorithm that can encrypt: an unknown code
  // would store every page plain under a header that claims encryption.
  if (encrypted && !IsKnownCryptoAlgorithm(Password.CryptoAlgorithm))
    QVTRaise(kQVTErrUnknownCryptoAlgorithm, kQVTMsgUnknownCryptoAlgorithm,
             static_cast<int32_t>(Password.CryptoAlgorithm));
  FPassword = Password;
  FDatabaseFile->CreateAndOpenFile(DatabaseFileName);
  try {
    // A journal left beside a file that is now replaced belongs to nothing.
    const std::string journal = TQVTJournal::FileNameFor(DatabaseFileName);
    if (FileExists(journal)) {
      const int error = DeleteFile(journal);
      if (error != 0 && error != ENOENT)
        QVTRaise(kQVTErrJournalIO, kQVTMsgJournalIO, "remove", journal, error,
                 SystemErrorText(error));
    }
    SetLayout(0, PageSize);
    FExtentPageCount = ExtentPageCount;
    FDBHeader = TQVTDBHeader::NewHeader(PageSize, ExtentPageCount, encrypted);
    FPageCrypto.reset();
    if (encrypted) {
      uint8_t record[TQVTCryptoHeader::kEncodedLength];
      CreateCryptoHeader(FPassword, record);
      FCryptoHeader = TQVTCryptoHeader::DecodeFrom(record);
      FPageCrypto = MakePasswordPageCrypto(FPassword.CryptoAlgorithm, FPassword.Password.View());
      TQVTMemoryBlock scratch(PageSize, true);
      FCryptBuffer.Swap(scratch);
    } else {
      FCryptoHeader = TQVTCryptoHeader::Unencrypted();
    }
    FLockedBytes = TQVTLockedBytes::NewLockedBytes();
    WriteDBHeader(true);
    WriteCryptoHeader();
    WriteLockedBytes();
    InitObjectID();
    SetPageCount(FDBHeader.TotalPageCount);
    FJournal = std::make_unique<TQVTJournal>(FDatabaseFile.get(), 0, PageSize);
    FDatabaseFreeSpaceManager = std::make_unique<TQVTDatabaseFreeSpaceManager>(this);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TQVTDiskPageManager::OpenDatabase(const std::string& DatabaseFileName,
                                       const TQVTPassword& Password, bool& ReadOnly,
                                       bool& RepairNeeded, bool Exclusive, bool& aMultiUser) {
  if (FDatabaseFile->IsOpened())
    QVTRaise(kQVTErrOpenFileInUse, kQVTMsgFileInUse, FDatabaseFile->FileName());
  FPassword = Password;
  if (!ReadOnly && FileExists(DatabaseFileName))
    ReadOnly = IsFileReadOnly(DatabaseFileName, aMultiUser);
  FMultiUser = aMultiUser;
  FExclusive = Exclusive;
  TQVTAccessMode access = amReadOnly;
  TQVTShareMode share = smShareDenyNone;
  if (!ReadOnly) {
    access = amReadWrite;
    if (Exclusive) {
      share = smExclusive;
      FMultiUser = false;
    }
  }
  FDatabaseFile->OpenFile(DatabaseFileName, access, share);
  try {
    // The signature of a database never moves once written, so it is looked
    // for before the header lock, which is then placed (and released) at the
    // header's own lock byte.
    int64_t base = 0;
    if (!FDatabaseFile->FindSignature(base)) base = 0;
    SetLayout(base, 0);
    FExtentPageCount = 0;
    // Taking the header lock rolls back a commit that a dead process left
    // half done, before the header is read.
    FJournal = std::make_unique<TQVTJournal>(FDatabaseFile.get(), base, 0);
    if (!LockDBHeaderWithRetries()) QVTRaise(kQVTErrOpenLocked, kQVTMsgDatabaseLocked);
    {
      TQVTHeaderLockGuard unlock(*this);
      ReadDBHeader();  // checks the signature (10470) and the header's values
      RepairNeeded = IsRepairNeeded(FDBHeader);
      FSynchronizedState = static_cast<uint32_t>(FDBHeader.State);
    }
    SetLayout(base, FDBHeader.PageSize);
    FExtentPageCount = FDBHeader.PageCountInExtent;
    FJournal->SetPageSize(FDBHeader.PageSize);
    ReadCryptoHeader();
    FPageCrypto.reset();
    if (FDBHeader.IsEncrypted()) {
      uint8_t record[TQVTCryptoHeader::kEncodedLength];
      FCryptoHeader.EncodeTo(record);
      FPassword.CryptoAlgorithm = CheckPassword(record, FPassword.Password.View());
      FPageCrypto = MakePasswordPageCrypto(FPassword.CryptoAlgorithm, FPassword.Password.View());
      TQVTMemoryBlock scratch(FPageSize, true);
      FCryptBuffer.Swap(scratch);
    }
    CheckCryptoHeader(FCryptoHeader);
    // A plain file carries no control block: one found there means the
    // Encrypted byte of an encrypted file was lost.
    CheckUnencryptedRecord(FDBHeader, FCryptoHeader);
    ReadLockedBytes();
    CheckLockedBytes(FLockedBytes);
    FOffsetToLastObjectID = FOffsetToLockedBytes + FLockedBytes.LockedByteSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + TQVTLastObjectID::kEncodedLength;
    FDatabaseFreeSpaceManager = std::make_unique<TQVTDatabaseFreeSpaceManager>(this);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TQVTDiskPageManager::CloseDatabase() {
  if (FDatabaseFreeSpaceManager && FDatabaseFile->IsOpened()) {
    // Free space map changes still waiting belong to pages no commit wrote;
    // writing them keeps the file as it would be without the wait.
    try {
      WritePendingMapChanges();
    } catch (...) {
      FDatabaseFreeSpaceManager->DropPendingChanges();
    }
  }
  if (FJournal) {
    // The journal file goes with the connection that made it, under the
    // header lock, so that it is never another connection's live journal.
    bool locked = false;
    try {
      locked = FDatabaseFile->IsOpened() && !ReadOnly() && LockDBHeader();
    } catch (...) {
    }
    FJournal->Close(locked);
    if (locked) UnlockDBHeader();
    FJournal.reset();
  }
  if (FDatabaseFile->IsOpened()) {
    try {
      FDatabaseFile->CloseFile();
    } catch (...) {
      // The system released the handle all the same; mark the file closed.
      try {
        if (FDatabaseFile->IsOpened()) FDatabaseFile->CloseFile();
      } catch (...) {
      }
    }
  }
  FDatabaseFreeSpaceManager.reset();
  FSingleUserWriter = false;
  // The reservation locks ended with the handle.
  FReservedPages.clear();
  FSpareReservations.clear();
  FSynchronizedState = -1;
  FSeenPageCount = 0;
  // Nothing cached or pending belongs to a file opened later.
  DiscardAllPages();
  FLockDBHeaderCount = 0;
  FLockedDBHeaderByte = -1;
  FPageCrypto.reset();
  // The password is held only while its file is open.
  FPassword.Password.Clear();
  try {
    FCryptBuffer.Reset();
  } catch (...) {
  }
}

// --- header area --------------------------------------------------------------------

void TQVTDiskPageManager::ReadDBHeader() {
  CheckOpened(kQVTErrReadDBHeaderClosed);
  // The in-memory header holds counters that are not in the file yet.
  WritePendingMapChanges();
  uint8_t record[TQVTDBHeader::kEncodedLength] = {};
  FDatabaseFile->ReadBuffer(record, sizeof record, FOffsetToDBHeader, kQVTErrReadDBHeader);
  const TQVTDBHeader header = TQVTDBHeader::DecodeFrom(record);
  CheckDBHeader(header, FDatabaseFile->GetSize(), FOffsetToDBHeader);
  // Another process may change counters, never the geometry of the file.
  if (FExtentPageCount != 0 &&
      (header.PageSize != FPageSize || header.PageCountInExtent != FExtentPageCount))
    // A header read back during work no longer matches the file that was opened.
    QVTRaise(kQVTErrDBHeaderFormat, kQVTMsgDBHeaderFormat);
  FDBHeader = header;
  FStoredDBHeader = header;
  SetPageCount(header.TotalPageCount);
  FHeaderReadInLock = FLockDBHeaderCount > 0;
  FSeenPageCount = 0;
}

void TQVTDiskPageManager::WriteDBHeader(bool CheckExternalChanges) {
  CheckOpened(kQVTErrWriteDBHeaderClosed);
  uint8_t record[TQVTDBHeader::kEncodedLength];
  FDBHeader.EncodeTo(record);
  BeforeOverwrite(FOffsetToDBHeader, sizeof record);
  FDatabaseFile->WriteBuffer(record, sizeof record, FOffsetToDBHeader, kQVTErrWriteDBHeader);
  FStoredDBHeader = FDBHeader;
  SetPageCount(FDBHeader.TotalPageCount);
  FHeaderReadInLock = FLockDBHeaderCount > 0;
}

void TQVTDiskPageManager::ReadCryptoHeader() {
  CheckOpened(kQVTErrReadCryptoHeaderClosed);
  uint8_t record[TQVTCryptoHeader::kEncodedLength] = {};
  FDatabaseFile->ReadBuffer(record, sizeof record, FOffsetToCryptoHeader, kQVTErrReadCryptoHeader);
  FCryptoHeader = TQVTCryptoHeader::DecodeFrom(record);
}

void TQVTDiskPageManager::WriteCryptoHeader() {
  CheckOpened(kQVTErrWriteCryptoHeaderClosed);
  uint8_t record[TQVTCryptoHeader::kEncodedLength];
  FCryptoHeader.EncodeTo(record);
  BeforeOverwrite(FOffsetToCryptoHeader, sizeof record);
  FDatabaseFile->WriteBuffer(record, sizeof record, FOffsetToCryptoHeader,
                             kQVTErrWriteCryptoHeader);
}

void TQVTDiskPageManager::ReadLockedBytes() {
  CheckOpened(kQVTErrReadLockedBytesClosed);
  uint8_t size[2] = {};
  FDatabaseFile->ReadBuffer(size, sizeof size, FOffsetToLockedBytes, kQVTErrReadLockedBytes);
  FLockedBytes = TQVTLockedBytes::NewLockedBytes();
  FLockedBytes.LockedByteSize = DecodeInt16(size);
}

void TQVTDiskPageManager::WriteLockedBytes() {
  CheckOpened(kQVTErrWriteLockedBytesClosed);
  uint8_t record[TQVTLockedBytes::kEncodedLength];
  FLockedBytes.EncodeTo(record);
  BeforeOverwrite(FOffsetToLockedBytes, sizeof record);
  FDatabaseFile->WriteBuffer(record, sizeof record, FOffsetToLockedBytes, kQVTErrWriteLockedBytes);
}

// --- pages -------------------------------------------------------------------------

int64_t TQVTDiskPageManager::GetPagePosition(int32_t PageNo) const {
  return PagePosition(FOffsetToFirstPage, PageNo, FPageSize);
}

int32_t TQVTDiskPageManager::GetPageCount() {
  if (!FDatabaseFile->IsOpened()) return FPageCount;
  // The count of the header as this handle last read or wrote it (under the
  // header lock, or in SynchronizeWithCommits): a file that other handles
  // write may have grown since, never shrunk below a page that a table this
  // handle reads still reaches. Callers that follow a chain ask for the
  // current count when a page lies beyond it (TQVTChainGuard).
  if (FLockDBHeaderCount > 0 && FHeaderReadInLock) return FDBHeader.TotalPageCount;
  return std::max(FDBHeader.TotalPageCount, FSeenPageCount);
}

int32_t TQVTDiskPageManager::GetCurrentPageCount() {
  if (!FDatabaseFile->IsOpened()) return FPageCount;
  // No other process can change a file this handle alone writes: the header
  // in memory is the file's, or ahead of it by allocations still waiting.
  if (IsSoleWriter() ||
      (FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->HasPendingChanges()))
    return FDBHeader.TotalPageCount;
  // Within a bracket of the header lock that read the header already.
  if (FLockDBHeaderCount > 0 && FHeaderReadInLock) return FDBHeader.TotalPageCount;
  if (!LockDBHeaderWithRetries()) QVTRaise(kQVTErrPageCountLocked, kQVTMsgDatabaseLocked);
  TQVTHeaderLockGuard unlock(*this);
  ReadDBHeader();
  return FDBHeader.TotalPageCount;
}

bool TQVTDiskPageManager::IsPageTableStateValid(int32_t SessionID, TQVTPage* aPage) {
  if (!FMultiUser) return true;
  int32_t workState = 0;
  if (!FTablePagesCacheManager->GetWorkTableState(SessionID, workState)) return false;
  int32_t pageState = 0;
  return aPage->GetTableState(SessionID, pageState) && pageState == workState;
}

void TQVTDiskPageManager::SavePageTableState(int32_t SessionID, TQVTPage* aPage) {
  if (!FMultiUser) return;
  int32_t workState = 0;
  if (FTablePagesCacheManager->GetWorkTableState(SessionID, workState))
    aPage->SetTableState(SessionID, workState);
}

void TQVTDiskPageManager::InternalAddPage(TQVTPage* aPage) {
  if (!FDatabaseFreeSpaceManager) QVTRaise(kQVTErrReadDBHeaderClosed, kQVTMsgFileNotOpened);
  if (IsSoleWriter()) {
    // The map and header changes wait in memory: nothing is written now.
    aPage->SetPageNo(FDatabaseFreeSpaceManager->GetPage());
    aPage->AllocPageBuffer();
    return;
  }
  // A shared file: the page is reserved, not marked; only a growth of the
  // file is written, as a unit of its own. One bracket of the header lock
  // reserves the next few pages too (the free ones, without a growth): the
  // allocations after this one take them without waiting for the header
  // lock, which another connection's commit may hold.
  int32_t pageNo = -1;
  if (!FSpareReservations.empty()) {
    pageNo = *FSpareReservations.begin();
    FSpareReservations.erase(FSpareReservations.begin());
  } else {
    TWriteUnit unit(*this, kQVTErrFSMGetPageLocked);
    pageNo = FDatabaseFreeSpaceManager->ReservePage();
    std::vector<int32_t> spares;
    try {
      for (int32_t k = 1; k < kReservedAtOnce; ++k) {
        const int32_t spare = FDatabaseFreeSpaceManager->ReservePage(false);
        if (spare < 0) break;
        spares.push_back(spare);
      }
      unit.Commit();
    } catch (...) {
      ReleaseReservation(pageNo);
      for (int32_t spare : spares) ReleaseReservation(spare);
      throw;
    }
    FSpareReservations.insert(spares.begin(), spares.end());
  }
  aPage->SetPageNo(pageNo);
  aPage->AllocPageBuffer();
}

void TQVTDiskPageManager::InternalRemovePage(int32_t PageNo) {
  if (!FDatabaseFreeSpaceManager) QVTRaise(kQVTErrReadDBHeaderClosed, kQVTMsgFileNotOpened);
  FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  // A page reserved for a transaction and given back before its commit
  // was never marked: the file has nothing to undo.
  if (IsReservedHere(PageNo)) {
    ReleaseReservation(PageNo);
    return;
  }
  TWriteUnit unit(*this, kQVTErrFSMFreePageLocked);
  // The whole page, so that a rollback restores it even when the release
  // cut it off the end of the file.
  if (FJournal) FJournal->Protect(GetPagePosition(PageNo), FPageSize);
  InternalWritePageState(PageNo, kReleasedPageState);
  FDatabaseFreeSpaceManager->FreePage(PageNo);
  unit.Commit();
}

bool TQVTDiskPageManager::InternalReadPage(TQVTPage* aPage) {
  // Bytes beyond the end of the file read as zeros, never as an older image.
  // A new buffer is zero already but for the page header it starts with.
  // (Clearing first is also what lets the read copy into a buffer that is
  // in the processor's cache: reading into a buffer of an evicted page
  // without clearing it made large BLOB reads twice as slow.)
  if (aPage->PageBuffer() == nullptr) {
    aPage->AllocPageBuffer();
    std::memset(aPage->PageBuffer(), 0, std::min<size_t>(FPageSize, kPageHeaderSize));
  } else {
    std::memset(aPage->PageBuffer(), 0, FPageSize);
  }
  uint8_t* buffer = aPage->PageBuffer();
  const int32_t pageNo = aPage->PageNo();
  const int64_t position = GetPagePosition(pageNo);
  if (!FDatabaseFile->ReadBuffer(buffer, FPageSize, position)) {
    SetPageState(buffer, kReleasedPageState);
    return false;
  }
  const bool mapPage = FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->IsSystemPage(pageNo);
  if (FPageCrypto && !mapPage && aPage->EncryptionEnabled())
    FPageCrypto->DecryptPage(buffer, FPageSize, pageNo, FIgnoreCRCErrors);
  aPage->SetReloaded(true);
  return true;
}

void TQVTDiskPageManager::InternalWritePage(TQVTPage* aPage) {
  uint8_t* buffer = aPage->PageBuffer();
  if (buffer == nullptr) RaisePageBufferNil();
  const int32_t pageNo = aPage->PageNo();
  const int64_t position = GetPagePosition(pageNo);
  const bool mapPage = FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->IsSystemPage(pageNo);
  // The map changes made before this page are in the file before it.
  if (!mapPage) WritePendingMapChanges();
  SetPageState(buffer, NextPageState(GetPageState(buffer)));
  const uint8_t* stored = buffer;
  if (FPageCrypto && !mapPage && aPage->EncryptionEnabled()) {
    FPageCrypto->EncryptPage(buffer, FCryptBuffer.Bytes(), FPageSize, pageNo);
    stored = FCryptBuffer.Bytes();
  }
  BeforeOverwrite(position, FPageSize);
  FDatabaseFile->WriteBuffer(stored, FPageSize, position, kQVTErrWritePage);
}

void TQVTDiskPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  TQVTPageManager::RemovePage(SessionID, PageNo);
}

TQVTPage* TQVTDiskPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                       bool SynchronizeAllowed) {
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  return TQVTPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
}

// --- journal --------------------------------------------------------------------------

void TQVTDiskPageManager::BeforeOverwrite(int64_t Offset, int64_t Length) {
  if (FJournal) FJournal->BeforeWrite(Offset, Length);
}

void TQVTDiskPageManager::BeforeResize(int64_t NewSize) {
  if (FJournal) FJournal->BeforeResize(NewSize);
}

void TQVTDiskPageManager::RecoverJournal() {
  if (!FJournal || FJournal->Active()) return;
  ForgetRestoredPages(FJournal->Recover());
}

void TQVTDiskPageManager::ForgetRestoredPages(const std::vector<TQVTRestoredRange>& Ranges) {
  if (Ranges.empty() || FPageSize == 0) return;
  for (const TQVTRestoredRange& range : Ranges) {
    if (range.Offset + range.Length <= FOffsetToFirstPage) continue;
    const int64_t first = std::max<int64_t>(0, (range.Offset - FOffsetToFirstPage) / FPageSize);
    const int64_t last = (range.Offset + range.Length - 1 - FOffsetToFirstPage) / FPageSize;
    for (int64_t pageNo = first; pageNo <= last; ++pageNo)
      ForgetSharedPage(static_cast<int32_t>(pageNo));
  }
}

void TQVTDiskPageManager::ProtectCommit(int32_t SessionID) {
  const TQVTSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr || !FJournal) return;
  FJournal->Protect(FOffsetToDBHeader, TQVTDBHeader::kEncodedLength);
  // The map pages that allocations before the commit changed in memory
  // only: the commit writes them first.
  for (int32_t pageNo : FDatabaseFreeSpaceManager->PendingMapPages())
    FJournal->Protect(GetPagePosition(pageNo), FPageSize);
  const TQVTFreeSpaceGeometry& map = FDatabaseFreeSpaceManager->Geometry();
  for (int32_t i = 0; i < session->RemovedPageNumbers.ItemCount; ++i) {
    const int32_t pageNo = session->RemovedPageNumbers[i];
    FJournal->Protect(GetPagePosition(pageNo), FPageSize);
    const int64_t pfs = map.PFSPageNo(map.PFSIndexOf(pageNo));
    const int64_t eam = map.EAMPageNo(map.EAMIndexOf(pageNo));
    FJournal->Protect(GetPagePosition(static_cast<int32_t>(pfs)), FPageSize);
    FJournal->Protect(GetPagePosition(static_cast<int32_t>(eam)), FPageSize);
  }
  // Pages the session allocated held nothing anyone reaches before the
  // commit: their old bytes need no keeping. The map pages that the commit
  // changes to mark the reserved ones do.
  std::unordered_set<int32_t> added;
  for (int32_t i = 0; i < session->AddedPageNumbers.ItemCount; ++i) {
    const int32_t pageNo = session->AddedPageNumbers[i];
    added.insert(pageNo);
    if (!IsReservedHere(pageNo)) continue;
    const int64_t pfs = map.PFSPageNo(map.PFSIndexOf(pageNo));
    const int64_t eam = map.EAMPageNo(map.EAMIndexOf(pageNo));
    FJournal->Protect(GetPagePosition(static_cast<int32_t>(pfs)), FPageSize);
    FJournal->Protect(GetPagePosition(static_cast<int32_t>(eam)), FPageSize);
  }
  const TQVTSortedPageList& dirty = session->DirtyPages;
  for (int32_t i = 0; i < dirty.Count(); ++i) {
    const int32_t pageNo = dirty.Items(i)->PageNo();
    if (added.count(pageNo) == 0) FJournal->Protect(GetPagePosition(pageNo), FPageSize);
  }
  // Nor does their writing seal the journal again, page by page.
  for (int32_t pageNo : added) FJournal->Exclude(GetPagePosition(pageNo), FPageSize);
}

void TQVTDiskPageManager::WritePendingMapChanges() {
  if (!FDatabaseFreeSpaceManager || !FDatabaseFreeSpaceManager->HasPendingChanges()) return;
  TWriteUnit unit(*this, kQVTErrFSMGetPageLocked);
  FDatabaseFreeSpaceManager->FlushPendingChanges();
  unit.Commit();
}

void TQVTDiskPageManager::DropSpareReservations() {
  const std::set<int32_t> spares = std::move(FSpareReservations);
  FSpareReservations.clear();
  for (int32_t pageNo : spares) ReleaseReservation(pageNo);
}

void TQVTDiskPageManager::SetSingleUserWriter(bool Value) {
  if (Value == FSingleUserWriter) return;
  // A sole writer allocates from the map alone: no page stays reserved
  // for later.
  DropSpareReservations();
  // Other handles may write once the connection is gone: the map changes
  // waiting in memory go to the file first.
  if (!Value && FDatabaseFile->IsOpened()) WritePendingMapChanges();
  FSingleUserWriter = Value;
}

void TQVTDiskPageManager::ApplyChanges(int32_t SessionID) { ApplyChanges(SessionID, true); }

void TQVTDiskPageManager::ApplyChanges(int32_t SessionID, bool Flush) {
  if (!HasSessionChanges(SessionID)) return;
  // Everything that would refuse the commit is checked before the file is
  // marked as being written.
  CheckSessionCanCommit(SessionID);
  CommitUnderHeaderLock(SessionID, Flush);
  // The commit point is behind: the database was flushed before the journal
  // was invalidated. The flush of the invalidation waits no other writer.
  if (FJournal) FJournal->FlushInvalidation();
}

void TQVTDiskPageManager::CommitUnderHeaderLock(int32_t SessionID, bool Flush) {
  if (!LockDBHeaderWithRetries()) QVTRaise(kQVTErrCommitLocked, kQVTMsgDatabaseLocked);
  TQVTHeaderLockGuard unlock(*this);
  TWriteUnit unit(*this, kQVTErrCommitLocked, Flush);
  ProtectCommit(SessionID);
  // Reading the header writes the map changes of earlier allocations first,
  // inside this unit and under the seal ProtectCommit prepared.
  ReadDBHeader();
  // A file that already needs repair keeps saying so.
  const bool wasConsistent = FDBHeader.WriteChangesState == kWriteChangesIdle;
  FDBHeader.WriteChangesState = kWriteChangesInProgress;
  WriteDBHeader(true);
  // Once the base commit runs, a failure leaves the session's lists half
  // consumed: the file is rolled back and so is the whole transaction, so
  // that no retry can commit a part of it.
  TQVTSessionPageInfo* session = nullptr;
  for (const auto& slot : FSessions)
    if (slot && slot->SessionID == SessionID) session = slot.get();
  std::vector<int32_t> added, removed;
  std::unordered_set<int32_t> reservedAtStart;
  if (session != nullptr) {
    for (int32_t i = 0; i < session->AddedPageNumbers.ItemCount; ++i) {
      added.push_back(session->AddedPageNumbers[i]);
      if (IsReservedHere(added.back())) reservedAtStart.insert(added.back());
    }
    for (int32_t i = 0; i < session->RemovedPageNumbers.ItemCount; ++i)
      removed.push_back(session->RemovedPageNumbers[i]);
  }
  std::vector<int32_t> reserved;
  try {
    TQVTPageManager::ApplyChanges(SessionID);
    // The releases of a commit without pages to write waited until now.
    WritePendingMapChanges();
    // The pages reserved for the transaction (and not given back by it)
    // become allocated with the rest of the commit.
    for (int32_t pageNo : added)
      if (IsReservedHere(pageNo)) reserved.push_back(pageNo);
    FDatabaseFreeSpaceManager->MarkReservedPages(reserved);
    FDBHeader.State = static_cast<int32_t>(static_cast<uint32_t>(FDBHeader.State) + 1u);
    FDBHeader.WriteChangesState = wasConsistent ? kWriteChangesIdle : kWriteChangesInProgress;
    WriteDBHeader(false);
    unit.Commit(true);
    FSynchronizedState = static_cast<uint32_t>(FDBHeader.State);
  } catch (...) {
    // The file and the map changes waiting in memory go back to where the
    // commit began.
    unit.RollBack();
    if (session != nullptr) {
      // The releases did not happen and the allocations go back with the
      // rest of the transaction.
      session->AddedPageNumbers.SetSize(0);
      // A reserved page the commit gave back already (allocated and
      // released in the transaction) was never marked: nothing to return.
      for (int32_t pageNo : added)
        if (reservedAtStart.count(pageNo) == 0 || IsReservedHere(pageNo))
          session->AddedPageNumbers.Append(pageNo);
      session->RemovedPageNumbers.SetSize(0);
      for (int32_t pageNo : removed) session->RemovedPageNumbers.Append(pageNo);
      try {
        TQVTPageManager::CancelChanges(SessionID);
      } catch (...) {
      }
    }
    throw;
  }
  // The map holds them now: the reservations have done their work.
  for (int32_t pageNo : reserved) ReleaseReservation(pageNo);
}

void TQVTDiskPageManager::CancelChanges(int32_t SessionID) {
  TWriteUnit unit(*this, kQVTErrFSMFreePageLocked);
  const size_t reserved = FReservedPages.size();
  TQVTPageManager::CancelChanges(SessionID);
  // Reservations given back release nothing in the map; a tail of the file
  // that grew for them goes as a release's would.
  if (FReservedPages.size() < reserved && FDatabaseFreeSpaceManager)
    FDatabaseFreeSpaceManager->ShrinkUnusedTail();
  unit.Commit();
}

int32_t TQVTDiskPageManager::InternalReadPageState(int32_t PageNo) {
  if (!FMultiUser) return kReleasedPageState;
  try {
    uint8_t state[4];
    EncodeInt32(state, kReleasedPageState);
    FDatabaseFile->ReadBuffer(state, sizeof state, GetPagePosition(PageNo) + kPageStateOffset,
                              kQVTErrReadPageState);
    return DecodeInt32(state);
  } catch (const EQVTException&) {
    return kReleasedPageState;
  }
}

bool TQVTDiskPageManager::CanSpillChangedPages() {
  return FDatabaseFile->IsOpened() && !Encrypted();
}

void TQVTDiskPageManager::InternalWritePageState(int32_t PageNo, int32_t PageState) {
  uint8_t state[4];
  EncodeInt32(state, PageState);
  BeforeOverwrite(GetPagePosition(PageNo) + kPageStateOffset, sizeof state);
  FDatabaseFile->WriteBuffer(state, sizeof state, GetPagePosition(PageNo) + kPageStateOffset,
                             kQVTErrWritePageState);
}

// --- page reservations and readers -------------------------------------------------

bool TQVTDiskPageManager::ReservePage(int32_t PageNo) {
  if (PageNo < 0 || IsReservedHere(PageNo)) return false;
  if (!FDatabaseFile->LockByte(kOffsetToReservationBytes + PageNo, 1)) return false;
  FReservedPages.insert(PageNo);
  return true;
}

void TQVTDiskPageManager::ReleaseReservation(int32_t PageNo) {
  if (FReservedPages.erase(PageNo) == 0) return;
  try {
    if (FDatabaseFile->IsOpened()) FDatabaseFile->UnlockByte(kOffsetToReservationBytes + PageNo, 1);
  } catch (...) {
    // The lock goes with the handle at the latest.
  }
}

bool TQVTDiskPageManager::AnyPageReserved(int32_t First, int32_t Count) {
  if (Count <= 0) return false;
  auto own = FReservedPages.lower_bound(First);
  if (own != FReservedPages.end() && static_cast<int64_t>(*own) < int64_t{First} + Count)
    return true;
  return FDatabaseFile->IsRegionLocked(kOffsetToReservationBytes + First, Count);
}

void TQVTDiskPageManager::SynchronizeWithCommits() {
  if (!FMultiUser || !FDatabaseFile->IsOpened() || !FJournal || FJournal->Active() ||
      FLockDBHeaderCount > 0)
    return;
  uint8_t record[TQVTDBHeader::kEncodedLength] = {};
  FDatabaseFile->ReadBuffer(record, sizeof record, FOffsetToDBHeader, kQVTErrReadDBHeader);
  const TQVTDBHeader seen = TQVTDBHeader::DecodeFrom(record);
  // A header that says no commit is being written: the commits since the
  // last look wrote their last header, and none is half done in the file (a
  // commit marks the header before its first write in place, so that one
  // that died while writing leaves the mark). Its count of pages is the one
  // GetPageCount answers until the header is read again.
  const bool idle = seen.WriteChangesState == kWriteChangesIdle &&
                    std::memcmp(seen.Signature, kDBSignature, kDBSignatureLength) == 0;
  if (idle && static_cast<uint32_t>(seen.State) == FSynchronizedState) return;
  // A unit of another connection is live (it holds the journal lock byte):
  // a commit keeps the tables it writes under their ltRW lock until it is
  // over, so nothing it writes can be read before; what it may still roll
  // back is looked at again next time, as nothing is noted now. Only a unit
  // whose owner died needs the header lock here.
  if (FDatabaseFile->IsByteLocked(FOffsetToDBHeader + TQVTJournal::kOffsetToJournalByte)) return;
  if (idle) {
    // A commit happened since the last look. Once its journal is invalid it
    // is over; while the journal is sealed it may still be rolled back (its
    // process died, or dies, before the commit point), and the header lock
    // waits for it or rolls it back.
    if (!FJournal->LooksSealed()) {
      FSynchronizedState = static_cast<uint32_t>(seen.State);
      if (seen.TotalPageCount > 0) FSeenPageCount = seen.TotalPageCount;
      return;
    }
  }
  // A commit is being written, or its journal is still sealed: the header
  // lock waits for a live one and recovers a dead one (LockDBHeader).
  if (!LockDBHeaderWithRetries()) QVTRaise(kQVTErrCommitLocked, kQVTMsgDatabaseLocked);
  TQVTHeaderLockGuard unlock(*this);
  // The header in memory follows, and with it the page count GetPageCount
  // answers.
  ReadDBHeader();
  FSynchronizedState = static_cast<uint32_t>(FDBHeader.State);
}

// --- page regions -------------------------------------------------------------------

void TQVTDiskPageManager::CheckPageRegion(uint16_t Offset, uint16_t Count,
                                          int32_t ErrorCode) const {
  const int32_t end = static_cast<int32_t>(Offset) + Count;
  if (end > FPageSize)
    QVTRaise(ErrorCode, kQVTMsgInvalidPageOffset, end, static_cast<int32_t>(FPageSize));
}

void TQVTDiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset,
                                         uint16_t Count) {
  CheckPageRegion(Offset, Count, kQVTErrReadRegionOffset);
  FDatabaseFile->ReadBuffer(Buffer, Count, GetPagePosition(PageNo) + Offset, kQVTErrReadRegion);
}

void TQVTDiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset,
                                          uint16_t Count) {
  CheckPageRegion(Offset, Count, kQVTErrWriteRegionOffset);
  BeforeOverwrite(GetPagePosition(PageNo) + Offset, Count);
  FDatabaseFile->WriteBuffer(Buffer, Count, GetPagePosition(PageNo) + Offset, kQVTErrWriteRegion);
}

// --- file size ----------------------------------------------------------------------

void TQVTDiskPageManager::TruncateDatabase() {
  if (!FDatabaseFreeSpaceManager) QVTRaise(kQVTErrReadDBHeaderClosed, kQVTMsgFileNotOpened);
  TWriteUnit unit(*this, kQVTErrPageCountLocked);
  FDatabaseFreeSpaceManager->TruncateUnusedPages(kQVTErrPageCountLocked);
  unit.Commit();
}

void TQVTDiskPageManager::ExtendFile(int32_t PageCount) {
  if (PageCount < 1) return;
  const int64_t total = static_cast<int64_t>(FDBHeader.TotalPageCount) + PageCount;
  if (total > std::numeric_limits<int32_t>::max())
    QVTRaise(kQVTErrFSMPageNumberRange, kQVTMsgFSMPageNumberRange,
             std::numeric_limits<int32_t>::max(), FDBHeader.TotalPageCount);
  const int64_t size = RequiredFileSize(FOffsetToDBHeader, static_cast<int32_t>(total), FPageSize);
  BeforeResize(size);
  FDatabaseFile->SetSize(size);
  FDBHeader.TotalPageCount = static_cast<int32_t>(total);
  SetPageCount(FDBHeader.TotalPageCount);
}

void TQVTDiskPageManager::TruncateFile(int32_t PageCount) {
  if (PageCount < 1 || PageCount > FDBHeader.TotalPageCount) return;
  FDBHeader.TotalPageCount -= PageCount;
  WriteDBHeader(false);
  const int64_t size = RequiredFileSize(FOffsetToDBHeader, FDBHeader.TotalPageCount, FPageSize);
  BeforeResize(size);
  FDatabaseFile->SetSize(size);
}

// --- object identifiers -------------------------------------------------------------

int32_t TQVTDiskPageManager::GetNextObjectID() {
  CheckOpened(kQVTErrObjectIDClosed);
  if (!TryLockWithRetries([this] { return LockLastObjectID(); }, Settings().LastObjectIDLock))
    QVTRaise(kQVTErrObjectIDLocked, kQVTMsgObjectIDLocked);
  TQVTLastObjectIDLockGuard unlock(*this);
  uint8_t value[4] = {};
  FDatabaseFile->ReadBuffer(value, sizeof value, FOffsetToLastObjectID, kQVTErrReadObjectID);
  const int32_t stored = DecodeInt32(value);
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (stored < 0 || stored >= kMax) QVTRaise(kQVTErrObjectIDRange, kQVTMsgObjectIDRange, stored);
  if (ReadOnly()) {
    const int64_t next = static_cast<int64_t>(stored) + 1 + gReadOnlyObjectIDs.fetch_add(1);
    if (next > kMax) QVTRaise(kQVTErrObjectIDRange, kQVTMsgObjectIDRange, stored);
    return static_cast<int32_t>(next);
  }
  const int32_t next = stored + 1;
  EncodeInt32(value, next);
  FDatabaseFile->WriteBuffer(value, sizeof value, FOffsetToLastObjectID, kQVTErrWriteObjectID);
  return next;
}

void TQVTDiskPageManager::InitObjectID() {
  if (!TryLockWithRetries([this] { return LockLastObjectID(); }, Settings().LastObjectIDLock))
    return;
  TQVTLastObjectIDLockGuard unlock(*this);
  if (ReadOnly()) return;
  uint8_t value[4];
  EncodeInt32(value, 0);
  FDatabaseFile->WriteBuffer(value, sizeof value, FOffsetToLastObjectID, kQVTErrInitObjectID);
}

// --- locks --------------------------------------------------------------------------

bool TQVTDiskPageManager::LockOneByte(int64_t Offset) { return FDatabaseFile->LockByte(Offset, 1); }

bool TQVTDiskPageManager::UnlockOneByte(int64_t Offset) {
  return FDatabaseFile->UnlockByte(Offset, 1);
}

bool TQVTDiskPageManager::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  const int64_t at = FOffsetToDBHeader + kOffsetToDBHeaderByte;
  if (!LockOneByte(at)) return false;
  FLockedDBHeaderByte = at;
  FLockDBHeaderCount = 1;
  FHeaderReadInLock = false;
  // Whoever takes the header lock first rolls back a commit left half done.
  try {
    RecoverJournal();
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  return true;
}

bool TQVTDiskPageManager::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return false;
  if (FLockDBHeaderCount > 1) {
    --FLockDBHeaderCount;
    return true;
  }
  // The byte the outermost lock placed, whatever the offsets say now.
  if (!UnlockOneByte(FLockedDBHeaderByte)) return false;
  FLockDBHeaderCount = 0;
  FLockedDBHeaderByte = -1;
  FHeaderReadInLock = false;
  return true;
}

bool TQVTDiskPageManager::LockDBHeaderWithRetries() {
  return TryLockWithRetries([this] { return LockDBHeader(); }, Settings().HeaderLock);
}

bool TQVTDiskPageManager::LockTables() {
  return LockOneByte(FOffsetToDBHeader + kOffsetToTablesByte);
}

bool TQVTDiskPageManager::UnlockTables() {
  return UnlockOneByte(FOffsetToDBHeader + kOffsetToTablesByte);
}

bool TQVTDiskPageManager::LockLastObjectID() {
  return LockOneByte(FOffsetToDBHeader + kOffsetToLastObjectID);
}

bool TQVTDiskPageManager::UnlockLastObjectID() {
  return UnlockOneByte(FOffsetToDBHeader + kOffsetToLastObjectID);
}

bool TQVTDiskPageManager::LockPageByte(int32_t PageNo, uint16_t Offset) {
  return LockOneByte(GetPagePosition(PageNo) + Offset);
}

bool TQVTDiskPageManager::UnlockPageByte(int32_t PageNo, uint16_t Offset) {
  return UnlockOneByte(GetPagePosition(PageNo) + Offset);
}

bool TQVTDiskPageManager::IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile->IsByteLocked(GetPagePosition(PageNo) + Offset);
}

bool TQVTDiskPageManager::IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count) {
  return FDatabaseFile->IsRegionLocked(GetPagePosition(PageNo) + Offset, Count);
}

}  // namespace qvt
