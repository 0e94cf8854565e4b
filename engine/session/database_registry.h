// The process-wide registry of database objects.
//
// The registry owns every database object of the process: the permanent
// "MEMORY" and "TEMP" objects, which live until shutdown, and one object per
// database file (per session component name in multi-user mode), which
// lives from the first session that needs it until the last one
// disconnects. The session layer does not link any engine: the engines (or
// the program that links them) register factories, the permanent ones under
// their names and one for file databases.
//
// A file database object is found by the identity of its file (device and
// inode, so that a symbolic link, "./x" and "x" reach one object, and two
// files whose names differ only in letter case stay two); the canonical path
// is only its label. A file that does not exist yet has no identity and is
// matched by its label.
//
// Concurrency: one re-entrant lock (Lock / Unlock, TQVTRegistryLock) guards
// the list; the sessions hold it around every connect, disconnect, create
// and lookup. It is taken before any database object's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/database_data.h"
#include "engine/table/file_database.h"
#include "platform/os/file.h"

namespace qvt {

using TQVTPermanentDatabaseFactory = std::function<std::unique_ptr<TQVTDatabaseData>()>;
// Makes a file database object (a TQVTDatabaseData that is also a
// TQVTFileDatabase), closed, configured from Params.
using TQVTFileDatabaseFactory =
    std::function<std::unique_ptr<TQVTDatabaseData>(const TQVTFileDatabaseParams& Params)>;

// Where a database file is: its identity when it exists, and its label.
struct TQVTDatabaseFileKey {
  bool HasIdentity = false;
  TQVTFileIdentity Identity;
  // The canonical path when the file exists, else the absolute path.
  std::string Label;
};
// The key of FileName (relative names against the working directory).
TQVTDatabaseFileKey DatabaseFileKeyOf(const std::string& FileName);

class TQVTDatabaseDataRegistry {
 public:
  TQVTDatabaseDataRegistry() = default;
  // Frees every object still registered (Clear).
  ~TQVTDatabaseDataRegistry();
  TQVTDatabaseDataRegistry(const TQVTDatabaseDataRegistry&) = delete;
  TQVTDatabaseDataRegistry& operator=(const TQVTDatabaseDataRegistry&) = delete;

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }

  // Registers the permanent object Name ("MEMORY", "TEMP"): the factory
  // makes it now and the registry keeps it until Clear. Registering a name
  // again replaces the factory only; the object stays.
  void RegisterPermanentDatabase(std::string_view Name, TQVTPermanentDatabaseFactory Factory);
  void RegisterFileDatabaseFactory(TQVTFileDatabaseFactory Factory);
  bool HasFileDatabaseFactory();

  // The permanent object Name (exact name); nil when none is registered.
  TQVTDatabaseData* FindPermanent(std::string_view Name);
  // The file database object for Key and SessionName (session names
  // compare case-insensitively); nil when there is none.
  TQVTDatabaseData* FindFileDatabase(const TQVTDatabaseFileKey& Key, std::string_view SessionName);
  // Whether any file database object (of any session name) is registered
  // for Key.
  bool IsFileRegistered(const TQVTDatabaseFileKey& Key);
  // Makes and registers a file database object through the factory (20502
  // without one). Exclusive marks it as held exclusively by its first
  // session.
  TQVTDatabaseData* CreateFileDatabase(const TQVTDatabaseFileKey& Key,
                                       const TQVTFileDatabaseParams& Params, bool Exclusive);
  // Whether the registered file database object is held exclusively.
  bool IsExclusive(const TQVTDatabaseData* DatabaseData);
  bool IsPermanent(const TQVTDatabaseData* DatabaseData);
  // Takes a file database object out of the list and frees it. Permanent
  // objects stay. Nothing for an object that is not registered.
  void Remove(TQVTDatabaseData* DatabaseData);
  // Frees every object (file databases first, then the permanent ones in
  // reverse order) and forgets the factories. For shutdown and tests.
  void Clear();
  int32_t Count();

 private:
  struct TEntry {
    std::unique_ptr<TQVTDatabaseData> Data;
    bool Permanent = false;
    std::string Name;  // permanent objects
    TQVTDatabaseFileKey Key;
    std::string SessionName;
    bool Exclusive = false;
  };
  TEntry* EntryOf(const TQVTDatabaseData* DatabaseData);

  std::recursive_mutex FLock;
  std::vector<TEntry> FEntries;  // guarded by FLock
  std::vector<std::pair<std::string, TQVTPermanentDatabaseFactory>> FPermanentFactories;
  TQVTFileDatabaseFactory FFileFactory;
};

// The registry of the process.
TQVTDatabaseDataRegistry& DatabaseDataRegistry();

// Holds the registry's lock for a scope.
class TQVTRegistryLock {
 public:
  explicit TQVTRegistryLock(TQVTDatabaseDataRegistry& Registry) : FRegistry(Registry) {
    FRegistry.Lock();
  }
  ~TQVTRegistryLock() { FRegistry.Unlock(); }
  TQVTRegistryLock(const TQVTRegistryLock&) = delete;
  TQVTRegistryLock& operator=(const TQVTRegistryLock&) = delete;

 private:
  TQVTDatabaseDataRegistry& FRegistry;
};

}  // namespace qvt
