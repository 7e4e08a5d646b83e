#include "align/embed_service.h"

#include <malloc.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "align/ort_session.h"

namespace kq::align {
namespace {

// The lock guards the pointer and also the model's use; a null model means nothing is loaded.
struct ModelSlot {
  std::mutex lock;
  std::unique_ptr<AlignModel> model;
};

// Empty at start; never destroyed, so a model still loaded when the process ends is not torn down
// after ONNX Runtime's own globals.
ModelSlot& model_slot() {
  static ModelSlot* slot = new ModelSlot;
  return *slot;
}

constexpr const char* kTokenizerFailed = "读不了分词表：";
// The float nearest to 1e-9: the smallest norm a sum is divided by.
constexpr float kNormFloor = 1e-9f;

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

}  // namespace

Result<std::unique_ptr<AlignModel>> load_model(const std::filesystem::path& resource_dir) {
  const std::filesystem::path folder = resource_dir / "align";
  auto tokenizer = Tokenizer::load(folder / "tokenizer.json");
  if (!tokenizer) return Error{kTokenizerFailed + tokenizer.error()};
  auto session = open_session(folder / "onnx/model_quantized.onnx");
  if (!session) return Error{session.error()};
  return std::make_unique<AlignModel>(AlignModel{std::move(tokenizer.value()), std::move(session.value())});
}

Result<void> pool_unit_vectors(const Ort::Value& output, const EncodedBatch& batch, std::vector<float>& out) {
  const std::size_t n = batch.rows, length = batch.length;
  try {
    if (!output.IsTensor()) return Error{"模型的第一个输出不是张量"};
    const Ort::TensorTypeAndShapeInfo info = output.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return Error{"模型的第一个输出不是 32 位浮点数（元素类型 " + std::to_string(info.GetElementType()) + "）"};
    }
    const std::vector<std::int64_t> shape = info.GetShape();
    if (shape.empty()) return Error{empty_output_error()};
    // [n, L, H] and nothing else: a pooled [n, H] output or a short one would be read past its end.
    if (shape.size() != 3 || shape[0] != static_cast<std::int64_t>(n) || shape[1] != static_cast<std::int64_t>(length)) {
      return Error{"模型的第一个输出应是 [" + std::to_string(n) + ", " + std::to_string(length) + ", H]，实际是 " +
                   shape_text(shape)};
    }
    if (shape[2] <= 0) return Error{empty_output_error()};
    const auto h = static_cast<std::size_t>(shape[2]);
    if (info.GetElementCount() < n * length * h) return Error{"模型的输出比应有的短"};
    const float* values = output.GetTensorData<float>();

    std::vector<float> v(h);
    for (std::size_t i = 0; i < n; ++i) {
      std::fill(v.begin(), v.end(), 0.0f);
      for (std::size_t t = 0; t < length; ++t) {
        if (batch.attention_mask[i * length + t] == 0) continue;
        const float* token = values + (i * length + t) * h;
        for (std::size_t k = 0; k < h; ++k) v[k] += token[k];
      }
      // A NaN or an infinity among the real tokens' values would make the row meaningless (and
      // no unit vector): the call fails rather than handing it on.
      for (float x : v) {
        if (!std::isfinite(x)) return Error{invalid_output_error()};
      }
      float squares = 0.0f;
      for (float x : v) squares += x * x;
      const float norm = std::fmax(std::sqrt(squares), kNormFloor);
      for (float x : v) out.push_back(x / norm);
    }
    return {};
  } catch (const Ort::Exception& e) {
    return Error{ort_error_text(e)};
  }
}

Result<std::vector<float>> embed_blocking(const ResourceDirectory& resources, std::span<const std::string> texts) {
  ModelSlot& slot = model_slot();
  // Held through loading and inference, so concurrent calls run one after another and a release
  // waits for the current call.
  std::lock_guard hold(slot.lock);
  if (!slot.model) {
    // Asked only when the slot is empty. A failure here or in load_model leaves it empty, so the
    // next call tries again.
    auto dir = resources();
    if (!dir) return Error{dir.error()};
    auto loaded = load_model(dir.value());
    if (!loaded) return Error{loaded.error()};
    slot.model = std::move(loaded.value());
  }
  AlignModel& model = *slot.model;
  std::vector<float> result;
  // Rows keep the order of the texts; with chunks of 4, ten texts would run as 4, 4 and 2. An
  // error in a later chunk discards the rows already pooled.
  for (std::size_t begin = 0; begin < texts.size(); begin += kChunkTexts) {
    const auto chunk = texts.subspan(begin, std::min(kChunkTexts, texts.size() - begin));
    auto batch = model.tokenizer.encode_batch(chunk);
    if (!batch) return Error{batch.error()};
    auto output = run_encoder(model.session, batch.value());
    if (!output) return Error{output.error()};
    if (auto pooled = pool_unit_vectors(output.value(), batch.value(), result); !pooled) return Error{pooled.error()};
  }
  return result;
}

std::unique_ptr<AlignModel> release_blocking() {
  ModelSlot& slot = model_slot();
  std::lock_guard hold(slot.lock);
  // The move leaves the slot null, so the next embed_blocking loads afresh, and the caller
  // destroys the model outside the lock.
  return std::move(slot.model);
}

void drop_model(std::unique_ptr<AlignModel> model) {
  if (!model) return;
  model.reset();
  // The tokenizer's many small blocks and the session's buffers were freed into the heaps of the
  // worker threads, which keep free pages unless asked: give them back to the system.
  malloc_trim(0);
}

}  // namespace kq::align
