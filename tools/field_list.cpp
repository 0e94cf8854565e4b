/*
 * Turns the text of a field list into field definitions and NOT NULL constraints in one pass from
 * left to right. A scanner holds the text and a single read position; its reading calls skip
 * blanks first and then move that position past what they took. The parsing loop asks for name,
 * type, optional size and optional NOT NULL in that order, then stops at the end of the text or
 * takes a comma and goes round again. Errors are raised at once, so entries finished before a
 * faulty one are already in the caller's collections.
 */
#include "tools/field_list.h"

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/field_types.h"
#include "tools/tool_errors.h"

namespace qvt::tools {
namespace {

constexpr int64_t kGuidTextSize = 38;

std::string Upper(std::string_view Text) {
  std::string upper(Text);
  // std::toupper needs a value in the range of unsigned char; a negative char passed as it is
  // would be undefined behaviour.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Only a view of the text is held, so the text must outlive the scanner.
class TFieldListScanner {
 public:
  explicit TFieldListScanner(std::string_view Text) : FText(Text) {}

  bool AtEnd() {
    SkipBlanks();
    return FPos >= FText.size();
  }
  // The next character after blanks (0 at the end), not taken.
  char PeekChar() {
    SkipBlanks();
    return FPos < FText.size() ? FText[FPos] : '\0';
  }
  bool Take(char C) {
    if (PeekChar() != C) return false;
    ++FPos;
    return true;
  }
  std::string Name() {
    SkipBlanks();
    std::string name;
    if (FPos < FText.size() && FText[FPos] == '"') {
      // Stays on the opening quote, so that the message for an unclosed name shows the name from
      // its start.
      const size_t start = FPos++;
      for (;;) {
        if (FPos >= FText.size()) Fail(start, "the quoted name is not closed");
        const char c = FText[FPos++];
        // A quote directly followed by another stands for one quote: the second is skipped and the
        // first is appended below. A single quote ends the name.
        if (c == '"') {
          if (FPos < FText.size() && FText[FPos] == '"') {
            ++FPos;
          } else {
            break;
          }
        }
        name += c;
      }
      if (name.empty()) Fail(start, "a field name is empty");
      return name;
    }
    while (FPos < FText.size() && !IsBlank(FText[FPos]) && FText[FPos] != ',' &&
           FText[FPos] != '(' && FText[FPos] != ')')
      name += FText[FPos++];
    if (name.empty()) Fail(FPos, "a field name is expected");
    return name;
  }
  // Letters, digits and underscores; empty when there are none.
  std::string Word() {
    SkipBlanks();
    const size_t start = FPos;
    while (FPos < FText.size() &&
           (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_'))
      ++FPos;
    return std::string(FText.substr(start, FPos - start));
  }
  int64_t Number() {
    SkipBlanks();
    const size_t start = FPos;
    while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    int64_t value = -1;
    const auto [ptr, ec] = std::from_chars(FText.data() + start, FText.data() + FPos, value);
    // Only digits are collected, so "-4" fails as an empty run, and a number too large for int64_t
    // fails through ec; both give the same message.
    if (start == FPos || ec != std::errc()) Fail(start, "a size is expected");
    return value;
  }
  [[noreturn]] void Fail(size_t At, const char* Problem) const {
    // At may equal the text's length, which gives an empty piece; substr would throw for anything
    // beyond that.
    std::string near(FText.substr(At, 20));
    if (near.empty()) near = "the end";
    QVTRaise(kErrFieldListSyntax, kMsgFieldListSyntax, near, Problem);
  }
  size_t Position() {
    SkipBlanks();
    return FPos;
  }

 private:
  static bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }
  void SkipBlanks() {
    while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
  }

  std::string_view FText;
  size_t FPos = 0;
};

}  // namespace

void ParseFieldList(std::string_view Text, TQVTFieldDefs& Fields, TQVTConstraintDefs& Constraints) {
  TFieldListScanner scan(Text);
  std::vector<std::string> seen;
  // Names already in Fields count as taken, so a list cannot repeat a field the caller added
  // earlier.
  for (int32_t i = 0; i < Fields.Count(); ++i) seen.push_back(Upper(Fields.Items(i)->Name()));
  for (;;) {
    const std::string name = scan.Name();
    for (const std::string& other : seen)
      if (other == Upper(name)) QVTRaise(kErrFieldListDuplicate, kMsgFieldListDuplicate, name);
    seen.push_back(Upper(name));
    const size_t typeAt = scan.Position();
    const std::string typeName = scan.Word();
    if (typeName.empty()) scan.Fail(typeAt, "a type name is expected");
    const TSQLFieldType* type = FindSQLFieldType(typeName);
    if (type == nullptr) QVTRaise(kErrFieldListType, kMsgFieldListType, name, typeName);
    const bool sized = IsSizedFieldType(type->AdvancedFieldType);
    int64_t size = 0;
    if (scan.Take('(')) {
      if (!sized)
        QVTRaise(kErrFieldListSize, kMsgFieldListSize, name,
                 "type " + Upper(typeName) + " takes no size");
      // The size stays 64 bits wide until the range check has passed; only then is the narrowing
      // to int32_t below sure to keep its value.
      size = scan.Number();
      if (!scan.Take(')')) scan.Fail(scan.Position(), "')' is expected");
      if (size < 1 || size > kMaxFieldListSize)
        QVTRaise(kErrFieldListSize, kMsgFieldListSize, name,
                 "the size must be from 1 to " + std::to_string(kMaxFieldListSize));
    } else if (sized) {
      QVTRaise(kErrFieldListSize, kMsgFieldListSize, name,
               "type " + Upper(typeName) + " needs a size, as in " + Upper(typeName) + "(40)");
    }
    bool notNull = false;
    if (scan.PeekChar() != ',' && !scan.AtEnd()) {
      const size_t at = scan.Position();
      // The second word is read only when the first was NOT. The position was noted before both,
      // so for "NOT x" the message quotes from NOT on.
      if (Upper(scan.Word()) != "NOT" || Upper(scan.Word()) != "NULL")
        scan.Fail(at, "',' or NOT NULL is expected");
      notNull = true;
    }
    // A GUID column holds the braced text form, 38 characters.
    if (type->AdvancedFieldType == aftGuid) size = kGuidTextSize;
    TQVTFieldDef* field = Fields.AddCreated();
    field->SetName(name);
    field->SetFieldDefDataType(type->AdvancedFieldType, static_cast<int32_t>(size));
    if (notNull) {
      TQVTConstraintDefNotNull* constraint = Constraints.AddNotNull();
      constraint->SetName("NotNull_" + name);
      constraint->SetColumnName(name);
    }
    if (scan.AtEnd()) break;
    // "a INTEGER NOT NULL x" gets this far with x unread, while "a INTEGER x" is stopped by the
    // NOT NULL check above. After a comma another name must follow, so a trailing comma fails in
    // Name.
    if (!scan.Take(',')) scan.Fail(scan.Position(), "',' is expected");
  }
  Fields.RecalcFieldOffsets();
}

}  // namespace qvt::tools
