// Helpers for the tests of table metadata: golden bytes written item by item
// from the stored forms, memory streams over them, error capture and a session
// that keeps sequence values in a map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "engine/meta/auto_increment.h"
#include "engine/meta/default_value_expression.h"
#include "engine/types/variant.h"
#include "testing/raised.h"

namespace qvt::meta_testing {

// Little-endian bytes appended one stored item at a time, with named marks at
// item starts so that tests can cut or patch the stream at known items.
class TGolden {
 public:
  TGolden& U8(uint8_t v) {
    Bytes.push_back(v);
    return *this;
  }
  TGolden& I32(int32_t v) { return Int(static_cast<uint32_t>(v), 4); }
  TGolden& I64(int64_t v) { return Int(static_cast<uint64_t>(v), 8); }
  TGolden& Chars(std::string_view s) {
    Bytes.insert(Bytes.end(), s.begin(), s.end());
    return *this;
  }
  // 1-byte length, then the characters.
  TGolden& Name(std::string_view s) { return U8(static_cast<uint8_t>(s.size())).Chars(s); }
  // 1-byte length + 1, then length byte and characters.
  TGolden& BytePrefixed(std::string_view s) {
    return U8(static_cast<uint8_t>(s.size() + 1)).U8(static_cast<uint8_t>(s.size())).Chars(s);
  }
  // 4-byte length + 1, then length byte and characters.
  TGolden& Int32Prefixed(std::string_view s) {
    return I32(static_cast<int32_t>(s.size() + 1)).U8(static_cast<uint8_t>(s.size())).Chars(s);
  }
  TGolden& Mark(const std::string& name) {
    Marks[name] = static_cast<int32_t>(Bytes.size());
    return *this;
  }
  int32_t At(const std::string& name) const { return Marks.at(name); }
  int32_t Size() const { return static_cast<int32_t>(Bytes.size()); }

  std::vector<uint8_t> Bytes;
  std::map<std::string, int32_t> Marks;

 private:
  TGolden& Int(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// A memory stream holding Bytes, positioned at 0.
inline std::unique_ptr<TQVTMemoryStream> StreamOf(const std::vector<uint8_t>& Bytes) {
  auto stream = std::make_unique<TQVTMemoryStream>();
  if (!Bytes.empty()) stream->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  stream->SetPosition(0);
  return stream;
}

inline std::vector<uint8_t> BytesOf(TQVTMemoryStream& Stream) {
  const uint8_t* p = Stream.Buffer();
  return p ? std::vector<uint8_t>(p, p + Stream.GetSize()) : std::vector<uint8_t>();
}

// The native error Action raised, or 0 when it raised nothing.
struct TRaised {
  int32_t Code = 0;
  std::string Message;
};
inline TRaised Raised(const std::function<void()>& Action) {
  std::optional<EQVTException> e = testing::Raised(Action);
  if (!e) return {};
  return {e->NativeError(), e->Message()};
}

// A session that keeps its sequence values in a map.
class TFakeSequenceSession : public TQVTSequenceSession {
 public:
  explicit TFakeSequenceSession(bool MultiUser = false) : FMultiUser(MultiUser) {}
  bool GetMultiUser() const override { return FMultiUser; }
  std::optional<int64_t> GetSequenceValue(int32_t ObjectID) const override {
    auto it = Values.find(ObjectID);
    if (it == Values.end()) return std::nullopt;
    return it->second;
  }
  void SetSequenceValue(int32_t ObjectID, int64_t Value) override { Values[ObjectID] = Value; }

  std::map<int32_t, int64_t> Values;

 private:
  bool FMultiUser;
};

// A stand-in for the expression parser. It knows four texts:
//   "NOW"   evaluates to "day 1", "day 2", ... (one more on each evaluation);
//   "0"     evaluates to the text "0" itself;
//   "FIELD" reads a field of the record;
//   "BOOM"  raises 30000 when evaluated;
// every other text does not parse.
class TFakeDefaultParser : public TQVTDefaultValueExpressionParser {
 public:
  class TExpression : public TQVTDefaultValueExpression {
   public:
    TExpression(TFakeDefaultParser* Parser, std::string Text)
        : FParser(Parser), FText(std::move(Text)) {}
    bool ReferencesFields() const override { return FText == "FIELD"; }
    void Evaluate(TQVTVariant& Result) override {
      ++FParser->Evaluations;
      if (FText == "BOOM") QVTRaise(30000, "evaluation failed");
      if (FText == "NOW")
        Result.SetAsAnsiString("day " + std::to_string(++FParser->Day));
      else
        Result.SetAsAnsiString(FText);
    }

   private:
    TFakeDefaultParser* FParser;
    std::string FText;
  };

  std::unique_ptr<TQVTDefaultValueExpression> Parse(std::string_view Text) override {
    ++Parses;
    if (Text == "NOW" || Text == "0" || Text == "FIELD" || Text == "BOOM")
      return std::make_unique<TExpression>(this, std::string(Text));
    return nullptr;
  }

  int Parses = 0;
  int Evaluations = 0;
  int Day = 0;
};

// Installs a parser for the life of the guard.
class TParserGuard {
 public:
  explicit TParserGuard(TQVTDefaultValueExpressionParser* Parser) {
    SetDefaultValueExpressionParser(Parser);
  }
  ~TParserGuard() { SetDefaultValueExpressionParser(nullptr); }
  TParserGuard(const TParserGuard&) = delete;
  TParserGuard& operator=(const TParserGuard&) = delete;
};

}  // namespace qvt::meta_testing
