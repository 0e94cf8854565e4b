/*
 * Takes a three-byte VARBYTES value from hexadecimal text to a variant and back, then checks the
 * error raised for malformed text.
 */
#include "tools/value_text.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/raised.h"

namespace qvt::tools {
namespace {

TEST(ValueText, ByteStringsTravelAsHexadecimalDigits) {
  TQVTFieldDef field;
  field.SetName("B");
  field.SetFieldDefDataType(aftVarBytes, 3);
  TQVTVariant value;
  SetValueFromText(field, "00fF1a", value);
  ASSERT_EQ(value.DataType(), bftVarBytes);
  // Three bytes, although DecodeHex fills a buffer of four: the spare one is not counted.
  ASSERT_EQ(value.DataSize(), 3);
  EXPECT_EQ(value.pData()[0], 0x00);
  EXPECT_EQ(value.pData()[1], 0xFF);
  EXPECT_EQ(value.pData()[2], 0x1A);
  std::string text;
  AppendValueText(field, value, text);
  // Digits come back in upper case whatever the input used.
  EXPECT_EQ(text, "00FF1A");

  // The last text has 42 characters, so it passes the even-length check and fails on its first x;
  // the message keeps 40 characters and adds dots.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"0F1", "'0F1' is not a byte string (two hexadecimal digits a byte)"},
      {"0G", "'0G' is not a byte string (two hexadecimal digits a byte)"},
      {std::string(41, 'x') + "0",
       "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' is not a byte string (two hexadecimal "
       "digits a byte)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const testing::TQVTRaisedError e =
        testing::RaisedBy([&] { SetValueFromText(field, c.text, value); });
    EXPECT_EQ(e.Code, 30905);
    EXPECT_EQ(e.Text, std::string(c.message) + " - Native error: 30905");
  }
}

}  // namespace
}  // namespace qvt::tools
