/*
 * Owns the process's database objects in one list and decides whether a file name leads to an
 * object already there. A caller turns the name into a key, looks the key up with a session name,
 * and creates an entry when nothing matches; creation itself does not check for duplicates.
 * Lookups, creation and removal each take the re-entrant lock, but the pointers they return are
 * borrowed. A caller must therefore hold the registry lock itself to make lookup and creation one
 * step, or to keep a found object from being removed.
 */
#include "engine/session/database_registry.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/session/session_errors.h"
#include "platform/text/name_compare.h"

namespace qvt {

namespace {

// Works on the text alone, so it also serves files that do not exist: in /data, "new.qvt" gives
// "/data/new.qvt". Dots and links stay as written, and the name comes back unchanged if the
// working directory cannot be read.
std::string AbsolutePath(const std::string& FileName) {
  if (!FileName.empty() && FileName[0] == '/') return FileName;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return FileName;
  return std::string(cwd) + "/" + FileName;
}

}  // namespace

TQVTDatabaseFileKey DatabaseFileKeyOf(const std::string& FileName) {
  TQVTDatabaseFileKey key;
  struct stat st {};
  // stat follows symbolic links, so a link yields the device and inode of its target.
  if (!FileName.empty() && stat(FileName.c_str(), &st) == 0) {
    key.HasIdentity = true;
    key.Identity.Device = static_cast<uint64_t>(st.st_dev);
    key.Identity.Inode = static_cast<uint64_t>(st.st_ino);
  }
  // With a null buffer realpath allocates the result, which is why it is freed below. It fails for
  // a missing file, and the label then falls back to the absolute path.
  char* resolved = FileName.empty() ? nullptr : realpath(FileName.c_str(), nullptr);
  if (resolved != nullptr) {
    key.Label = resolved;
    free(resolved);
  } else {
    key.Label = AbsolutePath(FileName);
  }
  return key;
}

TQVTDatabaseDataRegistry::~TQVTDatabaseDataRegistry() { Clear(); }

void TQVTDatabaseDataRegistry::RegisterPermanentDatabase(std::string_view Name,
                                                         TQVTPermanentDatabaseFactory Factory) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (auto& [name, factory] : FPermanentFactories) {
    if (name == Name) {
      factory = std::move(Factory);
      return;
    }
  }
  // Made before either list changes, so a factory that throws leaves the name unregistered.
  std::unique_ptr<TQVTDatabaseData> data = Factory();
  FPermanentFactories.emplace_back(std::string(Name), std::move(Factory));
  TEntry entry;
  entry.Data = std::move(data);
  entry.Permanent = true;
  entry.Name = Name;
  FEntries.push_back(std::move(entry));
}

void TQVTDatabaseDataRegistry::RegisterFileDatabaseFactory(TQVTFileDatabaseFactory Factory) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FFileFactory = std::move(Factory);
}

bool TQVTDatabaseDataRegistry::HasFileDatabaseFactory() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<bool>(FFileFactory);
}

TQVTDatabaseData* TQVTDatabaseDataRegistry::FindPermanent(std::string_view Name) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (const TEntry& e : FEntries)
    if (e.Permanent && e.Name == Name) return e.Data.get();
  return nullptr;
}

TQVTDatabaseData* TQVTDatabaseDataRegistry::FindFileDatabase(const TQVTDatabaseFileKey& Key,
                                                             std::string_view SessionName) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (const TEntry& e : FEntries) {
    if (e.Permanent || !SameName(e.SessionName, SessionName)) continue;
    // Identities decide only when both sides have one: two hard links, /d/a and /d/b, match
    // despite different labels. An entry created before its file existed keeps a key without
    // identity, so it is still matched by label later.
    const bool same = Key.HasIdentity && e.Key.HasIdentity ? Key.Identity == e.Key.Identity
                                                           : Key.Label == e.Key.Label;
    if (same) return e.Data.get();
  }
  return nullptr;
}

// Ignores session names, so it can be true where FindFileDatabase returns nil for a particular
// session.
bool TQVTDatabaseDataRegistry::IsFileRegistered(const TQVTDatabaseFileKey& Key) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (const TEntry& e : FEntries) {
    if (e.Permanent) continue;
    if (Key.HasIdentity && e.Key.HasIdentity ? Key.Identity == e.Key.Identity
                                             : Key.Label == e.Key.Label)
      return true;
  }
  return false;
}

TQVTDatabaseData* TQVTDatabaseDataRegistry::CreateFileDatabase(const TQVTDatabaseFileKey& Key,
                                                               const TQVTFileDatabaseParams& Params,
                                                               bool Exclusive) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FFileFactory) QVTRaise(kErrSessionNoEngine, kMsgSessionNoEngine, Params.FileName);
  TEntry entry;
  // A factory that throws leaves the list as it was, since the entry is added only afterwards.
  entry.Data = FFileFactory(Params);
  entry.Key = Key;
  entry.SessionName = Params.SessionName;
  entry.Exclusive = Exclusive;
  FEntries.push_back(std::move(entry));
  // Points to the heap object, not the entry, so it stays valid when the vector grows or moves its
  // entries.
  return FEntries.back().Data.get();
}

// The result points into the vector: use it only under the lock and before entries are added or
// erased.
TQVTDatabaseDataRegistry::TEntry* TQVTDatabaseDataRegistry::EntryOf(
    const TQVTDatabaseData* DatabaseData) {
  for (TEntry& e : FEntries)
    if (e.Data.get() == DatabaseData) return &e;
  return nullptr;
}

bool TQVTDatabaseDataRegistry::IsExclusive(const TQVTDatabaseData* DatabaseData) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  const TEntry* e = EntryOf(DatabaseData);
  return e != nullptr && e->Exclusive;
}

bool TQVTDatabaseDataRegistry::IsPermanent(const TQVTDatabaseData* DatabaseData) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  const TEntry* e = EntryOf(DatabaseData);
  return e != nullptr && e->Permanent;
}

void TQVTDatabaseDataRegistry::Remove(TQVTDatabaseData* DatabaseData) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  auto it = std::find_if(FEntries.begin(), FEntries.end(),
                         [&](const TEntry& e) { return e.Data.get() == DatabaseData; });
  if (it == FEntries.end() || it->Permanent) return;
  // Out of the list first, so that nothing finds it while it goes.
  std::unique_ptr<TQVTDatabaseData> owned = std::move(it->Data);
  FEntries.erase(it);
  // The destructor runs with the lock still held; being re-entrant, the lock lets it call the
  // registry from this thread.
  owned.reset();
}

void TQVTDatabaseDataRegistry::Clear() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // File databases first, then the permanent ones, last registered first.
  for (int pass = 0; pass < 2; ++pass) {
    // Walking backwards, an erase shifts only entries already visited. With MEMORY, TEMP, f1, f2
    // the first pass frees f2 then f1, the second TEMP then MEMORY.
    for (size_t i = FEntries.size(); i-- > 0;) {
      if (FEntries[i].Permanent != (pass == 1)) continue;
      std::unique_ptr<TQVTDatabaseData> owned = std::move(FEntries[i].Data);
      FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
      owned.reset();
    }
  }
  FPermanentFactories.clear();
  FFileFactory = nullptr;
}

// Counts permanent objects too: MEMORY, TEMP and one open file give 3.
int32_t TQVTDatabaseDataRegistry::Count() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int32_t>(FEntries.size());
}

// Built on the first call and destroyed at normal process exit, when its destructor frees whatever
// is still registered.
TQVTDatabaseDataRegistry& DatabaseDataRegistry() {
  static TQVTDatabaseDataRegistry registry;
  return registry;
}

}  // namespace qvt
