// The stream a cursor hands out for one BLOB field of its current record.
//
// TQVTLocalBLOBStream owns the stream the table object made for the field
// (its temporary stream, holding the value's bytes) and passes every read,
// write, seek and size change to it. A stream opened for reading refuses to
// change (10115 / 10116). The cursor owns its BLOB streams: one lives in the
// cursor's list from InternalCreateBlobStream until its field is closed, the
// record is posted or cancelled, or the cursor closes; the owner's pointer is
// valid until then.
//
// The owner may wrap the stream in a stream of its own that it hands to its
// caller (TQVTUserBLOBStream). The cursor never frees such a wrapper: when it
// closes the field it tells the wrapper first (DetachEngineStream), so that
// the wrapper never reaches a freed engine stream.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/stream.h"
#include "engine/table/table_data.h"

namespace qvt {

class TQVTCursor;

// A stream of the cursor's owner that wraps a TQVTLocalBLOBStream.
class TQVTUserBLOBStream {
 public:
  virtual ~TQVTUserBLOBStream() = default;
  // The engine stream is being closed and freed: forget it. REQUIRES: the
  // call neither closes fields nor frees engine streams.
  virtual void DetachEngineStream() = 0;
};

class TQVTLocalBLOBStream : public TQVTStream {
 public:
  // FieldNo counts in the cursor's FieldDefs. TemporaryStream is owned.
  TQVTLocalBLOBStream(TQVTCursor* Cursor, int32_t FieldNo, TQVTBLOBOpenMode OpenMode,
                      std::unique_ptr<TQVTStream> TemporaryStream);
  // Frees the temporary stream and nothing else.
  ~TQVTLocalBLOBStream() override;

  int64_t GetSize() override;
  // 10116 "Cannot write to read only stream" for bomRead.
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // 10115 "Cannot write to read only stream" for bomRead.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  TQVTCursor* Cursor() const { return FCursor; }
  int32_t FieldNo() const { return FFieldNo; }
  TQVTBLOBOpenMode OpenMode() const { return FOpenMode; }
  // bomWrite or bomReadWrite.
  bool Writable() const { return FOpenMode != bomRead; }
  TQVTStream* TemporaryStream() const { return FTemporaryStream.get(); }
  // Not owned; nil when the owner wraps nothing (or has detached).
  TQVTUserBLOBStream* UserBLOBStream() const { return FUserBLOBStream; }
  void SetUserBLOBStream(TQVTUserBLOBStream* Value) { FUserBLOBStream = Value; }

 private:
  TQVTBLOBOpenMode FOpenMode;
  std::unique_ptr<TQVTStream> FTemporaryStream;
  TQVTUserBLOBStream* FUserBLOBStream = nullptr;
  int32_t FFieldNo;
  TQVTCursor* FCursor;
};

}  // namespace qvt
