// `qvt info FILE`: what the header area and the pages of a database file say.
//
// Prints the header fields (signature, base offset, version, page size,
// extent size, page counts, commit counter and marker, encryption, last
// object identifier), the number of pages of each page type, and a summary
// of the free space map (pages in use and free, PFS and EAM pages). Needs no
// password: page headers and map pages are never encrypted. The file is only
// read, under its header lock, so that a commit of another process is not
// seen half done. Then the internal files (info_internal_files.h), which in
// an encrypted file need --password.
#pragma once

#include <iosfwd>
#include <memory>

#include "tools/command_line.h"

namespace qvt::tools {

// Exit codes (tools/qvt_cli.h): kExitSuccess the file was described,
// kExitFailure it cannot be read, is not a regular file, is too short or is
// damaged (the error, "qvt info: FILE: ...", names what is wrong), kExitUsage
// a wrong command line or an empty password for an encrypted file.
int RunInfo(const CommandArgs& args, std::ostream& out, std::ostream& err);
std::unique_ptr<TQvtCommand> MakeInfoCommand();

}  // namespace qvt::tools
