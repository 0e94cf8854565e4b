// Date format patterns of TODATE and TOSTRING (see date_format.h).
#include "engine/sql/date_format.h"

#include <algorithm>
#include <optional>

#include "engine/core/exception.h"
#include "engine/sql/string_functions.h"
#include "engine/types/engine_locale.h"
#include "engine/types/variant.h"

namespace qvt {
namespace {

// Worked out at compile time from the word table, so a longer word added there widens the search
// in MatchWord by itself.
constexpr int kMaxWordLength = [] {
  size_t longest = 0;
  for (const char* w : kDateFormatWords) longest = std::max(longest, std::string_view(w).size());
  return static_cast<int>(longest);
}();

// Indexed by month minus one. The longest entry, VIII, is why GetStringMaxSize counts four
// characters for dfRM.
constexpr const char* kRomanMonths[12] = {"I",   "II",   "III", "IV", "V",  "VI",
                                          "VII", "VIII", "IX",  "X",  "XI", "XII"};

// Only Text is raised to upper case, and only its ASCII letters, so Word must already be in upper
// case.
bool SameWord(std::string_view Text, std::string_view Word) {
  if (Text.size() != Word.size()) return false;
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != Word[i]) return false;
  }
  return true;
}

// The word of Pattern's longest match at Pos, or -1.
int MatchWord(std::string_view Pattern, size_t Pos) {
  // Trying long candidates first keeps a word such as YYYY from being read as two YY. Pos must not
  // lie past the end of Pattern, or the subtraction would wrap around.
  for (size_t len = std::min<size_t>(kMaxWordLength, Pattern.size() - Pos); len > 0; --len) {
    const std::string_view candidate = Pattern.substr(Pos, len);
    for (int w = 0; w < kDateFormatWordCount; ++w)
      if (SameWord(candidate, kDateFormatWords[w])) return w;
  }
  return -1;
}

[[noreturn]] void RaiseUnknownType() {
  QVTRaise(kErrUnknownDateFormatType, kMsgUnknownDateFormatType);
}

// Pads with zeros on the left but does not cut: 7 at width 2 gives "07", while 123 at width 2
// stays "123". The callers pass no negative values.
std::string Digits(int64_t Value, size_t Width) {
  std::string text = FormatInteger(Value);
  if (text.size() < Width) text.insert(0, Width - text.size(), '0');
  return text;
}

// The characters of Str read one token at a time.
class TReader {
 public:
  // Keeps a view, so the text must outlive the reader.
  explicit TReader(std::string_view Str) : FStr(Str) {}

  // The next Count characters (fewer at the end), the position moved past.
  std::string_view Take(size_t Count) {
    // Count is in characters while FPos is in bytes. Stepping by the decoded length keeps a
    // multi-byte character in one piece.
    const size_t begin = FPos;
    for (; Count > 0 && FPos < FStr.size(); --Count) FPos += DecodeTextChar(FStr, FPos).Length;
    return FStr.substr(begin, FPos - begin);
  }
  // One character, or two when the second is a digit.
  std::string_view TakeOneOrTwoDigits() {
    // Looks at the second character only: "5/1" yields "5" and "12/" yields "12". Whether the
    // first one is a digit is left to ToNumber, which raises if the text does not parse.
    size_t next = FPos;
    if (next < FStr.size()) next += DecodeTextChar(FStr, next).Length;
    const bool digitFollows = next < FStr.size() && FStr[next] >= '0' && FStr[next] <= '9';
    return Take(digitFollows ? 2 : 1);
  }
  int32_t Number(size_t Count) { return ToNumber(Take(Count)); }
  int32_t FlexibleNumber() { return ToNumber(TakeOneOrTwoDigits()); }

 private:
  static int32_t ToNumber(std::string_view Text) {
    const std::optional<int32_t> n = ParseInt32(Text);
    if (!n) QVTRaise(kErrDateFormatNumber, kMsgDateFormatNumber, std::string(Text));
    return *n;
  }

  std::string_view FStr;
  size_t FPos = 0;
};

size_t CharCount(std::string_view Text) { return static_cast<size_t>(SqlLength(Text)); }

}  // namespace

// Splits the pattern into tokens from left to right: quoted text, then a format word, else a plain
// character. Plain characters gather in pending and are flushed before another token is added,
// which keeps the tokens in pattern order. DD.MM.YYYY becomes dfDD, ".", dfMM, ".", dfYYYY.
TDateFormater::TDateFormater(std::string_view DateFormat) {
  std::string pending;
  const auto flush = [&] {
    // A moved-from string has no guaranteed content, hence the clear that follows.
    if (!pending.empty()) FDateFormat.push_back({dfText, std::move(pending)});
    pending.clear();
  };
  size_t pos = 0;
  while (pos < DateFormat.size()) {
    const char c = DateFormat[pos];
    if (c == '\'' || c == '"') {
      flush();
      // Without a closing quote the text runs to the end of the pattern. A doubled quote closes
      // one text and opens the next, so a literal quote has to be enclosed in quotes of the other
      // kind.
      const size_t close = DateFormat.find(c, pos + 1);
      const size_t end = close == std::string_view::npos ? DateFormat.size() : close;
      FDateFormat.push_back({dfText, std::string(DateFormat.substr(pos + 1, end - pos - 1))});
      pos = close == std::string_view::npos ? end : end + 1;
      continue;
    }
    const int word = MatchWord(DateFormat, pos);
    if (word >= 0) {
      flush();
      const size_t len = std::string_view(kDateFormatWords[word]).size();
      // The word's index serves as the token type, so the enumerators must keep the order of
      // kDateFormatWords. The text keeps the spelling of the pattern.
      FDateFormat.push_back(
          {static_cast<TDateFormatType>(word), std::string(DateFormat.substr(pos, len))});
      pos += len;
      continue;
    }
    pending.push_back(c);
    ++pos;
  }
  flush();
}

TQVTDateTime TDateFormater::ToQVTDateTime(std::string_view Str) const {
  // Zero stands for a part not given. When two tokens set the same part, the later one wins.
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  TReader reader(Str);
  for (const TDateFormatToken& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
        year = reader.Number(4);
        break;
      case dfYY:
        year = reader.Number(2);
        // Two-digit years pivot at 30: 29 becomes 2029 and 30 becomes 1930.
        year += year < 30 ? 2000 : 1900;
        break;
      case dfQ:
        // Takes the first month of the quarter: 3 gives (3 - 1) * 3 + 1 = 7, July.
        month = (reader.Number(1) - 1) * 3 + 1;
        break;
      case dfMM:
        month = reader.Number(2);
        break;
      case dfDD:
        day = reader.Number(2);
        break;
      case dfHH24:
        hour = reader.Number(2);
        break;
      case dfNN:
        minute = reader.Number(2);
        break;
      case dfSS:
        second = reader.Number(2);
        break;
      case dfM:
        month = reader.FlexibleNumber();
        break;
      case dfD:
        day = reader.FlexibleNumber();
        break;
      case dfHH12:
      case dfHH:
      case dfH24:
        hour = reader.FlexibleNumber();
        break;
      case dfN:
        minute = reader.FlexibleNumber();
        break;
      case dfS:
        second = reader.FlexibleNumber();
        break;
      case dfAMPM: {
        const std::string_view word = reader.Take(2);
        if (SameWord(word, "PM")) {
          hour += 12;
        } else if (!SameWord(word, "AM")) {
          QVTRaise(kErrAmPmExpected, kMsgAmPmExpected, std::string(word));
        }
        break;
      }
      case dfText:
      case dfMONTH:
      case dfMON:
      case dfRM:
      case dfDDD:
      case dfDAY:
      case dfDY:
      case dfDW:
      case dfH12:
      case dfH:
        // Sets no part of the result. The input moves on by as many characters as the token has in
        // the pattern, without comparing them, so a "." in the pattern also passes over a "-".
        reader.Take(CharCount(token.Text));
        break;
      default:
        RaiseUnknownType();
    }
  }
  TQVTDateTime result{kQVTDateDelta, 0};
  // If year, month or day is missing or zero, the result keeps the base day kQVTDateDelta and no
  // date error is raised. Only a complete date is checked.
  if (year != 0 && month != 0 && day != 0) {
    if (year < 1 || year > 9999 || !IsValidCivilDate(year, month, day))
      QVTRaise(kErrDateFormatDate, kMsgDateFormatDate, year, month, day);
    result.Date = static_cast<int32_t>(CivilToDayNumber(year, month, day));
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    QVTRaise(kErrDateFormatTime, kMsgDateFormatTime, hour, minute, second);
  // Milliseconds since midnight: 13:45:30 gives 49,530 seconds, so 49,530,000. The range check
  // above keeps the product within 32 bits.
  result.Time = ((hour * 60 + minute) * 60 + second) * 1000;
  return result;
}

TDateTime TDateFormater::ToDate(std::string_view Str) const {
  return QVTDateTimeToTDateTime(ToQVTDateTime(Str));
}

std::string TDateFormater::ToString(TDateTime Dt) const {
  return ToString(TDateTimeToQVTDateTime(Dt));
}

std::string TDateFormater::ToString(TQVTDateTime Dt) const {
  // An empty date is shown as the base day, so a value that holds just a time can still be
  // formatted.
  const int32_t dayNumber = Dt.Date == kQVTEmptyDate ? kQVTDateDelta : Dt.Date;
  const TQVTCivilDate date = DayNumberToCivil(dayNumber);
  if (date.Year < 1 || date.Year > 9999)
    QVTRaise(kErrDateFormatDate, kMsgDateFormatDate, date.Year, date.Month, date.Day);
  // The remainder of a negative time is negative in C++. Adding a day and reducing again brings it
  // into range: -1000 becomes 86,399,000, which is 23:59:59.
  const int32_t ms = ((Dt.Time % kMSecsPerDay) + kMSecsPerDay) % kMSecsPerDay;
  const int hour = ms / 3600000, minute = ms / 60000 % 60, second = ms / 1000 % 60;
  const TQVTFormatSettings& names = EngineFormatSettings();
  const int weekday = DayOfWeek(dayNumber);  // 1 = Sunday
  std::string out;
  for (const TDateFormatToken& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
        out += Digits(date.Year, 4);
        break;
      case dfYY:
        out += Digits(date.Year % 100, 2);
        break;
      case dfQ:
        // November gives (11 - 1) / 3 + 1 = 4.
        out += Digits((date.Month - 1) / 3 + 1, 1);
        break;
      case dfMONTH:
        out += names.LongMonthNames[date.Month - 1];
        break;
      case dfMON:
        out += names.ShortMonthNames[date.Month - 1];
        break;
      case dfMM:
        out += Digits(date.Month, 2);
        break;
      case dfM:
        out += Digits(date.Month, 1);
        break;
      case dfRM:
        out += kRomanMonths[date.Month - 1];
        break;
      case dfDDD:
        out += names.ShortDayNames[weekday - 1];
        break;
      case dfDD:
        out += Digits(date.Day, 2);
        break;
      case dfD:
        out += Digits(date.Day, 1);
        break;
      case dfDAY:
        out += names.LongDayNames[weekday - 1];
        break;
      case dfDY:
        // Day of the year counted from 1: the first of February gives 32.
        out += Digits(dayNumber - CivilToDayNumber(date.Year, 1, 1) + 1, 1);
        break;
      case dfDW:
        // Moves Sunday from first to last: Monday 2 becomes 1, Saturday 7 becomes 6 and Sunday 1
        // becomes 7.
        out += Digits(weekday == 1 ? 7 : weekday - 1, 1);
        break;
      case dfHH12:
      case dfHH:
        out += Digits(hour % 12, 2);
        break;
      case dfH12:
      case dfH:
        out += Digits(hour % 12, 1);
        break;
      case dfHH24:
        out += Digits(hour, 2);
        break;
      case dfH24:
        out += Digits(hour, 1);
        break;
      case dfNN:
        out += Digits(minute, 2);
        break;
      case dfN:
        out += Digits(minute, 1);
        break;
      case dfSS:
        out += Digits(second, 2);
        break;
      case dfS:
        out += Digits(second, 1);
        break;
      case dfAMPM:
        out += hour > 11 ? "PM" : "AM";
        break;
      case dfText:
        out += token.Text;
        break;
      default:
        RaiseUnknownType();
    }
  }
  return out;
}

int32_t TDateFormater::GetStringMaxSize() const {
  // Summed in 64 bits and capped on return, so a very long pattern cannot overflow the 32-bit
  // result.
  int64_t size = 0;
  for (const TDateFormatToken& token : FDateFormat) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
      case dfRM:
        size += 4;
        break;
      case dfQ:
        size += 1;
        break;
      case dfMONTH:
        size += 9;
        break;
      case dfMON:
      case dfDDD:
      case dfDY:
        size += 3;
        break;
      case dfDAY:
        size += 12;
        break;
      case dfText:
        size += static_cast<int64_t>(token.Text.size());
        break;
      default:
        // The remaining words count as two characters, even those that may print one, such as dfD.
        // Types past the word table are refused.
        if (token.TokenType >= kDateFormatWordCount) RaiseUnknownType();
        size += 2;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

TQVTAdvancedFieldType TDateFormater::GetDataType() const {
  bool hasDate = false, hasTime = false;
  for (const TDateFormatToken& token : FDateFormat) {
    // Both tests rely on the order of the enumerators: date words run up to dfD, time words from
    // dfHH12 to dfAMPM. A new word has to go into the matching range.
    if (token.TokenType <= dfD) hasDate = true;
    if (token.TokenType >= dfHH12 && token.TokenType <= dfAMPM) hasTime = true;
  }
  if (hasTime && !hasDate) return aftTime;
  if (hasDate && !hasTime) return aftDate;
  // Reached with both kinds of word, and also with neither, as in a pattern of plain text.
  return aftDateTime;
}

// Writes one numbered line per token, such as 1 <dfDD> = 'dd', where the quoted part is the
// pattern's own spelling.
std::string TDateFormater::DebugGetTotenList() const {
  std::string out;
  int n = 0;
  for (const TDateFormatToken& token : FDateFormat) {
    out += FormatInteger(++n);
    if (token.TokenType < kDateFormatWordCount) {
      out += " <df";
      out += kDateFormatWords[token.TokenType];
      out += "> = '";
    } else if (token.TokenType == dfText) {
      out += " <dfText> = '";
    } else {
      RaiseUnknownType();
    }
    out += token.Text;
    out += "'\r\n";
  }
  return out;
}

void TDateFormater::ToDateValue(std::string_view Text, TQVTVariant& Result) const {
  // Parsed before Result is touched, so a text that raises leaves the caller's value as it was.
  // The pattern, not the text, decides the type of the result.
  const TQVTDateTime value = ToQVTDateTime(Text);
  switch (GetDataType()) {
    case aftDate:
      Result.Clear(bftDate);
      Result.SetAsQVTDate(value.Date);
      break;
    case aftTime:
      Result.Clear(bftTime);
      Result.SetAsQVTTime(value.Time);
      break;
    default:
      Result.Clear(bftDateTime);
      Result.SetAsQVTDateTime(value);
  }
}

std::string TDateFormater::ToStringValue(const TQVTVariant& Value) const {
  return ToString(Value.AsQVTDateTime());
}

uint16_t ExtractDateTimePart(const TQVTVariant& Value, TQVTExtractPart Part) {
  const TQVTDateTime dt = Value.AsQVTDateTime();
  const int32_t ms = ((dt.Time % kMSecsPerDay) + kMSecsPerDay) % kMSecsPerDay;
  // The time parts return before the date is decoded, so they work even where the year check below
  // would raise.
  switch (Part) {
    case epHour:
      return static_cast<uint16_t>(ms / 3600000);
    case epMinute:
      return static_cast<uint16_t>(ms / 60000 % 60);
    case epSecond:
      return static_cast<uint16_t>(ms / 1000 % 60);
    default:
      break;
  }
  const TQVTCivilDate date = DayNumberToCivil(dt.Date == kQVTEmptyDate ? kQVTDateDelta : dt.Date);
  if (date.Year < 1 || date.Year > 9999)
    QVTRaise(kErrDateFormatDate, kMsgDateFormatDate, date.Year, date.Month, date.Day);
  switch (Part) {
    case epYear:
      return static_cast<uint16_t>(date.Year);
    case epMonth:
      return static_cast<uint16_t>(date.Month);
    // Whatever part is not named above comes back as the day.
    default:
      return static_cast<uint16_t>(date.Day);
  }
}

}  // namespace qvt
