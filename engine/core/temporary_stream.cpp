/*
 * Forwards each stream call to the backing stream in use, memory or file. Only SetSize and Write
 * can enlarge the stream, so they check the limit before forwarding; the switch to a file is
 * one-way.
 */
#include "engine/core/temporary_stream.h"

#include <algorithm>
#include <limits>

namespace qvt {

TQVTTemporaryStream::TQVTTemporaryStream(bool DisableTempFiles)
    : FMemoryStream(std::make_unique<TQVTMemoryStream>()), FDisableTempFiles(DisableTempFiles) {}

TQVTTemporaryStream::~TQVTTemporaryStream() = default;

TQVTStream* TQVTTemporaryStream::Current() const {
  if (FInMemory) return FMemoryStream.get();
  return FFileStream.get();
}

void TQVTTemporaryStream::SpillIfNeeded(int64_t NewSize) {
  if (!FInMemory || FDisableTempFiles || NewSize <= FMemoryLimit) return;
  std::unique_ptr<TQVTFileStream> file = TQVTFileStream::CreateTemporary("QVT");
  // The file is filled and positioned before the members switch over, so an exception up to there
  // drops only the local file object and the memory stream stays in use.
  file->LoadFromStream(FMemoryStream.get());
  file->SetPosition(FMemoryStream->GetPosition());
  FFileName = file->FileName();
  FFileStream = std::move(file);
  FMemoryStream.reset();
  FInMemory = false;
}

int64_t TQVTTemporaryStream::GetSize() { return Current()->GetSize(); }

void TQVTTemporaryStream::SetSize(int64_t NewSize) {
  SpillIfNeeded(NewSize);
  Current()->SetSize(NewSize);
}

int32_t TQVTTemporaryStream::Read(void* Buffer, int32_t Count) {
  return Current()->Read(Buffer, Count);
}

int32_t TQVTTemporaryStream::Write(const void* Buffer, int32_t Count) {
  if (FInMemory && Count > 0) {
    // The size the memory stream would reach, counting a write past its end.
    const int64_t from = std::max(FMemoryStream->GetSize(), FMemoryStream->GetPosition());
    // Compares by subtraction because from + Count could overflow. An overwrite counts as growth
    // too: with 16 bytes stored and a limit of 16, rewriting one byte gives 17 and spills.
    const int64_t reach = from > std::numeric_limits<int64_t>::max() - Count
                              ? std::numeric_limits<int64_t>::max()
                              : from + Count;
    SpillIfNeeded(reach);
  }
  return Current()->Write(Buffer, Count);
}

int64_t TQVTTemporaryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return Current()->Seek(Offset, Origin);
}

}  // namespace qvt
