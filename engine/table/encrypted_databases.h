// Whether data of an encrypted database has been in this process.
//
// The temporary database is one object for the whole process, shared by the
// tables of every database, and a temporary table does not know which
// database its records came from: a query result or a table an application
// fills on "TEMP" may hold rows of any database the process has open. So the
// rule that data of an encrypted database never reaches the disk in the
// clear is kept for the whole process: from the first connect to an
// encrypted database file on (the engine session calls
// NoteEncryptedDatabaseOpened once the password is checked), every spill file
// of the temporary engine is encrypted, and a spill file made before is
// replaced by an encrypted copy before anything more is written to it. The
// mark is never cleared: a temporary table may outlive the connection its
// records came from.
#pragma once

namespace qvt {

void NoteEncryptedDatabaseOpened();
bool EncryptedDatabaseOpened();

}  // namespace qvt
