// The kinds of lock a session takes on a table, how they combine between
// sessions, and how they cover each other within one session.
//
// Compatibility: two sessions may hold locks of types A and B on one table
// at the same time when IsLockCompatible(A, B). The relation is symmetric:
//
//   held \ requested  IS   S    SIRW XIRW RW   U    X
//   IS                yes  yes  yes  yes  yes  yes  no
//   S                 yes  yes  yes  yes  no   yes  no
//   SIRW              yes  yes  yes  no   yes  yes  no
//   XIRW              yes  yes  no   no   no   yes  no
//   RW                yes  no   yes  no   no   yes  no
//   U                 yes  yes  yes  yes  yes  yes  no
//   X                 no   no   no   no   no   no   no
//
// One exception is granted only on request: a session may obtain ltXIRW
// while other sessions hold ltSIRW when it asks with AllowXIRWAfterSIRW.
//
// Strength: A is at least as strong as B when every type compatible with A
// is also compatible with B. A session that holds A on a table is granted B
// there without touching the file (a virtual lock): whatever another session
// could hold beside A it can hold beside B.
#pragma once

#include <cstdint>

namespace qvt {

enum TQVTLockType : uint8_t {
  ltIS = 0,    // intent to read: every non-exclusive cursor while its table is open
  ltS = 1,     // short shared lock around reads in multi-user mode
  ltSIRW = 2,  // a record being edited outside a transaction
  ltXIRW = 3,  // edits inside a transaction, until commit or rollback
  ltRW = 4,    // post and delete outside a transaction; at commit for every changed table
  ltU = 5,     // a record lock (its lock byte is the session's record lock byte)
  ltX = 6,     // exclusive use of the table
};

constexpr int kLockTypeCount = 7;

// Whether another session may obtain Requested while one holds Held.
bool IsLockCompatible(TQVTLockType Held, TQVTLockType Requested);

// Whether A is at least as strong as B (every type compatible with A is
// compatible with B). Reflexive; ltIS and ltU are at least as strong as each
// other.
bool IsLockAtLeastAsStrong(TQVTLockType A, TQVTLockType B);

// "ltIS", "ltS", ...; "lt?" for a value outside the type.
const char* LockTypeName(TQVTLockType LockType);

}  // namespace qvt
