/*
 * Checks the exact-transfer helpers against in-memory vector streams, both when the whole block
 * moves and when it cannot, comparing code and message text exactly.
 */
#include "engine/core/stream_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "testing/vector_stream.h"

namespace qvt {
namespace {

using testing::VectorStream;

// Runs f and passes only if it throws an EQVTException with this code and message; an exception of
// another type is not caught here and fails the test.
template <typename F>
void ExpectError(F&& f, int32_t code, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), code);
    EXPECT_EQ(e.Message(), message);
  }
}

TEST(StreamIoTest, ExactTransfers) {
  VectorStream s;
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  SaveDataToStream(data, 5, &s, 111);
  SaveDataToStream(data, 0, &s, 111);  // nothing to write is not a short write
  EXPECT_EQ(s.Bytes(), std::vector<uint8_t>(data, data + 5));
  // From position 1 the 3-byte read returns 2, 3, 4 and ends at position 4.
  SetStreamPosition(&s, 222, 1);
  uint8_t back[3] = {};
  LoadDataFromStream(back, 3, &s, 333);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_EQ(s.GetPosition(), 4);
}

// Fewer bytes than asked raise the caller's code with the position before
// the transfer, the stream size, the size asked and the bytes moved.
TEST(StreamIoTest, ShortTransfersRaiseTheCallersCode) {
  VectorStream full;
  // With 4 of 6 bytes used, the 8-byte write below can move only 2.
  full.SetCapacity(6);
  const uint8_t data[8] = {};
  SaveDataToStream(data, 4, &full, 1);
  ExpectError([&] { SaveDataToStream(data, 8, &full, 10181); }, 10181,
              "Cannot write to stream. Position = 4, Stream size = 6, Block size = 8, Bytes "
              "Write = 2");

  VectorStream shortStream(std::vector<uint8_t>{1, 2, 3});
  uint8_t buffer[8];
  // Moves to position 1, so that 2 of the next 8 bytes asked for are left.
  LoadDataFromStream(buffer, 1, &shortStream, 1);
  ExpectError([&] { LoadDataFromStream(buffer, 8, &shortStream, 10186); }, 10186,
              "Cannot read from stream. Position = 1, Stream size = 3, Block size = 8, Bytes "
              "Read = 2");
  ExpectError([&] { LoadDataFromStream(buffer, 1, &shortStream, 42); }, 42,
              "Cannot read from stream. Position = 3, Stream size = 3, Block size = 1, Bytes "
              "Read = 0");
  // A negative size reads nothing and still raises, because 0 bytes moved is not -1.
  ExpectError([&] { LoadDataFromStream(buffer, -1, &shortStream, 43); }, 43,
              "Cannot read from stream. Position = 3, Stream size = 3, Block size = -1, Bytes "
              "Read = 0");
}

TEST(StreamIoTest, PositionThatCannotBeReached) {
  VectorStream s(std::vector<uint8_t>(10));
  // The end itself, 10 in a stream of 10 bytes, can be reached.
  SetStreamPosition(&s, 1, 10);
  EXPECT_EQ(s.GetPosition(), 10);
  ExpectError([&] { SetStreamPosition(&s, 30301, -5); }, 30301,
              "Cannot set stream position to -5. Position = 0, Size = 10");
}

}  // namespace
}  // namespace qvt
