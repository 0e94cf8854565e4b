/*
 * Tests the line reader alone and then the option built on it. Pipes stand in for redirected
 * input, and a pseudo-terminal stands in for a person typing, with a second thread doing the
 * reading. The option tests go through a real command line parse and compare the resolved
 * password, its source and the refusal text for each combination of arguments, environment and
 * input.
 */
#include "tools/password_option.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "tools/command_line.h"
#include "tools/tools_test_support.h"

namespace qvt::tools {
namespace {

using tool_test::TEnvironmentGuard;
using tool_test::TPipe;

struct TLine {
  bool Ok;
  std::string Line, Problem, Prompt;
};

// Collects the outcome of one call in a value, with the prompt caught in a string stream so that
// tests can check whether it was shown.
TLine ReadFrom(int Fd) {
  TQVTSecureString line;
  std::string problem;
  std::ostringstream prompt;
  const bool ok = ReadPasswordLine(Fd, "Password: ", prompt, line, problem);
  return {ok, std::string(line.View()), problem, prompt.str()};
}

TEST(ReadPasswordLine, ReadsOneLineFromAPipe) {
  // Exactly at the limit of 1024 bytes, which must be accepted; the row that adds a y makes 1025
  // and must be refused with an empty line.
  const std::string longest(kMaxPasswordLength, 'x');
  struct Case {
    const char* what;
    std::string input;
    bool ok;
    std::string line;
    std::string problem;
  } cases[] = {
      {"a line", "secret\n", true, "secret", ""},
      {"a line of a file written elsewhere", "secret\r\n", true, "secret", ""},
      {"inner blanks kept", " two words \n", true, " two words ", ""},
      {"end of input ends the line", "no line end", true, "no line end", ""},
      {"empty input", "", true, "", ""},
      {"the longest password", longest + "\n", true, longest, ""},
      {"one byte too long", longest + "y\n", false, "", "the password is longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPipe pipe;
    pipe.Write(c.input);
    // Closing the write end is what gives the reader an end of input; without it the rows that
    // have no line end would wait forever.
    pipe.CloseWriteEnd();
    const TLine r = ReadFrom(pipe.ReadFd());
    EXPECT_EQ(r.Ok, c.ok);
    EXPECT_EQ(r.Line, c.line);
    EXPECT_EQ(r.Problem, c.problem);
    EXPECT_EQ(r.Prompt, "");  // no prompt when no one types
  }
}

TEST(ReadPasswordLine, LeavesTheRestOfTheInput) {
  TPipe pipe;
  pipe.Write("first\nsecond\n");
  pipe.CloseWriteEnd();
  EXPECT_EQ(ReadFrom(pipe.ReadFd()).Line, "first");
  // Succeeds only if the first call took nothing beyond its own line end, because both calls read
  // the same pipe.
  EXPECT_EQ(ReadFrom(pipe.ReadFd()).Line, "second");
}

TEST(ReadPasswordLine, ReadErrorIsAProblem) {
  // -1 is no open descriptor, so it does not count as a terminal and the first read fails. The
  // expected ending is the system's own text for that error.
  const TLine r = ReadFrom(-1);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Problem, "cannot read the password: Bad file descriptor");
}

// On a terminal the line is typed with echo off: nothing of it comes back to
// the terminal, the prompt is shown, and echo is on again afterwards.
TEST(ReadPasswordLine, TypedOnATerminalWithoutEcho) {
  // The master side plays the keyboard and screen, the side opened below is the terminal being
  // read. O_NOCTTY keeps either from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios mode{};
  ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
  // Echo is switched on explicitly, or the later checks that it went off and came back would prove
  // nothing. ICANON hands input over line by line.
  mode.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &mode), 0);

  TLine r;
  // The read blocks until a line is typed, so it needs its own thread while this one types.
  std::thread reader([&] { r = ReadFrom(terminal); });
  // Type once echo is off (switching it off drops input typed before).
  for (int i = 0; i < 5000; ++i) {
    termios now{};
    ::tcgetattr(terminal, &now);
    // Looks up to 5000 times with a pause of 1 ms, so for about five seconds at least, and then
    // types anyway.
    if ((now.c_lflag & ECHO) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string typed = "hunter2\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // The result belongs to the reader thread until this returns; only afterwards may r be looked
  // at.
  reader.join();

  EXPECT_TRUE(r.Ok) << r.Problem;
  EXPECT_EQ(r.Line, "hunter2");
  // The line end comes from the function itself, as the typed one is not echoed.
  EXPECT_EQ(r.Prompt, "Password: \n");
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  char echoed[64] = {};
  // The master was made non-blocking above, so with nothing echoed this returns -1 instead of
  // waiting, and the check below then searches an empty string.
  const ssize_t got = ::read(master, echoed, sizeof echoed - 1);
  EXPECT_EQ(std::string(echoed, got > 0 ? static_cast<size_t>(got) : 0).find("hunter"),
            std::string::npos);
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  // By now the reader's echo guard is gone, so the terminal must have its earlier setting again.
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  ::close(terminal);
  ::close(master);
}

// Where the password comes from: --password TEXT, --password - (a line of
// the input), QVT_PASSWORD, or nowhere.
TEST(PasswordOption, SourcesInTheirOrder) {
  struct Case {
    const char* what;
    CommandArgs args;
    const char* environment;  // nullptr: unset
    std::string input;
    std::string expected;
    TPasswordSource source;
    std::string refusal;  // EmptyProblem
  } cases[] = {
      {"the text", {"--password", "from args"}, nullptr, "", "from args", TPasswordSource::kText},
      {"typed", {"--password", "-"}, nullptr, "typed in\n", "typed in", TPasswordSource::kTyped},
      {"the environment", {}, "from env", "", "from env", TPasswordSource::kEnvironment},
      {"the option before the environment",
       {"--password", "from args"},
       "from env",
       "",
       "from args",
       TPasswordSource::kText},
      {"typed before the environment",
       {"--password", "-"},
       "from env",
       "typed in\n",
       "typed in",
       TPasswordSource::kTyped},
      {"none", {}, nullptr, "", "", TPasswordSource::kNone},
      {"an empty text",
       {"--password", ""},
       "from env",
       "",
       "",
       TPasswordSource::kText,
       "the password is empty (leave --password out for a file without encryption)"},
      {"an empty typed line",
       {"--password", "-"},
       "from env",
       "\n",
       "",
       TPasswordSource::kTyped,
       "the password is empty (leave --password out for a file without encryption)"},
      {"an empty environment variable",
       {},
       "",
       "",
       "",
       TPasswordSource::kEnvironment,
       "QVT_PASSWORD is set but empty (unset it for a file without encryption)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for each row, so that a QVT_PASSWORD in the tester's own environment does not decide the
    // result.
    TEnvironmentGuard env(kPasswordEnvironmentVariable, c.environment);
    // Declared before the command line, which keeps a callback pointing to it, and so destroyed
    // after it.
    TPasswordOption option;
    TCommandLine line("test", "");
    option.Declare(line);
    std::ostringstream out, err;
    // No exit code means that the command goes on; the missing value in the next test gives
    // kExitUsage instead.
    ASSERT_EQ(line.Parse(c.args, out, err), std::nullopt) << err.str();
    // In this table any row with arguments gives --password, so having arguments and Given() must
    // agree.
    EXPECT_EQ(option.Given(), !c.args.empty());
    std::string problem;
    TPipe pipe;
    pipe.Write(c.input);
    pipe.CloseWriteEnd();
    TQVTPassword password;
    // Set beforehand to show that resolving into a record replaces the password and leaves the
    // algorithm alone.
    password.CryptoAlgorithm = craSquare;
    // True is expected even for the empty passwords: Resolve fails only when a line cannot be
    // read, and refusing is left to EmptyProblem.
    ASSERT_TRUE(option.Resolve(password, problem, pipe.ReadFd())) << problem;
    EXPECT_EQ(password.Password.View(), c.expected);
    EXPECT_EQ(password.CryptoAlgorithm, craSquare);
    EXPECT_EQ(option.Source(), c.source);
    EXPECT_EQ(option.EmptyProblem(password.Password), c.refusal);
  }
}

TEST(PasswordOption, AMissingValueIsAUsageError) {
  TPasswordOption option;
  TCommandLine line("test", "");
  option.Declare(line);
  std::ostringstream out, err;
  EXPECT_EQ(line.Parse({"--password"}, out, err), kExitUsage);
  EXPECT_EQ(err.str(),
            "qvt test: --password needs a value (the password, or - to type it)\n"
            "usage: qvt test [--password TEXT|-]\n");
  // The parse stops before the option's callback runs, so the option still counts as not given.
  EXPECT_FALSE(option.Given());
}

}  // namespace
}  // namespace qvt::tools
