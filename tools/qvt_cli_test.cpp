/*
 * Runs the tool on string streams over a table of command lines, checking the exit code and a
 * fragment of the output for each.
 */
#include "tools/qvt_cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qvt::tools {
namespace {

TEST(QvtCli, VersionUsageAndUnknownCommand) {
  struct Case {
    CommandArgs args;
    // Plain numbers rather than the kExit constants, so a changed constant fails here.
    int code;
    const char* out_has;
    const char* err_has;
  } cases[] = {
      {{"--version"}, 0, "qvt ", ""},
      {{"--help"}, 0, "usage: qvt COMMAND", ""},
      {{}, 2, "", "usage: qvt COMMAND"},
      {{"frobnicate"}, 2, "", "unknown command 'frobnicate'"},
      // Each command's help comes from the declarations that parse it.
      {{"create", "--help"}, 0, "--page-size N", ""},
      {{"tables", "-h"}, 0, "--verbose", ""},
      {{"--help"}, 0, "tables FILE [--password TEXT|-] [--verbose]", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(RunQvt(c.args, out, err), c.code);
    // Looks for a fragment, so the text around it may change freely.
    EXPECT_NE(out.str().find(c.out_has), std::string::npos) << out.str();
    EXPECT_NE(err.str().find(c.err_has), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace qvt::tools
