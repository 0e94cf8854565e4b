#include "platform/text/collation.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/uloc.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/utf.h"

extern char** environ;

namespace qvt {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// A word list in scrambled order, and its order in the root locale.
const std::vector<std::string> kWords = {"b",
                                         "\xC3\xA1" /* á */,
                                         "A",
                                         "9",
                                         "ab",
                                         "\xC3\x81" /* Á */,
                                         "a",
                                         "B",
                                         "1",
                                         "Ab",
                                         "e",
                                         "z",
                                         "\xC3\xA9" /* é */,
                                         "a b",
                                         "I",
                                         "\xC4\xB1" /* ı */,
                                         "i",
                                         "\xC4\xB0" /* İ */};
const std::vector<std::string> kRootOrder = {
    "1", "9", "a", "A",        "\xC3\xA1", "\xC3\x81", "a b",      "ab",       "Ab",
    "b", "B", "e", "\xC3\xA9", "i",        "I",        "\xC4\xB0", "\xC4\xB1", "z"};

std::vector<std::string> SortedWords() {
  const TQVTCollator& c = EngineCollator();
  std::vector<std::string> words = kWords;
  std::stable_sort(words.begin(), words.end(), [&](const std::string& a, const std::string& b) {
    return c.CompareUtf8(a, b, false) < 0;
  });
  return words;
}

TEST(CollationTest, RootOrderOfAWordList) {
  EXPECT_EQ(EngineCollator().Locale(), "root");
  EXPECT_EQ(SortedWords(), kRootOrder);
}

TEST(CollationTest, PairsOfTheRootOrder) {
  const TQVTCollator& c = EngineCollator();
  // Left, right, expected sign, case-insensitive.
  const std::vector<std::tuple<std::string, std::string, int, bool>> cases = {
      {"a", "A", -1, false},
      {"A", "b", -1, false},
      {"a", "B", -1, false},  // letters first, case only breaks ties
      {"1", "a", -1, false},
      {"\xC3\xA4", "a", 1, false},   // ä after a
      {"\xC3\xA4", "b", -1, false},  // ... and before b
      {"abc", "ABC", 0, true},
      {"\xC3\x84"
       "BC",
       "\xC3\xA4"
       "bc",
       0, true},  // ÄBC / äbc
      {"abc",
       "\xC3\xA4"
       "bc",
       -1, true},                    // accents still count
      {"co-op", "coop", -1, false},  // punctuation counts
      {"", "a", -1, false},
      {"", "", 0, false},
  };
  for (const auto& [l, r, sign, ci] : cases) {
    EXPECT_EQ(Sign(c.CompareUtf8(l, r, ci)), sign) << l << " / " << r;
    EXPECT_EQ(Sign(c.CompareUtf8(r, l, ci)), -sign) << r << " / " << l;
    EXPECT_EQ(Sign(c.CompareUtf16(Utf8ToUtf16(l), Utf8ToUtf16(r), ci)), sign) << l << " / " << r;
  }
}

// The ASCII fast path answers exactly what the collator answers.
TEST(CollationTest, AsciiFastPathEqualsCollator) {
  const TQVTCollator& c = EngineCollator();
  ASSERT_TRUE(c.HasAsciiFastPath());
  std::mt19937 rng(12345);
  // Printable characters, weighted towards few letters so that near-equal
  // texts are frequent; control characters make the collator take over.
  const std::string alphabet = "aAbBlL4 zZ09-_.,'!~\t\x01\x7F";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(0, 6);
  for (int i = 0; i < 20000; ++i) {
    std::string a, b;
    for (size_t n = length(rng); n > 0; --n) a.push_back(alphabet[pick(rng)]);
    b = a;
    if (!b.empty() && i % 2)
      b[pick(rng) % b.size()] = alphabet[pick(rng)];
    else
      for (size_t n = length(rng); n > 0; --n) b.push_back(alphabet[pick(rng)]);
    for (bool ci : {false, true}) {
      ASSERT_EQ(Sign(c.CompareUtf8(a, b, ci)), Sign(c.CompareUtf8WithCollator(a, b, ci)))
          << "'" << a << "' / '" << b << "' ci=" << ci;
      std::u16string wa = Utf8ToUtf16(a), wb = Utf8ToUtf16(b);
      ASSERT_EQ(Sign(c.CompareUtf16(wa, wb, ci)), Sign(c.CompareUtf16WithCollator(wa, wb, ci)))
          << "'" << a << "' / '" << b << "' ci=" << ci;
    }
  }
  // Every printable ASCII character against every other.
  for (int x = 0x20; x < 0x7F; ++x)
    for (int y = 0x20; y < 0x7F; ++y) {
      std::string a(1, char(x)), b(1, char(y));
      for (bool ci : {false, true})
        ASSERT_EQ(Sign(c.CompareUtf8(a, b, ci)), Sign(c.CompareUtf8WithCollator(a, b, ci)))
            << x << " " << y;
    }
}

TEST(CollationTest, AnotherLocaleHasItsOwnOrder) {
  // A locale with its own rules gives its own order: in Swedish, ä sorts
  // after z.
  TQVTCollator swedish("sv");
  EXPECT_GT(swedish.CompareUtf8("\xC3\xA4", "z", false), 0);
  EXPECT_LT(EngineCollator().CompareUtf8("\xC3\xA4", "z", false), 0);
  EXPECT_FALSE(EngineCollator().Version().empty());
}

// Runs in a child process started by the next test, with a foreign locale
// in the environment: writes the sorted list and ICU's idea of the default
// locale to the file named by QVT_COLLATION_OUT.
TEST(CollationTest, ChildSortsUnderForeignEnvironment) {
  const char* out = std::getenv("QVT_COLLATION_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of ForeignEnvironmentKeepsRootOrder";
  std::setlocale(LC_ALL, "");  // as an application would; the engine never does
  std::ofstream file(out);
  file << uloc_getDefault() << "\n";
  for (const std::string& w : SortedWords()) file << w << "\n";
}

TEST(CollationTest, ForeignEnvironmentKeepsRootOrder) {
  for (const char* locale : {"tr_TR.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::string out = ::testing::TempDir() + "qvt_collation_child_" + std::to_string(getpid());
    std::vector<std::string> env = {std::string("LANG=") + locale, std::string("LC_ALL=") + locale,
                                    std::string("LC_COLLATE=") + locale,
                                    "QVT_COLLATION_OUT=" + out};
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.rfind("LANG=", 0) && s.rfind("LC_", 0) && s.rfind("QVT_COLLATION_OUT=", 0) &&
          s.rfind("GTEST_", 0))
        env.push_back(s);
    }
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=CollationTest.ChildSortsUnderForeignEnvironment";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream file(out);
    std::string defaultLocale;
    std::getline(file, defaultLocale);
    // The child's environment did reach the Unicode library ...
    EXPECT_EQ(defaultLocale.substr(0, 2), std::string(locale, 2));
    // ... and the order is still the root order.
    std::vector<std::string> words;
    for (std::string line; std::getline(file, line);) words.push_back(line);
    EXPECT_EQ(words, kRootOrder);
    std::remove(out.c_str());
  }
}

}  // namespace
}  // namespace qvt
