/*
 * Presents a BLOB value as a seekable stream on top of another stream, either cut into separately
 * compressed blocks or, with acaNone, as a plain window of bytes starting at FStartPosition.
 * FHeaders holds the header and position of each block, so a read finds its block by dividing the
 * position by the block size and decodes it into a one-block cache. That division relies on every
 * block but the last being full, which loading checks and which appending and shortening preserve.
 * After a change, UpdateState brings the descriptor, the compression rate and the current header
 * back in line with the value.
 */
#include "engine/compress/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/compress/blob_stream_errors.h"
#include "engine/core/checksum.h"
#include "engine/core/exception.h"
#include "engine/core/stream_io.h"

namespace qvt {
namespace {

// Held as a 64-bit value so that sums with a block's 32-bit CompressedSize are computed in 64 bits
// and cannot overflow.
constexpr int64_t kHeaderSize = TQVTCompressedStreamBlockHeader::kEncodedLength;

// a + b, or nothing when it overflows.
bool AddChecked(int64_t a, int64_t b, int64_t& sum) { return !__builtin_add_overflow(a, b, &sum); }

[[noreturn]] void RaiseInvalidSize(int64_t Size, int64_t Expected) {
  QVTRaise(kQVTErrBlobStreamInvalidSize, kQVTMsgBlobStreamInvalidSize, Size, Expected);
}

[[noreturn]] void RaiseHeadersTooSmall(int64_t StreamSize, int64_t Needed) {
  QVTRaise(kQVTErrBlobStreamHeadersTooSmall, kQVTMsgBlobStreamTooSmall, StreamSize, Needed);
}

// Zero bytes of a grown value or of a gap were not all written.
[[noreturn]] void RaiseZeroWrite(int64_t Position, int64_t Size, int64_t Count, int64_t Written) {
  QVTRaise(kQVTErrBlobStreamZeroWrite, kMsgCannotWriteToStream, Position, Size, Count, Written);
}

}  // namespace

// Stream is used by nearly all later calls and is not released here, so it must outlive this
// object. The order of the steps matters: LoadHeaders expects the underlying stream to stand at
// FStartPosition and FValueBlockSize to be settled.
TQVTCompressedBLOBStream::TQVTCompressedBLOBStream(TQVTStream* Stream,
                                                   const TQVTBLOBDescriptor& BLOBDescriptor,
                                                   bool ToCreate, bool ToRepair)
    : FRepair(ToRepair), FCompressedStream(Stream), FBLOBDescriptor(BLOBDescriptor) {
  FBLOBDescriptor.Reserved = 0;
  FStartPosition = BLOBDescriptor.StartPosition;
  FCompressionAlgorithm = BLOBDescriptor.CompressionAlgorithm;
  FCompressionMode = BLOBDescriptor.CompressionMode;
  FValueBlockSize = BLOBDescriptor.BlockSize;

  const int64_t streamSize = FCompressedStream->GetSize();
  // A value starts inside the underlying stream or at its end, never behind
  // a gap of undefined bytes.
  if (FStartPosition < 0 || FStartPosition > streamSize)
    QVTRaise(kQVTErrBlobStreamStartPosition, kMsgCannotSetStreamPosition, FStartPosition,
             FCompressedStream->GetPosition(), streamSize);
  SetStreamPosition(FCompressedStream, kQVTErrBlobStreamStartPosition, FStartPosition);

  if (Compressed()) {
    // With a count of zero LoadHeaders reads nothing, so a created value starts empty whatever the
    // passed descriptor says.
    if (ToCreate) FBLOBDescriptor.NumBlocks = 0;
    if (FValueBlockSize <= 0) {
      // Only an empty value may take the default block size; the blocks of a
      // stored value cannot be read without the size they were cut to.
      if (!ToCreate && FBLOBDescriptor.NumBlocks != 0)
        RaiseInvalidSize(FValueBlockSize, DefaultCompressedBlockSize(FCompressionMode));
      FValueBlockSize = DefaultCompressedBlockSize(FCompressionMode);
    }
    FBlockSize = FValueBlockSize;
    LoadHeaders();
    FCurrentHeader = 0;
    FPosition = 0;
  } else {
    if (ToCreate) {
      FUncompressedSize = 0;
    } else {
      FUncompressedSize = BLOBDescriptor.UncompressedSize;
      int64_t needed = 0;
      // A negative size, or one whose end overflows, cannot be used at all. Repair turns it into
      // an empty value and sets needed to the start, which is known to lie within the stream, so
      // the next check passes.
      if (FUncompressedSize < 0 || !AddChecked(FStartPosition, FUncompressedSize, needed)) {
        if (!ToRepair) RaiseInvalidSize(FUncompressedSize, 0);
        FUncompressedSize = 0;
        needed = FStartPosition;
      }
      if (streamSize < needed) {
        if (!ToRepair)
          QVTRaise(kQVTErrBlobStreamValueTooSmall, kQVTMsgBlobStreamTooSmall, streamSize, needed);
        // Repair keeps what is there: with start 100, a claimed size of 500 and a stream of 400
        // bytes, needed is 600 and the value shrinks to 300 bytes.
        FUncompressedSize = std::max<int64_t>(0, streamSize - FStartPosition);
      }
    }
  }
  UpdateState();
}

TQVTCompressedBLOBStream::~TQVTCompressedBLOBStream() = default;

// --- loading ----------------------------------------------------------------

void TQVTCompressedBLOBStream::LoadHeaders() {
  // Walks the chain of headers from the value's start, skipping over the block data, and adds up
  // the sizes as it goes. Without repair the first inconsistency raises; with repair the walk
  // stops there and the blocks accepted so far become the value.
  const int64_t streamSize = FCompressedStream->GetSize();
  int64_t position = FCompressedStream->GetPosition();
  if (position != FStartPosition)
    QVTRaise(kQVTErrBlobStreamHeadersPosition, kMsgCannotSetStreamPosition, FStartPosition,
             position, streamSize);

  int64_t numBlocks = FBLOBDescriptor.NumBlocks;
  // Every block takes at least a header: a count the stream cannot hold is
  // refused before anything is read or reserved.
  const int64_t room = std::max<int64_t>(0, streamSize - FStartPosition);
  if (numBlocks < 0 || numBlocks > room / kHeaderSize) {
    if (!FRepair) {
      int64_t needed = std::numeric_limits<int64_t>::max();
      // The division tests whether the product would overflow before it is computed; if it would,
      // the message reports the largest 64-bit number instead.
      if (numBlocks >= 0 && numBlocks <= (needed - FStartPosition) / kHeaderSize)
        needed = FStartPosition + numBlocks * kHeaderSize;
      RaiseHeadersTooSmall(streamSize, numBlocks < 0 ? FStartPosition : needed);
    }
    // Repair leaves a count that is too high as it is, since the loop ends by itself once no whole
    // header fits.
    numBlocks = std::max<int64_t>(0, numBlocks);
  }

  uint8_t raw[kHeaderSize];
  for (int64_t i = 0; i < numBlocks; ++i) {
    // This also catches a previous block whose data runs past the end of the stream, as position
    // is then greater than streamSize and the difference is negative. For the last block there is
    // no next header to expose this, so without repair it shows only when DecompressBlock reads
    // it.
    if (streamSize - position < kHeaderSize) {
      if (FRepair) break;
      RaiseHeadersTooSmall(streamSize, position + kHeaderSize);
    }
    if (FCompressedStream->GetPosition() != position)
      SetStreamPosition(FCompressedStream, kQVTErrBlobStreamHeaderLink, position);
    LoadDataFromStream(raw, kHeaderSize, FCompressedStream, kQVTErrBlobStreamHeadersTooSmall);
    const TQVTCompressedStreamBlockHeader h = TQVTCompressedStreamBlockHeader::DecodeFrom(raw);

    // The chain must lead on: the next header follows this block's data.
    int64_t next = 0;
    if (h.CompressedSize < 0 || h.OffsetToNextHeader != h.CompressedSize + kHeaderSize ||
        !AddChecked(position, h.OffsetToNextHeader, next)) {
      if (FRepair) break;
      int64_t claimed = 0;
      if (!AddChecked(position, h.OffsetToNextHeader, claimed)) claimed = h.OffsetToNextHeader;
      QVTRaise(kQVTErrBlobStreamHeaderLink, kMsgCannotSetStreamPosition, claimed, position,
               streamSize);
    }
    // Sizes must match the block grid: 1 to BlockSize bytes, and the block
    // before this one full.
    if (h.UncompressedSize <= 0 || h.UncompressedSize > FValueBlockSize) {
      if (FRepair) break;
      RaiseInvalidSize(h.UncompressedSize, FValueBlockSize);
    }
    // A partial block is accepted when it is read and refused only once another follows it,
    // because only then is it known not to be the last. Repair then keeps the partial block as the
    // end of the value.
    if (i > 0 && FHeaders.Header(i - 1).UncompressedSize != FValueBlockSize) {
      if (FRepair) break;
      RaiseInvalidSize(FHeaders.Header(i - 1).UncompressedSize, FValueBlockSize);
    }
    // Repair keeps only blocks whose data is all there.
    if (FRepair && next > streamSize) break;

    FHeaders.AppendItem(h, position);
    FUncompressedSize += h.UncompressedSize;
    FCompressedSize += h.CompressedSize;
    position = next;
  }
  // After a repair this can be lower than the stored count. The bytes behind the kept blocks stay
  // in the underlying stream until a change to the value cuts them off.
  FBLOBDescriptor.NumBlocks = FHeaders.Count();
}

// --- blocks -----------------------------------------------------------------

int64_t TQVTCompressedBLOBStream::ChainEnd() const {
  // Gives the place for the next new block; an empty value has no last header to follow, so its
  // first block goes to the value's start.
  if (FHeaders.Count() == 0) return FStartPosition;
  const int64_t last = FHeaders.Count() - 1;
  return FHeaders.Position(last) + FHeaders.Header(last).OffsetToNextHeader;
}

// Returns a reference to the cache, which the next call for another block overwrites; callers that
// change the bytes take a copy first. Index must be that of an existing block.
const std::vector<uint8_t>& TQVTCompressedBLOBStream::DecompressBlock(int64_t Index) {
  if (Index == FCachedIndex) return FCachedBlock;
  // The cache is marked empty before anything can fail and gets its index only after all checks
  // have passed, so a block that raised is never served by a later call.
  FCachedIndex = -1;
  FCachedBlock.clear();

  const TQVTCompressedStreamBlockHeader& h = FHeaders.Header(Index);
  const int64_t dataPosition = FHeaders.Position(Index) + kHeaderSize;
  const int64_t streamSize = FCompressedStream->GetSize();
  // A header that claims more data than the stream holds fails here, before
  // anything is reserved for it.
  const int64_t available = std::max<int64_t>(0, streamSize - dataPosition);
  if (h.CompressedSize > available)
    QVTRaise(kQVTErrBlobStreamBlockRead, kMsgCannotReadFromStream, dataPosition, streamSize,
             h.CompressedSize, available);

  // The buffers of the last block are used again: a value read block by
  // block allocates them once.
  if (FCompressedBlock.size() < static_cast<size_t>(h.CompressedSize))
    FCompressedBlock.resize(static_cast<size_t>(h.CompressedSize));
  const uint8_t* compressed = h.CompressedSize > 0 ? FCompressedBlock.data() : nullptr;
  if (h.CompressedSize > 0) {
    SetStreamPosition(FCompressedStream, kQVTErrBlobStreamBlockPosition, dataPosition);
    LoadDataFromStream(FCompressedBlock.data(), h.CompressedSize, FCompressedStream,
                       kQVTErrBlobStreamBlockRead);
  }
  // The expected size goes in and the size actually produced comes back, which is why it is
  // compared with the header afterwards.
  int64_t outSize = h.UncompressedSize;
  if (!DecompressBuffer(FCompressionAlgorithm, compressed, h.CompressedSize, outSize, FCachedBlock))
    QVTRaise(kQVTErrBlobStreamDecompress, kQVTMsgBlobStreamDecompress,
             static_cast<int>(FCompressionAlgorithm), h.CompressedSize, h.UncompressedSize);
  if (outSize != h.UncompressedSize)
    QVTRaise(kQVTErrBlobStreamDecompressedSize, kQVTMsgBlobStreamDecompressedSize, outSize,
             h.UncompressedSize);
  // The checksum covers the uncompressed bytes, as CompressBlock computes it, so it also detects
  // data that decompresses to the right length but the wrong content.
  const uint32_t crc = QVTCrc32(FCachedBlock.data(), FCachedBlock.size());
  if (crc != h.Crc32) QVTRaise(kQVTErrBlobStreamChecksum, kQVTMsgBlobStreamChecksum, crc, h.Crc32);
  FCachedIndex = Index;
  return FCachedBlock;
}

// Builds the header and the packed data without touching the stream or the block list, so a
// failure here leaves the value as it was. Size must be at most one block, since the header stores
// it in 32 bits.
TQVTCompressedStreamBlockHeader TQVTCompressedBLOBStream::CompressBlock(const uint8_t* Data,
                                                                        int64_t Size,
                                                                        std::vector<uint8_t>& Out) {
  TQVTCompressedStreamBlockHeader h;
  h.UncompressedSize = static_cast<int32_t>(Size);
  h.Crc32 = QVTCrc32(Data, static_cast<size_t>(Size));
  int64_t compressedSize = 0;
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, Data, Size, Out, compressedSize) ||
      compressedSize > std::numeric_limits<int32_t>::max() - kHeaderSize)
    QVTRaise(kQVTErrBlobStreamCompress, kQVTMsgBlobStreamCompress,
             static_cast<int>(FCompressionAlgorithm), FCompressionMode, Size, compressedSize);
  h.CompressedSize = static_cast<int32_t>(compressedSize);
  h.OffsetToNextHeader = compressedSize + kHeaderSize;
  return h;
}

// Writes the header with the data directly behind it, the layout OffsetToNextHeader describes. It
// does not update FHeaders; callers do that only after the write has succeeded.
void TQVTCompressedBLOBStream::WriteBlock(int64_t Position,
                                          const TQVTCompressedStreamBlockHeader& Header,
                                          const std::vector<uint8_t>& Data) {
  SetStreamPosition(FCompressedStream, kQVTErrBlobStreamWriteBlockPosition, Position);
  uint8_t raw[kHeaderSize];
  Header.EncodeTo(raw);
  SaveDataToStream(raw, kHeaderSize, FCompressedStream, kQVTErrBlobStreamWriteBlockHeader);
  SaveDataToStream(Data.data(), Header.CompressedSize, FCompressedStream,
                   kQVTErrBlobStreamWriteBlockData);
}

// Ends the underlying stream at Position, so a compressed value must be the last thing in it:
// whatever lies behind is lost. The size is read back because SetSize itself reports no result
// here.
void TQVTCompressedBLOBStream::CutCompressedStream(int64_t Position) {
  if (FCompressedStream->GetSize() == Position) return;
  FCompressedStream->SetSize(Position);
  const int64_t size = FCompressedStream->GetSize();
  if (size != Position)
    QVTRaise(kQVTErrBlobStreamCut, kQVTMsgBlobStreamInvalidSize, size, Position);
}

// --- changing a compressed value ---------------------------------------------

void TQVTCompressedBLOBStream::AppendData(const uint8_t* Data, int64_t Count) {
  // Adds Count bytes at the end of the value without moving FPosition. With blocks of 102400 and a
  // value of 65536 bytes, adding 65536 bytes puts 36864 into the last block and the other 28672
  // into a new one.
  std::vector<uint8_t> packed;
  // 1. Fill up the partial last block and store it again in its place.
  const int64_t used = FUncompressedSize % FValueBlockSize;
  if (used > 0 && FHeaders.Count() > 0) {
    const int64_t last = FHeaders.Count() - 1;
    // A copy, because the cached block must stay unchanged in case compressing the longer one
    // fails.
    std::vector<uint8_t> block = DecompressBlock(last);
    const int64_t take = std::min<int64_t>(FValueBlockSize - used, Count);
    block.insert(block.end(), Data, Data + take);
    const TQVTCompressedStreamBlockHeader h = CompressBlock(block.data(), block.size(), packed);
    // The write replaces the stored block, so the cached content is given up first; if the write
    // fails halfway, the next read goes to the stream rather than showing the old bytes.
    FCachedIndex = -1;
    WriteBlock(FHeaders.Position(last), h, packed);
    // This needs the old header's size, so it has to come before ReplaceItem.
    FCompressedSize +=
        static_cast<int64_t>(h.CompressedSize) - FHeaders.Header(last).CompressedSize;
    FHeaders.ReplaceItem(last, h);
    FUncompressedSize += take;
    FCachedBlock = std::move(block);
    FCachedIndex = last;
    Data += take;
    Count -= take;
    UpdateState();
  }
  // 2. Append the rest as new blocks behind the last one.
  int64_t end = ChainEnd();
  // Each block is entered in the list and the totals as soon as it is written, so if a later one
  // fails, the fields still describe the blocks stored up to then.
  while (Count > 0) {
    const int64_t size = std::min<int64_t>(FValueBlockSize, Count);
    const TQVTCompressedStreamBlockHeader h = CompressBlock(Data, size, packed);
    WriteBlock(end, h, packed);
    FHeaders.AppendItem(h, end);
    FCompressedSize += h.CompressedSize;
    FUncompressedSize += size;
    end += h.OffsetToNextHeader;
    Data += size;
    Count -= size;
    UpdateState();
  }
  // A last block stored smaller than before leaves bytes behind it.
  CutCompressedStream(end);
}

void TQVTCompressedBLOBStream::ExtendTo(int64_t NewSize) {
  if (NewSize <= FUncompressedSize)
    QVTRaise(kQVTErrBlobStreamExtension, kQVTMsgBlobStreamExtension, NewSize, FUncompressedSize,
             NewSize - FUncompressedSize);
  // One buffer of at most a block serves all rounds. Growing from 65536 to 300000 with blocks of
  // 102400 appends 102400, 102400 and 29664 zeros; AppendData spreads each round over the block
  // borders.
  const std::vector<uint8_t> zeros(
      static_cast<size_t>(std::min<int64_t>(FValueBlockSize, NewSize - FUncompressedSize)), 0);
  while (FUncompressedSize < NewSize) {
    const int64_t chunk =
        std::min<int64_t>(static_cast<int64_t>(zeros.size()), NewSize - FUncompressedSize);
    const int64_t before = FUncompressedSize;
    AppendData(zeros.data(), chunk);
    if (FUncompressedSize - before != chunk)
      RaiseZeroWrite(before, FUncompressedSize, chunk, FUncompressedSize - before);
  }
}

void TQVTCompressedBLOBStream::TruncateTo(int64_t NewSize) {
  // NewSize must be below the current size, so that block `keep` exists. With blocks of 102400 and
  // a value of 250000, a NewSize of 150000 gives keep 1 and rest 47600: block 1 is stored again
  // shortened and block 2 goes. A NewSize of 204800 gives keep 2 and rest 0, so block 2 is only
  // dropped.
  const int64_t keep = NewSize / FValueBlockSize;
  const int64_t rest = NewSize % FValueBlockSize;
  if (rest > 0) {
    // Block `keep` becomes the last one, holding its first `rest` bytes.
    std::vector<uint8_t> block = DecompressBlock(keep);
    block.resize(static_cast<size_t>(rest));
    std::vector<uint8_t> packed;
    // Decoding, compressing and noting the position all happen before the drop, which removes both
    // the block's data and its list entry.
    const TQVTCompressedStreamBlockHeader h = CompressBlock(block.data(), rest, packed);
    const int64_t position = FHeaders.Position(keep);
    // From here on the value is first cut to its full blocks, so that a
    // failed write leaves a consistent (shorter) value behind.
    DropBlocksFrom(keep);
    if (FCompressedStream->Seek(position, soBeginning) != position)
      QVTRaise(kQVTErrBlobStreamTruncatePosition, kMsgCannotSetStreamPosition, position,
               FCompressedStream->GetPosition(), FCompressedStream->GetSize());
    uint8_t raw[kHeaderSize];
    h.EncodeTo(raw);
    if (FCompressedStream->Write(raw, kHeaderSize) != kHeaderSize)
      QVTRaise(kQVTErrBlobStreamTruncateHeader, kQVTMsgBlobStreamWrite);
    if (FCompressedStream->Write(packed.data(), h.CompressedSize) != h.CompressedSize)
      QVTRaise(kQVTErrBlobStreamTruncateData, kQVTMsgBlobStreamWrite);
    // The totals are raised again by the shortened block, as DropBlocksFrom had reduced them to
    // the full blocks before it. SetSize calls UpdateState afterwards.
    FHeaders.AppendItem(h, position);
    FCompressedSize += h.CompressedSize;
    FUncompressedSize += rest;
    FCachedBlock = std::move(block);
    FCachedIndex = keep;
  } else {
    DropBlocksFrom(keep);
  }
}

void TQVTCompressedBLOBStream::DropBlocksFrom(int64_t Index) {
  // The position of the first dropped block is the new end of the chain and must be read before
  // its entry disappears from the list.
  const int64_t end = FHeaders.Position(Index);
  if (FCachedIndex >= Index) FCachedIndex = -1;
  FHeaders.SetSize(Index);
  FUncompressedSize = FHeaders.UncompressedEnd();
  FCompressedSize = 0;
  for (int64_t i = 0; i < FHeaders.Count(); ++i)
    FCompressedSize += FHeaders.Header(i).CompressedSize;
  // The fields are settled before the cut, so if cutting raises, they already describe the shorter
  // value.
  UpdateState();
  CutCompressedStream(end);
}

void TQVTCompressedBLOBStream::UpdateState() {
  FBLOBDescriptor.BlockSize = Compressed() ? FValueBlockSize : FBLOBDescriptor.BlockSize;
  // Without compression there are no blocks to count, so the descriptor keeps the number it was
  // given.
  if (Compressed()) FBLOBDescriptor.NumBlocks = FHeaders.Count();
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  FBLOBDescriptor.StartPosition = FStartPosition;
  FBLOBDescriptor.CompressionAlgorithm = FCompressionAlgorithm;
  FBLOBDescriptor.CompressionMode = FCompressionMode;
  // The rate is the percentage saved, counting block data without headers: 250000 bytes packed
  // into 100000 give 60. It turns negative when the packed data is larger, and an empty value gets
  // 0 to avoid dividing by zero.
  FCompressionRate =
      Compressed() && FUncompressedSize > 0
          ? (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FUncompressedSize)) *
                100.0
          : 0.0;
  if (Compressed()) FCurrentHeader = FHeaders.FindPosition(FPosition);
}

// --- the stream operations -----------------------------------------------------

int64_t TQVTCompressedBLOBStream::GetSize() { return FUncompressedSize; }

// Reports the whole underlying stream, including block headers and whatever precedes the value,
// unlike FCompressedSize, which counts only block data.
int64_t TQVTCompressedBLOBStream::CompressedSize() const { return FCompressedStream->GetSize(); }

int64_t TQVTCompressedBLOBStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  switch (Origin) {
    case soBeginning:
      base = 0;
      break;
    case soCurrent:
      base = FPosition;
      break;
    case soEnd:
      base = FUncompressedSize;
      break;
    default:
      // An unknown origin moves nothing and reports the current position.
      return FPosition;
  }
  int64_t target = 0;
  if (!AddChecked(base, Offset, target) || target < 0)
    QVTRaise(kQVTErrBlobStreamSeek, kMsgCannotSetStreamPosition, target < 0 ? target : Offset,
             FPosition, FUncompressedSize);
  // Positions behind the end are allowed: reading there returns 0, and a later write fills the gap
  // with zeros.
  FPosition = target;
  if (Compressed()) FCurrentHeader = FUncompressedSize == 0 ? 0 : FHeaders.FindPosition(FPosition);
  return FPosition;
}

int32_t TQVTCompressedBLOBStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition >= FUncompressedSize) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  if (!Compressed()) return ReadUncompressed(out, Count);
  int64_t done = 0;
  while (done < Count && FPosition < FUncompressedSize) {
    // Each round copies up to a block border. With blocks of 102400, reading 10000 bytes from
    // position 100000 takes 2400 from block 0 at offset 100000, then 7600 from the start of block
    // 1.
    const int64_t index = FPosition / FValueBlockSize;
    FCurrentHeader = index;
    const std::vector<uint8_t>& block = DecompressBlock(index);
    const int64_t offset = FPosition - index * FValueBlockSize;
    const int64_t amount =
        std::min({static_cast<int64_t>(block.size()) - offset, static_cast<int64_t>(Count) - done,
                  FUncompressedSize - FPosition});
    // A round that copied nothing would repeat forever, so it raises instead.
    if (amount <= 0) QVTRaise(kQVTErrBlobStreamRead, kQVTMsgBlobStreamRead, amount);
    std::memcpy(out + done, block.data() + offset, static_cast<size_t>(amount));
    done += amount;
    // The position advances block by block, so if a later block raises, it stands behind the bytes
    // already copied.
    FPosition += amount;
  }
  FCurrentHeader = FHeaders.FindPosition(FPosition);
  return static_cast<int32_t>(done);
}

int32_t TQVTCompressedBLOBStream::Write(const void* Buffer, int32_t Count) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  if (!Compressed()) return WriteUncompressed(in, Count);
  // A compressed value can only be appended to; a write starting inside it stores nothing and
  // returns 0.
  if (Count <= 0 || FPosition < FUncompressedSize) return 0;
  // Once the gap is filled, the value ends exactly at FPosition, which is where AppendData adds
  // the bytes.
  if (FPosition > FUncompressedSize) ExtendTo(FPosition);
  AppendData(in, Count);
  FPosition += Count;
  UpdateState();
  return Count;
}

void TQVTCompressedBLOBStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) RaiseInvalidSize(NewSize, 0);
  if (!Compressed()) {
    SetSizeUncompressed(NewSize);
  } else if (NewSize > FUncompressedSize) {
    ExtendTo(NewSize);
  } else if (NewSize < FUncompressedSize) {
    TruncateTo(NewSize);
  }
  // For an uncompressed value this is where the new size takes effect, because SetSizeUncompressed
  // changes only the underlying stream. The compressed branches have already reached it.
  FUncompressedSize = NewSize;
  // Shortening pulls a position behind the new end back to it; growing leaves the position alone.
  if (FPosition > NewSize) FPosition = NewSize;
  UpdateState();
}

// --- acaNone: a window onto the underlying stream --------------------------------

int32_t TQVTCompressedBLOBStream::ReadUncompressed(uint8_t* Buffer, int32_t Count) {
  // Read has already made sure that FPosition lies before the end, so wanted is positive. The
  // limit keeps bytes behind the value in the underlying stream from being returned as part of it.
  const int32_t wanted =
      static_cast<int32_t>(std::min<int64_t>(Count, FUncompressedSize - FPosition));
  SetStreamPosition(FCompressedStream, kQVTErrBlobStreamWindowPosition, FStartPosition + FPosition);
  const int32_t got = FCompressedStream->Read(Buffer, wanted);
  if (got > 0) FPosition += got;
  // A short read is passed on as a smaller count, not raised as it is for a compressed block.
  return std::max(got, 0);
}

// Seeks once and lets the writes follow each other in pieces of up to 65536 bytes: 150000 zeros go
// out as 65536, 65536 and 18928. FUncompressedSize is left to the caller.
void TQVTCompressedBLOBStream::WriteZeros(int64_t Position, int64_t Count) {
  SetStreamPosition(FCompressedStream, kQVTErrBlobStreamWindowPosition, Position);
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(Count, 65536)), 0);
  while (Count > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(Count, zeros.size()));
    const int64_t at = FCompressedStream->GetPosition();
    const int32_t put = FCompressedStream->Write(zeros.data(), chunk);
    if (put != chunk) RaiseZeroWrite(at, FCompressedStream->GetSize(), chunk, put);
    Count -= chunk;
  }
}

int32_t TQVTCompressedBLOBStream::WriteUncompressed(const uint8_t* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int64_t at = 0;
  int64_t end = 0;
  // Both sums are checked before anything is written, so a position out of range leaves the stream
  // untouched.
  if (!AddChecked(FStartPosition, FPosition, at) || !AddChecked(at, Count, end))
    QVTRaise(kQVTErrBlobStreamWindowPosition, kMsgCannotSetStreamPosition, FPosition, FPosition,
             FUncompressedSize);
  if (FPosition > FUncompressedSize)
    WriteZeros(FStartPosition + FUncompressedSize, FPosition - FUncompressedSize);
  SetStreamPosition(FCompressedStream, kQVTErrBlobStreamWindowPosition, FStartPosition + FPosition);
  const int32_t put = FCompressedStream->Write(Buffer, Count);
  if (put > 0) FPosition += put;
  // Overwriting inside the value leaves its size alone; only a write that ends behind it makes it
  // grow. A gap filled just before counts even if the write itself stores nothing.
  FUncompressedSize = std::max(FUncompressedSize, FPosition);
  UpdateState();
  return std::max(put, 0);
}

void TQVTCompressedBLOBStream::SetSizeUncompressed(int64_t NewSize) {
  int64_t wanted = 0;
  if (!AddChecked(FStartPosition, NewSize, wanted)) RaiseInvalidSize(NewSize, FUncompressedSize);
  // Grown bytes are zeros whatever the underlying stream leaves in them.
  if (NewSize > FUncompressedSize)
    WriteZeros(FStartPosition + FUncompressedSize, NewSize - FUncompressedSize);
  // This also cuts off whatever follows the value: with start 100 and a new size of 80, the
  // underlying stream ends at 180 even if it held 500 bytes before.
  FCompressedStream->SetSize(wanted);
  const int64_t size = FCompressedStream->GetSize();
  if (size != wanted) RaiseInvalidSize(size, wanted);
}

}  // namespace qvt
