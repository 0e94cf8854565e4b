// qvt create, info and check on encrypted files: the password from the
// command line, a prompt or the environment, the algorithm by name, and
// refusals that name the problem but never the password.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/file/crypto_algorithm.h"
#include "engine/file/disk_page_manager.h"
#include "platform/os/settings.h"
#include "testing/temp_dir.h"
#include "tools/password_option.h"
#include "tools/qvt_cli.h"
#include "tools/tools_test_support.h"

namespace qvt::tools {
namespace {

using qvt::testing::TempDir;
using tool_test::TEnvironmentGuard;
using tool_test::TStdinFrom;

// Shared by the option, environment and opening cases; the typed cases spell out the same text
// followed by a line feed.
constexpr char kSecret[] = "Tr0ub4dor&3";

struct Outcome {
  int code;
  std::string out, err;
};

// Runs the tool; no output may contain the password.
Outcome Qvt(const CommandArgs& args) {
  // Both streams are searched for the part of the password before the ampersand, not for the
  // whole. That also catches the wrong passwords which share this beginning, so an error message
  // that echoes a refused password fails the test too.
  std::ostringstream out, err;
  const int code = RunQvt(args, out, err);
  EXPECT_EQ(out.str().find("Tr0ub4dor"), std::string::npos) << out.str();
  EXPECT_EQ(err.str().find("Tr0ub4dor"), std::string::npos) << err.str();
  return {code, out.str(), err.str()};
}

// Opened in binary mode so that the offsets used on the result are file offsets. A file that
// cannot be opened gives an empty vector, which StoredAlgorithm tells apart by its size.
std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own directory and file path, and changes process-wide settings for its
// duration. Nothing is created at FPath in advance; each test makes its file through the tool
// itself.
class EncryptedCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings() hands out shared state, so the whole of it is copied before the changes and put
    // back in TearDown. GoogleTest calls TearDown after a failed ASSERT in the test body as well,
    // so later tests do not inherit these values.
    FSaved = Settings();
    Settings().SleepScalePercent = 0;
    Settings().HeaderLock = TQVTRetry{3, 1};
    Settings().ActiveSessionsLock = TQVTRetry{3, 1};
  }
  void TearDown() override { Settings() = FSaved; }

  // The algorithm byte of the crypto header, or -1 when the file is not
  // encrypted.
  int StoredAlgorithm() const {
    const std::vector<uint8_t> bytes = FileBytes(FPath);
    // A file too short for the header area gives -2, not -1, so a truncated file cannot pass for
    // an unencrypted one. The test also keeps the two reads below within the vector.
    if (bytes.size() < 380) return -2;
    return bytes[43] == 0 ? -1 : bytes[78];
  }

  // Covers the whole test, so a QVT_PASSWORD set in the developer's shell does not decide a
  // result. Tests that need a value put a second guard in an inner scope.
  TEnvironmentGuard FNoPassword{kPasswordEnvironmentVariable, nullptr};
  TQVTSettings FSaved;
  TempDir FDir;
  // Initialized from FDir, so it has to stay declared after it.
  std::string FPath = FDir.File("secret.qvt");
};

TEST_F(EncryptedCommandsTest, CreateWithEachWayOfGivingThePassword) {
  // The algorithm numbers follow the order of names in the "unknown cipher" message, counted from
  // 0: Rijndael_128 is 0, DES_Triple 3, Blowfish 4, Twofish_256 6 and Square 7. The first case
  // names no cipher and so fixes the default.
  struct Case {
    const char* what;
    CommandArgs options;
    const char* environment;
    const char* typed;  // nullptr: standard input is not touched
    int algorithm;
  } cases[] = {
      {"--password TEXT, default algorithm", {"--password", kSecret}, nullptr, nullptr, 0},
      {"--cipher by name", {"--password", kSecret, "--cipher", "Twofish_256"}, nullptr, nullptr, 6},
      {"--cipher in any case, with prefix",
       {"--cipher", "craDES_TRIPLE", "--password", kSecret},
       nullptr,
       nullptr,
       3},
      {"typed", {"--password", "-", "--cipher", "square"}, nullptr, "Tr0ub4dor&3\n", 7},
      {"from the environment", {"--cipher", "Blowfish"}, kSecret, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEnvironmentGuard env(kPasswordEnvironmentVariable, c.environment);
    // The optional keeps standard input replaced for just one case, and only if that case types
    // something; its destructor ends the replacement before the next case starts.
    std::optional<TStdinFrom> input;
    if (c.typed != nullptr) input.emplace(c.typed);
    // From the second case on, the file of the case before is still there, so create needs
    // --force.
    CommandArgs args = {"create", FPath, "--force"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = Qvt(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "created " + FPath +
                         ": page size 4096, 8 pages per extent, 500 connections, " + "encrypted (" +
                         CryptoAlgorithmName(c.algorithm) + ")\n");
    // Reads the byte from the file itself, so the check does not depend on what the tool printed.
    EXPECT_EQ(StoredAlgorithm(), c.algorithm);

    // The file opens with the password, and only with it.
    TQVTPassword password;
    password.Password = kSecret;
    TQVTDiskPageManager pm;
    bool readOnly = true, repair = false, multiUser = false;
    pm.OpenDatabase(FPath, password, readOnly, repair, false, multiUser);
    // Only the password text was filled in above, not an algorithm. The cases expect different
    // numbers here, so no fixed default could satisfy them all; the value has to come from the
    // opened file.
    EXPECT_EQ(pm.Password()->CryptoAlgorithm, c.algorithm);
  }
}

// Every case is a usage error found before any file is made. The empty typed password comes with a
// good one in the environment, which shows that an empty answer is refused and does not fall back
// to QVT_PASSWORD.
TEST_F(EncryptedCommandsTest, CreateRefusals) {
  struct Case {
    const char* what;
    CommandArgs options;
    const char* environment;
    const char* typed;
    std::string err;  // first line
  } cases[] = {
      {"unknown cipher",
       {"--password", kSecret, "--cipher", "rot13"},
       nullptr,
       nullptr,
       "qvt create: unknown cipher 'rot13' (one of Rijndael_128, Rijndael_256, DES_Single, "
       "DES_Triple, Blowfish, Twofish_128, Twofish_256, Square)"},
      {"cipher without a password",
       {"--cipher", "Square"},
       nullptr,
       nullptr,
       "qvt create: --cipher needs a password (--password, or QVT_PASSWORD)"},
      {"--cipher without its value",
       {"--password", kSecret, "--cipher"},
       nullptr,
       nullptr,
       "qvt create: --cipher needs a value"},
      {"--password without its value",
       {"--password"},
       nullptr,
       nullptr,
       "qvt create: --password needs a value (the password, or - to type it)"},
      {"an empty password",
       {"--password", ""},
       nullptr,
       nullptr,
       "qvt create: the password is empty (leave --password out for a file without "
       "encryption)"},
      {"an empty typed password",
       {"--password", "-"},
       kSecret,
       "\n",
       "qvt create: the password is empty (leave --password out for a file without "
       "encryption)"},
      {"an empty QVT_PASSWORD",
       {},
       "",
       nullptr,
       "qvt create: QVT_PASSWORD is set but empty (unset it for a file without encryption)"},
      {"an empty QVT_PASSWORD with a cipher",
       {"--cipher", "Square"},
       "",
       nullptr,
       "qvt create: QVT_PASSWORD is set but empty (unset it for a file without encryption)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEnvironmentGuard env(kPasswordEnvironmentVariable, c.environment);
    std::optional<TStdinFrom> input;
    if (c.typed != nullptr) input.emplace(c.typed);
    CommandArgs args = {"create", FPath};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = Qvt(args);
    EXPECT_EQ(r.code, 2);
    // Only the first line is compared, because a usage error is followed by the usage line.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    // No case may leave a file behind, which is also why create runs here without --force.
    EXPECT_FALSE(TempDir::Exists(FPath));
  }
}

TEST_F(EncryptedCommandsTest, InfoAndCheckTakeThePassword) {
  ASSERT_EQ(Qvt({"create", FPath, "--password", kSecret, "--cipher", "Rijndael_256"}).code, 0);
  // Kept for the comparison at the end, after successful and refused openings alike.
  const std::vector<uint8_t> created = FileBytes(FPath);

  // info needs no password for the header area and the map.
  Outcome r = Qvt({"info", FPath});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  encrypted             yes (Rijndael_256)\n"), std::string::npos) << r.out;
  // Without the password info still succeeds and says what it left out; the cases below look for
  // the table list in its place.
  EXPECT_NE(r.out.find("(the file is encrypted: give --password to list them)"), std::string::npos);

  // The wrong typed password differs from the right one only in the case of its first letter, and
  // the right one is in the environment. The refusal therefore shows both that case matters and
  // that the option goes before the variable. The wrong environment value is the right password
  // cut short.
  struct Case {
    const char* what;
    CommandArgs options;
    const char* environment;
    const char* typed;
    bool right;
  } cases[] = {
      {"--password TEXT", {"--password", kSecret}, nullptr, nullptr, true},
      {"typed", {"--password", "-"}, nullptr, "Tr0ub4dor&3\n", true},
      {"from the environment", {}, kSecret, nullptr, true},
      {"a wrong --password", {"--password", "Tr0ub4dor&4"}, nullptr, nullptr, false},
      {"a wrong typed password", {"--password", "-"}, kSecret, "tr0ub4dor&3\n", false},
      {"a wrong environment", {}, "Tr0ub4dor", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* command : {"check", "info"}) {
      SCOPED_TRACE(command);
      // Guard and input are made anew for each command, since the first command may already have
      // consumed the typed line.
      TEnvironmentGuard env(kPasswordEnvironmentVariable, c.environment);
      std::optional<TStdinFrom> input;
      if (c.typed != nullptr) input.emplace(c.typed);
      CommandArgs args = {command, FPath};
      args.insert(args.end(), c.options.begin(), c.options.end());
      r = Qvt(args);
      if (c.right) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Each command gives its own proof that the password was used: check reports a finished
        // examination, info prints the table list it withholds without a password.
        if (std::string(command) == "check")
          EXPECT_NE(r.out.find("no problems found\n"), std::string::npos) << r.out;
        else
          EXPECT_NE(r.out.find("  table list: start page 4, 1 page, 0 bytes\n"), std::string::npos)
              << r.out;
      } else {
        // A wrong password is a failure of the opening, with exit code 1, unlike an empty one,
        // which is a usage error with exit code 2.
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Cannot open database - incorrect password - Native error: 30445"),
                  std::string::npos)
            << r.err;
      }
    }
  }
  // Nothing of this changed the file.
  EXPECT_EQ(FileBytes(FPath), created);
}

// An empty password, from wherever it comes, is a usage error of check and
// info as of create; info refuses it before it prints anything.
TEST_F(EncryptedCommandsTest, InfoAndCheckRefuseAnEmptyPassword) {
  ASSERT_EQ(Qvt({"create", FPath, "--password", kSecret}).code, 0);
  // The option and the typed line share one message, while the variable has its own, because the
  // remedy differs: leave out the option, or unset the variable.
  const std::string emptyOption =
      "the password is empty (leave --password out for a file without encryption)";
  const std::string emptyVariable =
      "QVT_PASSWORD is set but empty (unset it for a file without encryption)";
  struct Case {
    const char* what;
    CommandArgs options;
    const char* environment;
    const char* typed;
    std::string problem;
  } cases[] = {
      {"--password \"\"", {"--password", ""}, kSecret, nullptr, emptyOption},
      {"an empty typed line", {"--password", "-"}, kSecret, "\n", emptyOption},
      {"an empty QVT_PASSWORD", {}, "", nullptr, emptyVariable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string command : {"check", "info"}) {
      SCOPED_TRACE(command);
      TEnvironmentGuard env(kPasswordEnvironmentVariable, c.environment);
      std::optional<TStdinFrom> input;
      if (c.typed != nullptr) input.emplace(c.typed);
      CommandArgs args = {command, FPath};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const Outcome r = Qvt(args);
      EXPECT_EQ(r.code, kExitUsage);
      // Empty output shows that info refuses before it prints the header area, which it could have
      // shown without a password.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "qvt " + command + ": " + c.problem);
    }
  }
  // A plain file: check takes the password and refuses it; info never asks.
  ASSERT_EQ(Qvt({"create", FPath, "--force"}).code, 0);
  // Set only after the plain file has been created, since create itself refuses an empty
  // QVT_PASSWORD.
  TEnvironmentGuard env(kPasswordEnvironmentVariable, "");
  EXPECT_EQ(Qvt({"check", FPath}).code, kExitUsage);
  // The same empty variable that stops check is harmless to info, which does not look for a
  // password when the file is plain.
  EXPECT_EQ(Qvt({"info", FPath}).code, kExitSuccess);
}

// The file is created with neither a password nor a cipher, and the stored flag is checked first
// so that the rest really runs on a plain file.
TEST_F(EncryptedCommandsTest, PlainFilesAskForNoPassword) {
  ASSERT_EQ(Qvt({"create", FPath}).code, 0);
  EXPECT_EQ(StoredAlgorithm(), -1);
  // With "--password -" and nothing to read, a prompt would find an empty
  // line; info does not even ask, check opens the plain file all the same.
  TStdinFrom input("");
  // An empty typed password would be a usage error, so exit code 0 proves that info did not read
  // standard input.
  Outcome r = Qvt({"info", FPath, "--password", "-"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  encrypted             no\n"), std::string::npos) << r.out;
  // Here the password is not empty but superfluous: check accepts it and examines the plain file
  // as usual.
  r = Qvt({"check", FPath, "--password", kSecret});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("no problems found\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qvt::tools
