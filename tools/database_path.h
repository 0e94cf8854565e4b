// What keeps a path from being read as a database file, found before it is
// opened: a path that is not a regular file (a directory, a FIFO, a device,
// a socket), or a file too short to hold the header area. Opening a FIFO
// would wait for a writer, so this looks at the path without opening it.
#pragma once

#include <cstdint>
#include <string>

namespace qvt::tools {

// The kind of a file that is not a regular file ("a directory", "a FIFO",
// ...), or empty for a regular file.
std::string NonRegularKind(uint32_t Mode);

// The problem of reading Path as a database file, e.g. "not a regular file
// (a directory)" or "file too short to hold a database header: 100 bytes,
// at least 380 needed"; empty when there is none. A path that does not exist
// gives none: opening it says so.
std::string DatabasePathProblem(const std::string& Path);

}  // namespace qvt::tools
