#include "engine/compress/ppm.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "engine/compress/ppm_model.h"
#include "engine/compress/ppm_range_coder.h"
#include "engine/core/coding.h"

namespace qvt {
namespace {

constexpr TQVTPPMParameters kModeParameters[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                                  {8, 25}, {10, 40}, {13, 100}, {16, 100}};

// Serialises the coder: one model in the process at a time.
std::mutex& CoderLock() {
  static std::mutex lock;
  return lock;
}

// A model that wrote at most this much of its arena is kept for the next
// call (clearing what it wrote is cheaper than a new arena); a bigger one is
// let go so that its memory does not stay taken.
constexpr uint64_t kKeptModelTouchLimit = uint64_t{4} << 20;

// The model kept between calls (its arena of the last size used). REQUIRES:
// the coder lock is held.
std::unique_ptr<TQVTPPMModel>& KeptModel() {
  static std::unique_ptr<TQVTPPMModel> model;
  return model;
}

TQVTPPMModel& ModelForCall() {
  std::unique_ptr<TQVTPPMModel>& model = KeptModel();
  if (!model) model = std::make_unique<TQVTPPMModel>();
  return *model;
}

// After a call: the model stays when it is small, also after a failure.
void EndOfCall() {
  std::unique_ptr<TQVTPPMModel>& model = KeptModel();
  if (model && model->TouchedBytes() > kKeptModelTouchLimit) model.reset();
}

// Ends the call (EndOfCall) on every path.
struct TCallEnd {
  ~TCallEnd() { EndOfCall(); }
};

bool ValidParameters(const TQVTPPMParameters& P) {
  return P.Order >= kPPMMinOrder && P.Order <= kPPMMaxOrder && P.MemoryMB >= 1 &&
         P.MemoryMB <= kPPMMaxMemoryMB;
}

uint32_t MemoryBytes(const TQVTPPMParameters& P) { return uint32_t(P.MemoryMB) << 20; }

}  // namespace

void PPMReleaseKeptModel() {
  std::lock_guard<std::mutex> guard(CoderLock());
  KeptModel().reset();
}

TQVTPPMParameters PPMParametersForMode(int Mode) {
  return kModeParameters[std::clamp(Mode, 1, 9) - 1];
}

uint32_t PPMEncodeHeader(const TQVTPPMParameters& Parameters) {
  return uint32_t(Parameters.Order - 1) | (uint32_t(Parameters.MemoryMB - 1) << 4) |
         (kPPMVariant << 12);
}

bool PPMDecodeHeader(uint32_t Header, TQVTPPMParameters& Parameters) {
  if ((Header >> 12) != kPPMVariant) return false;
  const TQVTPPMParameters p{int(Header & 0xF) + 1, int((Header >> 4) & 0xFF) + 1};
  if (!ValidParameters(p)) return false;
  Parameters = p;
  return true;
}

bool PPMCompressBuffer(const uint8_t* In, size_t InSize, std::vector<uint8_t>& Out, int Mode) {
  return PPMCompressWithParameters(In, InSize, Out, PPMParametersForMode(Mode));
}

bool PPMCompressWithParameters(const uint8_t* In, size_t InSize, std::vector<uint8_t>& Out,
                               const TQVTPPMParameters& Parameters) {
  Out.clear();
  if (!ValidParameters(Parameters) || InSize > kPPMMaxInputSize || (In == nullptr && InSize > 0))
    return false;
  try {
    std::lock_guard<std::mutex> guard(CoderLock());
    TCallEnd end;
    TQVTPPMModel* model = &ModelForCall();
    if (!model->Start(Parameters.Order, MemoryBytes(Parameters))) return false;
    // Room for typical data in one go; the vector grows past it when the
    // input does not compress.
    Out.reserve(kPPMHeaderSize + InSize + InSize / 20 + 50);
    Out.resize(kPPMHeaderSize);
    EncodeFixed32(Out.data(), PPMEncodeHeader(Parameters));
    TQVTPPMRangeEncoder coder(Out);
    if (!model->EncodeBuffer(In, InSize, coder)) {
      Out.clear();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    Out.clear();
    Out.shrink_to_fit();
    return false;
  }
}

bool PPMDecompressBuffer(const uint8_t* In, size_t InSize, std::vector<uint8_t>& Out,
                         size_t MaxOut) {
  Out.clear();
  // No stream of this codec holds more than the largest input it compresses.
  MaxOut = std::min(MaxOut, kPPMMaxInputSize);
  TQVTPPMParameters parameters;
  if (In == nullptr || InSize < kPPMHeaderSize || !PPMDecodeHeader(DecodeFixed32(In), parameters))
    return false;
  try {
    std::lock_guard<std::mutex> guard(CoderLock());
    TCallEnd end;
    TQVTPPMModel* model = &ModelForCall();
    if (!model->Start(parameters.Order, MemoryBytes(parameters))) return false;
    // MaxOut comes from outside: reserve only what the stream can plausibly
    // hold and let the vector grow (bounded by MaxOut) beyond.
    Out.reserve(std::min(MaxOut, (InSize - kPPMHeaderSize) * 8 + 4096));
    const size_t coded = InSize - kPPMHeaderSize;
    TQVTPPMRangeDecoder coder(In + kPPMHeaderSize, coded);
    const TQVTPPMModel::TDecodeResult result = model->DecodeBuffer(coder, Out, MaxOut);
    if (result != TQVTPPMModel::TDecodeResult::drEnd || coder.Failed() || coder.Overrun() ||
        coder.Consumed() != coded) {
      // A damaged stream may have led the model anywhere: its arena is not
      // kept.
      KeptModel().reset();
      Out.clear();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    Out.clear();
    Out.shrink_to_fit();
    return false;
  }
}

}  // namespace qvt
