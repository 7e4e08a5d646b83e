#include "align/ort_session.h"

#include <cpu_provider_factory.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace kq::align {
namespace {

constexpr const char* kOpenFailed = "对齐模型打不开：";

// Ignores the status of a request whose failure does not stop loading.
void ignore(OrtStatus* status) {
  if (status) Ort::GetApi().ReleaseStatus(status);
}

// Made on the first load and kept for the rest of the process (never destroyed: sessions may
// still be dropped while the process ends).
Result<Ort::Env*> environment() {
  static std::mutex lock;
  static Ort::Env* env = nullptr;
  std::lock_guard hold(lock);
  if (!env) {
    try {
      env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "default");
    } catch (const Ort::Exception& e) {
      return Error{model_open_error(e)};
    }
  }
  return env;
}

Ort::Value first_output(std::vector<Ort::Value>& outputs) { return std::move(outputs.front()); }

}  // namespace

int intra_op_threads(std::optional<int> available_processors) {
  if (!available_processors || *available_processors < 1) return 4;
  return std::max(2, *available_processors / 2);
}

std::optional<int> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  return count > 0 ? std::optional<int>(count) : std::nullopt;
}

std::string model_open_error(const Ort::Exception& error) { return kOpenFailed + ort_error_text(error); }
std::string empty_output_error() { return "模型的输出是空的"; }
std::string invalid_output_error() { return "模型的输出含有无效的数值（NaN 或无穷大）"; }
std::string ort_error_text(const Ort::Exception& error) { return error.what(); }

Result<Ort::Session> open_session(const std::filesystem::path& model_file) {
  auto env = environment();
  if (!env) return Error{env.error()};
  std::optional<Ort::SessionOptions> options;
  try {
    options.emplace();
  } catch (const Ort::Exception& e) {
    return Error{model_open_error(e)};
  }
  const OrtApi& api = Ort::GetApi();
  ignore(api.SessionOptionsSetEpSelectionPolicy(*options, OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY));
  try {
    options->SetIntraOpNumThreads(intra_op_threads(available_processors()));
  } catch (const Ort::Exception& e) {
    return Error{model_open_error(e)};
  }
  ignore(OrtSessionOptionsAppendExecutionProvider_CPU(*options, /*use_arena*/ 0));
  try {
    options->DisableMemPattern();
    return Ort::Session(*env.value(), model_file.c_str(), *options);
  } catch (const Ort::Exception& e) {
    return Error{model_open_error(e)};
  }
}

Result<Ort::Value> run_encoder(Ort::Session& session, const EncodedBatch& batch) {
  try {
    if (session.GetOutputCount() == 0) return Error{"模型没有输出"};
    Ort::AllocatorWithDefaultOptions allocator;
    const Ort::AllocatedStringPtr output_name = session.GetOutputNameAllocated(0, allocator);
    const char* output_names[] = {output_name.get()};

    const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(batch.rows),
                                            static_cast<std::int64_t>(batch.length)};
    std::vector<std::int64_t> ids = batch.ids;
    std::vector<std::int64_t> mask = batch.attention_mask;
    std::vector<std::int64_t> types(ids.size(), 0);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    std::array<Ort::Value, 3> inputs{
        Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), shape.data(), shape.size()),
        Ort::Value::CreateTensor<std::int64_t>(memory, mask.data(), mask.size(), shape.data(), shape.size()),
        Ort::Value::CreateTensor<std::int64_t>(memory, types.data(), types.size(), shape.data(), shape.size()),
    };
    const char* input_names[] = {"input_ids", "attention_mask", "token_type_ids"};
    std::vector<Ort::Value> outputs =
        session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), inputs.size(), output_names, 1);
    if (outputs.empty()) return Error{"模型没有输出"};
    return first_output(outputs);
  } catch (const Ort::Exception& e) {
    return Error{ort_error_text(e)};
  }
}

}  // namespace kq::align
