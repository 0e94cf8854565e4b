// System error numbers as the engine sees them.
//
// The platform layer reports failures as errno values. This module turns them
// into the text the engine puts into its messages and sorts them into the two
// kinds the file layer cares about: a lock conflict (another handle holds the
// range: an ordinary refusal) and a critical error (the handle or the device
// behind it is no longer usable: the engine tries to reopen the file).
#pragma once

#include <string>

namespace qvt {

// The system's text for Error ("No such file or directory"), thread-safe.
std::string SystemErrorText(int Error);

// True for the errors a non-waiting lock call reports when another handle
// holds an overlapping range (EAGAIN, EACCES, EWOULDBLOCK). Never critical.
bool IsLockConflictError(int Error);

// True for the errors that mean the handle or the storage behind it failed:
// a bad handle, an I/O error, a stale network file, a lost network link.
// A lock conflict is never critical.
bool IsCriticalFileError(int Error);

}  // namespace qvt
