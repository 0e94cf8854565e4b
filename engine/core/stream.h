// Engine streams: the base class every engine byte stream derives from.
//
// A stream is a byte sequence with a position. Derived classes fill in the
// virtual operations (size, read, write, seek); the base class adds block-wise
// copying between streams with progress reporting, and a lock for code that
// shares a stream between threads. Streams are not thread-safe by themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qvt {

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Where a Seek of Offset from Origin leads a stream that stands at Position
// and whose size Size() tells (asked for soEnd only). False, with Target left
// as it was, for an unknown origin, a sum that overflows or a target below 0:
// engine streams never stand at a negative position.
template <typename SizeFn>
bool SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Position, SizeFn Size,
                int64_t& Target) {
  int64_t base;
  switch (Origin) {
    case soBeginning:
      base = 0;
      break;
    case soCurrent:
      base = Position;
      break;
    case soEnd:
      base = Size();
      break;
    default:
      return false;
  }
  int64_t target;
  if (__builtin_add_overflow(base, Offset, &target) || target < 0) return false;
  Target = target;
  return true;
}

class TQVTStream;
// Progress of a long copy, 0 to 100.
using TQVTNoCancelProgressEvent = std::function<void(TQVTStream* Sender, double PercentDone)>;

class TQVTStream {
 public:
  static constexpr int32_t kDefaultBlockSize = 102400;

  TQVTStream();
  virtual ~TQVTStream();
  TQVTStream(const TQVTStream&) = delete;
  TQVTStream& operator=(const TQVTStream&) = delete;

  // --- the virtual operations, in slot order ------------------------------
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize) = 0;
  // Reads up to Count bytes; returns the number read (0 at the end).
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Writes Count bytes; returns the number written.
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual void Lock();
  virtual void Unlock();

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Position) { Seek(Position, soBeginning); }

  // Copies this whole stream into Stream at Stream's current position, in
  // blocks of BlockSize bytes through a memory-manager buffer, reporting
  // progress 0, after each block, and 100. Both positions are restored
  // afterwards (also, as far as possible, after a failure). A BlockSize
  // below 1 raises 10418; a short read raises 10146, a short write 10147.
  void SaveToStream(TQVTStream* Stream);
  // Replaces this stream's contents with StreamSize bytes of Stream starting
  // at FromPosition, in blocks, with progress as SaveToStream. Both
  // positions are restored afterwards. A BlockSize below 1 raises 10419. A
  // range Stream does not hold raises 10148 before this stream is touched; a
  // short read raises 10148, a short write 10149.
  void LoadFromStreamWithPosition(TQVTStream* Stream, int64_t FromPosition, int64_t StreamSize);
  void LoadFromStream(TQVTStream* Stream);
  // Loads the whole file (opened for reading; 10105 when it cannot be).
  void LoadFromFile(const std::string& FileName);
  // Creates or truncates the file (10104 when it cannot be) and saves into it.
  void SaveToFile(const std::string& FileName);

  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t Value) { FBlockSize = Value; }
  const TQVTNoCancelProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TQVTNoCancelProgressEvent Value) { FOnProgress = std::move(Value); }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }

 protected:
  void DoProgress(double PercentDone);

  std::recursive_mutex FCSect;
  int32_t FBlockSize = kDefaultBlockSize;
  TQVTNoCancelProgressEvent FOnProgress;
  bool FModified = false;
};

}  // namespace qvt
