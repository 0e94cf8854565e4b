/*
 * Checks that an identifier survives its 6-byte little-endian form, including the page number -1,
 * and that ordering compares pages before items.
 */
#include "engine/core/page_item_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace qvt {
namespace {

TEST(TQVTPageItemID, StoredFormAndOrder) {
  uint8_t buf[6];
  TQVTPageItemID(0x01020304, 0x0506).EncodeTo(buf);
  const uint8_t want[6] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05};
  EXPECT_EQ(0, memcmp(buf, want, 6));
  EXPECT_EQ(TQVTPageItemID::DecodeFrom(buf), TQVTPageItemID(0x01020304, 0x0506));
  TQVTPageItemID(-1, 0).EncodeTo(buf);
  const uint8_t none[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(0, memcmp(buf, none, 6));
  EXPECT_EQ(TQVTPageItemID::DecodeFrom(buf).PageNo, -1);

  // The larger item number 9 does not help: page -1 sorts before page 0, as the signed comparison
  // requires.
  EXPECT_LT(TQVTPageItemID(-1, 9), TQVTPageItemID(0, 0));
  EXPECT_LT(TQVTPageItemID(3, 1), TQVTPageItemID(3, 2));
  EXPECT_LT(TQVTPageItemID(3, 65535), TQVTPageItemID(4, 0));
}

}  // namespace
}  // namespace qvt
