#include "platform/text/collation.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/uloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

// The printable fast path over texts long enough for its eight-byte steps:
// whole texts give the collator's order at both strengths; a comparison of
// beginnings that decides holds for every way the unfinished texts go on,
// accents, combining marks and a middle dot included; the length of a
// terminated text is found as a byte-by-byte scan finds it.
TEST(CollationTest, PrintableFastPathEqualsCollator) {
  const TQVTCollator& c = EngineCollator();
  ASSERT_TRUE(c.HasPrintableFastPath());
  std::mt19937 rng(20261221);
  const std::string alphabet = "aAbBeElLzZ0149 -_.,;'!~()";
  auto text = [&](size_t max) {
    std::string t;
    for (size_t n = rng() % (max + 1); n > 0; --n) t.push_back(alphabet[rng() % alphabet.size()]);
    return t;
  };
  // A text near T: equal, one character changed or its case flipped, cut,
  // or cut and gone on.
  auto near = [&](const std::string& t) {
    std::string u = t;
    const size_t at = u.empty() ? 0 : rng() % u.size();
    switch (rng() % 5) {
      case 0:
        break;
      case 1:
        if (!u.empty()) u[at] = alphabet[rng() % alphabet.size()];
        break;
      case 2:
        if (!u.empty() && std::isalpha(static_cast<unsigned char>(u[at]))) u[at] ^= 0x20;
        break;
      case 3:
        u.resize(at);
        break;
      default:
        u = u.substr(0, at) + text(12);
    }
    return u;
  };
  const std::vector<std::string> tails = {"",
                                          "a",
                                          "A",
                                          "\xCC\x81" /* acute */,
                                          "\xC2\xB7" /* middle dot */,
                                          "\xC3\xA1" /* a acute */,
                                          "-",
                                          "z\xCC\xA3" /* z, dot below */,
                                          "L"};
  for (int i = 0; i < 20000; ++i) {
    const std::string a = text(24), b = i % 3 ? near(a) : text(24);
    for (bool ci : {false, true}) {
      const int expected = Sign(c.CompareUtf8WithCollator(a, b, ci));
      ASSERT_EQ(Sign(c.ComparePrintable(a, b, ci)), expected) << "'" << a << "' / '" << b << "'";
      ASSERT_EQ(Sign(c.CompareUtf8(a, b, ci)), expected) << "'" << a << "' / '" << b << "'";
      const bool completeA = rng() % 2, completeB = rng() % 2;
      const int decided = c.ComparePrintablePrefixes(a, completeA, b, completeB, ci);
      int slow = 0;
      const bool slowDecided = c.TryComparePrefixesUtf8(a, completeA, b, completeB, ci, slow);
      ASSERT_EQ(decided == 2 ? 2 : decided, slowDecided ? slow : 2)
          << "'" << a << "' " << completeA << " / '" << b << "' " << completeB;
      if (decided == 2) continue;
      for (int k = 0; k < 4; ++k) {
        const std::string la = completeA ? a : a + tails[rng() % tails.size()] + text(3);
        const std::string lb = completeB ? b : b + tails[rng() % tails.size()] + text(3);
        ASSERT_EQ(Sign(c.CompareUtf8WithCollator(la, lb, ci)), decided)
            << "'" << la << "' / '" << lb << "' from '" << a << "' / '" << b << "'";
      }
    }
  }
  // Terminated texts in buffers of every size up to 24, with bytes that are
  // not printable ASCII anywhere in them.
  const std::vector<uint8_t> odd = {0x00, 0x01, 0x1F, 0x7F, 0x80, 0xC3, 0xFF, 0x20, 0x7E};
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> buffer(rng() % 25);
    for (uint8_t& byte : buffer)
      byte = rng() % 6 ? static_cast<uint8_t>(alphabet[rng() % alphabet.size()])
                       : odd[rng() % odd.size()];
    const int32_t size = static_cast<int32_t>(buffer.size());
    int32_t expected = size;
    for (int32_t k = 0; k < size; ++k) {
      if (buffer[k] == 0) {
        expected = k;
        break;
      }
      if (buffer[k] < 0x20 || buffer[k] > 0x7E) {
        expected = -1;
        break;
      }
    }
    ASSERT_EQ(PrintableAsciiTextLength(buffer.data(), size), expected)
        << std::string(buffer.begin(), buffer.end());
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
