/*
 * Keeps a process-wide atomic flag, so that threads can set and read it without a lock.
 */
#include "engine/table/encrypted_databases.h"

#include <atomic>

namespace qvt {

namespace {
std::atomic<bool> gEncryptedDatabaseOpened{false};
}  // namespace

void NoteEncryptedDatabaseOpened() { gEncryptedDatabaseOpened.store(true); }

bool EncryptedDatabaseOpened() { return gEncryptedDatabaseOpened.load(); }

}  // namespace qvt
