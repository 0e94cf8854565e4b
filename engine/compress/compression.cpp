/*
 * Compresses and decompresses whole memory buffers with zlib, bzip2 or PPM. CompressBuffer and
 * DecompressBuffer check the arguments and then run one codec function through RunCodec, which
 * turns exhausted memory into an ordinary failure and empties the output after a failure. Fail
 * keeps the error text per thread for LastCompressionError. For zlib and bzip2, PlanOutput decides
 * how the decompression buffer starts and grows, and bytes beyond the expected size are counted
 * but not kept. PPM calls share one mutex and need the expected size.
 */
#include "engine/compress/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>

#include "engine/compress/ppm.h"
#include "engine/core/format.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

// One text per thread, so that parallel calls do not overwrite each other's message. A success
// does not clear it, so it has a meaning only after a call that failed.
thread_local std::string tLastCompressionError;

// The result is false in every case, so a codec can record its text and leave in one statement.
bool Fail(std::string text) {
  tLastCompressionError = std::move(text);
  return false;
}

// Relies on integer division dropping the remainder. For 1000 input bytes ZlibCompress asks for
// 1000 + 100 + 12 = 1112; (1112 + 255) / 256 is 5, which gives 1280. The value must not be
// negative.
int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

std::string ZlibText(const char* what, int code, const z_stream& stream) {
  std::string text = FormatOrKeep("%s error: %d", {what, code});
  if (stream.msg != nullptr) text += FormatOrKeep(" (%s)", {stream.msg});
  return text;
}

// The most a decompression of unknown result size may produce.
int64_t UnknownSizeLimit() {
  // The lower bound of 1 keeps the limit usable even when the setting is zero or negative.
  return std::clamp<int64_t>(Settings().MaxUnknownDecompressedSize, 1, kMaxCompressionBufferSize);
}

// How the output of a decompression grows. With an expected size the buffer
// may reach one byte more than expected, so that a longer result is seen
// without writing past the buffer; it starts small enough that a damaged
// size claim costs no more memory than the data really produces. With the
// size unknown it starts at the codec's step and stops at the settings'
// limit. Each growth adds at least half, so copying stays linear.
struct OutputPlan {
  int64_t first;
  int64_t limit;
  int64_t step;
  int64_t Grow(int64_t size) const { return std::min(limit, size + std::max(step, size / 2)); }
};

// Example: expected 5000000 with a step below 1 MiB gives the limit 5000001 and a first size of
// 2097152. Grow then yields 3145728, 4718592 and finally 5000001, where the limit cuts the last
// growth short.
OutputPlan PlanOutput(int64_t expected, int64_t step) {
  constexpr int64_t kFirstKnown = 2 << 20;
  if (expected > 0) {
    const int64_t limit = expected + 1;
    return {std::min(limit, std::max(step, kFirstKnown)), limit, step};
  }
  const int64_t limit = UnknownSizeLimit();
  return {std::min(step, limit), limit, step};
}

// --- zlib -----------------------------------------------------------------

bool ZlibCompress(uint8_t Mode, const uint8_t* in, int64_t inSize, std::vector<uint8_t>& out) {
  z_stream stream{};
  // 15 window bits, memory level 8 and the default strategy are zlib's usual settings. They
  // produce the zlib wrapper that inflateInit expects in ZlibDecompress.
  int rc = deflateInit2(&stream, Mode, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return Fail(ZlibText("DeflateInit_", rc, stream));
  // Capacity: input + 10 % + 12 bytes, a multiple of 256; it grows by 256
  // bytes whenever deflate stops short of the end.
  out.resize(static_cast<size_t>(RoundUp(inSize + inSize / 10 + 12, 256)));
  // zlib does not write to the input, so the const_cast is only for its interface. The casts to
  // uInt rely on the size check that CompressBuffer makes first.
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(inSize);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    // All the input is present, so Z_FINISH is right from the first call. A result that is neither
    // the stream end nor an error means that the output is full.
    rc = deflate(&stream, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc < 0 || out.size() + 256 > static_cast<size_t>(kMaxCompressionBufferSize)) {
      std::string text = ZlibText("Deflate", rc, stream);
      deflateEnd(&stream);
      return Fail(std::move(text));
    }
    // The resize can move the storage, so next_out is set again from the bytes written so far
    // instead of being kept.
    const size_t used = stream.total_out;
    out.resize(out.size() + 256);
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(out.size() - used);
  }
  const size_t produced = stream.total_out;
  rc = deflateEnd(&stream);
  if (rc < 0) return Fail(ZlibText("DeflateEnd", rc, stream));
  out.resize(produced);
  return true;
}

// Bytes a stream produced beyond the expected size go here, to be counted
// only: the result of such a stream is its expected bytes and its real size.
constexpr size_t kCountingBufferSize = 64 * 1024;

bool ZlibDecompress(const uint8_t* in, int64_t inSize, int64_t expected, std::vector<uint8_t>& out,
                    int64_t& produced) {
  const int64_t step = RoundUp(inSize, 256);
  const OutputPlan plan = PlanOutput(expected, step);
  out.resize(static_cast<size_t>(plan.first));
  std::vector<uint8_t> counting;
  // The zeroed stream selects zlib's default allocators and gives inflateInit an empty input, so
  // the real input can be set afterwards.
  z_stream stream{};
  int rc = inflateInit(&stream);
  if (rc != Z_OK) return Fail(FormatOrKeep("InflateInit_ error: %d", {rc}));
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(inSize);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    std::string error;
    // The order of these tests matters. Z_OK with output room left means that the input ended
    // before the stream did, so the size tests are reached only with a full buffer. If input and
    // output run out together, the next pass makes no progress and zlib reports it as an error
    // code.
    if (rc == Z_NEED_DICT)
      error = "Inflate error: the stream needs a preset dictionary";
    else if (rc != Z_OK)
      error = ZlibText("Inflate", rc, stream);
    else if (stream.avail_out > 0)
      error = "Inflate error: unexpected end of compressed data";
    else if (static_cast<int64_t>(stream.total_out) >= UnknownSizeLimit())
      error = FormatOrKeep("Inflate error: data larger than %d bytes", {UnknownSizeLimit()});
    else if (expected <= 0 && static_cast<int64_t>(out.size()) >= plan.limit)
      error = FormatOrKeep("Inflate error: data larger than %d bytes", {plan.limit - 1});
    if (!error.empty()) {
      inflateEnd(&stream);
      return Fail(std::move(error));
    }
    // A full buffer here already holds expected + 1 bytes. A stream of exactly the expected size
    // ends with one byte still free and does not get here. Once reached, out keeps its size, so
    // each later full pass comes back to this branch and overwrites the counting buffer.
    if (expected > 0 && static_cast<int64_t>(out.size()) >= plan.limit) {
      // More than expected: the rest is counted, not kept.
      counting.resize(kCountingBufferSize);
      stream.next_out = counting.data();
      stream.avail_out = static_cast<uInt>(counting.size());
      continue;
    }
    const size_t used = stream.total_out;
    out.resize(static_cast<size_t>(plan.Grow(static_cast<int64_t>(out.size()))));
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(out.size() - used);
  }
  produced = static_cast<int64_t>(stream.total_out);
  rc = inflateEnd(&stream);
  if (rc < 0) return Fail(ZlibText("InflateEnd", rc, stream));
  // With 100 expected and 250 produced, out keeps 100 bytes while produced reports 250. With 60
  // produced, both are 60.
  out.resize(static_cast<size_t>(expected > 0 ? std::min(produced, expected) : produced));
  return true;
}

// --- bzip2 ----------------------------------------------------------------

bool BzipCompress(uint8_t Mode, const uint8_t* in, int64_t inSize, std::vector<uint8_t>& out) {
  // Capacity: input + 1 % (rounded half to even) + 600 bytes, the library's
  // own bound for incompressible data.
  const int64_t capacity =
      static_cast<int64_t>(std::nearbyint(static_cast<double>(inSize) * 1.01)) + 600;
  // For 1000 input bytes this is 1010 + 600 = 1610. The buffer is not grown later; if it were too
  // small, the library would return an error code.
  out.resize(static_cast<size_t>(capacity));
  unsigned int destLen = static_cast<unsigned int>(capacity);
  // Mode is passed as bzip2's block size in units of 100k, which the library accepts from 1 to 9.
  // The two zeros mean no verbosity and the default work factor. destLen goes in as the capacity
  // and comes back as the compressed size.
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &destLen,
                                    const_cast<char*>(reinterpret_cast<const char*>(in)),
                                    static_cast<unsigned int>(inSize), Mode, 0, 0);
  if (rc != BZ_OK) return Fail(FormatOrKeep("BZ2 compression error: %d", {rc}));
  out.resize(destLen);
  return true;
}

bool BzipDecompress(const uint8_t* in, int64_t inSize, int64_t expected, std::vector<uint8_t>& out,
                    int64_t& size) {
  // The library's buffer-to-buffer decompression (small = 0, verbosity 0)
  // done stream-wise, so that the output can grow without starting over.
  const int64_t step = RoundUp(inSize * 10, 65536);
  // The step assumes a tenfold expansion: 10000 input bytes give 100000, rounded up to 131072.
  // With the size unknown this is also the first buffer size, unless the limit is lower.
  const OutputPlan plan = PlanOutput(expected, step);
  out.resize(static_cast<size_t>(plan.first));
  std::vector<uint8_t> counting;
  bz_stream stream{};
  int rc = BZ2_bzDecompressInit(&stream, 0, 0);
  if (rc != BZ_OK) return Fail(FormatOrKeep("BZ2 decompression error: %d", {rc}));
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  stream.avail_in = static_cast<unsigned int>(inSize);
  stream.next_out = reinterpret_cast<char*>(out.data());
  stream.avail_out = static_cast<unsigned int>(out.size());
  // bzip2 keeps its output total in two 32-bit halves. The lambda holds the stream by reference,
  // so each call sees the current total.
  auto produced = [&stream] {
    return static_cast<int64_t>((uint64_t{stream.total_out_hi32} << 32) | stream.total_out_lo32);
  };
  for (;;) {
    rc = BZ2_bzDecompress(&stream);
    if (rc == BZ_STREAM_END) break;
    std::string error;
    // BZ2_bzDecompress returns BZ_OK even when it has no input left, so unused output room is the
    // only sign of a cut-off stream. Without that test the loop would go on growing the buffer for
    // nothing.
    if (rc != BZ_OK)
      error = FormatOrKeep("BZ2 decompression error: %d", {rc});
    else if (stream.avail_out > 0)
      error = FormatOrKeep("BZ2 decompression error: %d", {BZ_UNEXPECTED_EOF});
    else if (produced() >= UnknownSizeLimit())
      error =
          FormatOrKeep("BZ2 decompression error: data larger than %d bytes", {UnknownSizeLimit()});
    else if (expected <= 0 && static_cast<int64_t>(out.size()) >= plan.limit)
      error = FormatOrKeep("BZ2 decompression error: data larger than %d bytes", {plan.limit - 1});
    if (!error.empty()) {
      BZ2_bzDecompressEnd(&stream);
      return Fail(std::move(error));
    }
    if (expected > 0 && static_cast<int64_t>(out.size()) >= plan.limit) {
      // More than expected: the rest is counted, not kept.
      counting.resize(kCountingBufferSize);
      stream.next_out = reinterpret_cast<char*>(counting.data());
      stream.avail_out = static_cast<unsigned int>(counting.size());
      continue;
    }
    // Taken before the resize and used as an offset, because a pointer into the old storage may no
    // longer be valid after it.
    const int64_t used = produced();
    out.resize(static_cast<size_t>(plan.Grow(static_cast<int64_t>(out.size()))));
    stream.next_out = reinterpret_cast<char*>(out.data() + used);
    stream.avail_out = static_cast<unsigned int>(static_cast<int64_t>(out.size()) - used);
  }
  size = produced();
  BZ2_bzDecompressEnd(&stream);
  out.resize(static_cast<size_t>(expected > 0 ? std::min(size, expected) : size));
  return true;
}

// --- PPM ------------------------------------------------------------------

bool PPMCompress(uint8_t Mode, const uint8_t* in, int64_t inSize, std::vector<uint8_t>& out) {
  // Held for the whole codec call, so PPM work runs one call at a time across threads. zlib and
  // bzip2 need no lock here, since their state is in a local stream.
  std::lock_guard<std::mutex> guard(PPMLock());
  if (!PPMCompressBuffer(in, static_cast<size_t>(inSize), out, Mode) || out.empty())
    return Fail("PPM Compression error");
  return true;
}

bool PPMDecompress(const uint8_t* in, int64_t inSize, int64_t expected, std::vector<uint8_t>& out) {
  // The stream does not hold its size: the caller's expected size bounds it.
  if (expected <= 0) return Fail("PPM DecpmpressBuf: OutSize must be set");
  std::lock_guard<std::mutex> guard(PPMLock());
  if (!PPMDecompressBuffer(in, static_cast<size_t>(inSize), out, static_cast<size_t>(expected)) ||
      out.empty())
    return Fail("PPM Decompression error");
  return true;
}

// Runs one codec call. Running out of memory is a failure like any other;
// after a failure the output is empty and its memory released.
template <typename Codec>
bool RunCodec(const char* Doing, std::vector<uint8_t>& Out, Codec&& Call) {
  bool ok = false;
  try {
    ok = Call();
  } catch (const std::bad_alloc&) {
    ok = Fail(std::string("Out of memory while ") + Doing);
  }
  // Success with no output bytes also counts as failure, and no new error text is recorded for it.
  if (ok && !Out.empty()) return true;
  Out.clear();
  // clear alone would keep the capacity, and a large buffer would stay allocated in the caller's
  // vector.
  Out.shrink_to_fit();
  return false;
}

}  // namespace

TQVTCompressionAlgorithm CompressionAlgorithmFromName(std::string_view Name) {
  std::string upper(Name);
  // Makes the lookup independent of case. The cast to unsigned char is needed because toupper is
  // undefined for negative char values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "ZLIB") return acaZLIB;
  if (upper == "BZIP") return acaBZIP;
  if (upper == "PPM") return acaPPM;
  return acaNone;
}

const char* CompressionAlgorithmName(TQVTCompressionAlgorithm Algorithm) {
  switch (Algorithm) {
    case acaZLIB:
      return "ZLIB";
    case acaBZIP:
      return "BZIP";
    case acaPPM:
      return "PPM";
    default:
      return "NONE";
  }
}

bool CompressBuffer(TQVTCompressionAlgorithm Algorithm, uint8_t Mode, const void* InBuffer,
                    int64_t InSize, std::vector<uint8_t>& OutBuffer, int64_t& CompressedSize) {
  // Both results are reset before the checks, so a false return leaves no old data behind.
  // InBuffer must therefore not point into OutBuffer.
  OutBuffer.clear();
  CompressedSize = 0;
  // Nothing to compress is reported by false alone; the error text is left as it was.
  if (Algorithm == acaNone || InSize <= 0 || InBuffer == nullptr) return false;
  if (Algorithm > acaPPM)
    return Fail(FormatOrKeep("Unknown compression algorithm %d", {static_cast<int>(Algorithm)}));
  if (InSize > kMaxCompressionBufferSize)
    return Fail(FormatOrKeep("Buffer too large to compress: %d bytes", {InSize}));
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  const bool ok = RunCodec("compressing", OutBuffer, [&] {
    switch (Algorithm) {
      case acaZLIB:
        return ZlibCompress(Mode, in, InSize, OutBuffer);
      case acaBZIP:
        return BzipCompress(Mode, in, InSize, OutBuffer);
      default:
        return PPMCompress(Mode, in, InSize, OutBuffer);
    }
  });
  if (!ok) return false;
  CompressedSize = static_cast<int64_t>(OutBuffer.size());
  return true;
}

bool DecompressBuffer(TQVTCompressionAlgorithm Algorithm, const void* InBuffer, int64_t InSize,
                      int64_t& OutSize, std::vector<uint8_t>& OutBuffer) {
  // OutSize carries the expected size in, with 0 for unknown, and the real size out, so it must be
  // saved before it is reset. A true result does not mean that the two agree: callers have to
  // compare them to notice a longer or shorter stream.
  const int64_t expected = OutSize;
  OutBuffer.clear();
  OutSize = 0;
  if (Algorithm == acaNone || InSize <= 0 || InBuffer == nullptr) return false;
  if (Algorithm > acaPPM)
    return Fail(FormatOrKeep("Unknown compression algorithm %d", {static_cast<int>(Algorithm)}));
  if (InSize > kMaxCompressionBufferSize || expected < 0 || expected > kMaxCompressionBufferSize)
    return Fail(
        FormatOrKeep("Invalid decompression sizes: InSize = %d, OutSize = %d", {InSize, expected}));
  const auto* in = static_cast<const uint8_t*>(InBuffer);
  int64_t produced = 0;
  const bool ok = RunCodec("decompressing", OutBuffer, [&] {
    switch (Algorithm) {
      case acaZLIB:
        return ZlibDecompress(in, InSize, expected, OutBuffer, produced);
      case acaBZIP:
        return BzipDecompress(in, InSize, expected, OutBuffer, produced);
      default:
        if (!PPMDecompress(in, InSize, expected, OutBuffer)) return false;
        // PPMDecompress reports no separate size, so the length of its output stands for it.
        produced = static_cast<int64_t>(OutBuffer.size());
        return true;
    }
  });
  if (!ok) return false;
  OutSize = produced;
  return true;
}

std::string LastCompressionError() { return tLastCompressionError; }

std::mutex& PPMLock() {
  // A function-local static is created once, on first use, even when threads race for it. The
  // mutex is not recursive: a thread that holds it must not call CompressBuffer or
  // DecompressBuffer with PPM.
  static std::mutex lock;
  return lock;
}

}  // namespace qvt
