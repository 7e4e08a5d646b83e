/*
 * Opens an ONNX Runtime session on a model file, runs it once per call on a batch, and turns the
 * library's exceptions into one-line Error texts. open_session takes the shared environment,
 * builds the options and creates the session; run_encoder wraps the batch in three tensors and
 * gives back one output. Exceptions caught on either path go through library_words, which cuts
 * source places and function signatures out of the message. The environment is the only state kept
 * between calls, and a mutex guards its creation.
 */
#include "align/ort_session.h"

#include <cpu_provider_factory.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

namespace kq::align {
namespace {

constexpr const char* kOpenFailed = "对齐模型打不开：";

// Ignores the status of a request whose failure does not stop loading.
void ignore(OrtStatus* status) {
  // A null status means success in the C API; a non-null one belongs to the caller and would leak
  // if it were not released.
  if (status) Ort::GetApi().ReleaseStatus(status);
}

// Made on the first load and kept for the rest of the process (never destroyed: sessions may
// still be dropped while the process ends).
Result<Ort::Env*> environment() {
  // The lock covers both the test and the creation, so two threads loading at once cannot make two
  // environments. When creation throws, `env` stays null and the next call tries again.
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

// Moves the tensor out so that it outlives the vector. `outputs` must not be empty, as front() on
// an empty vector is undefined.
Ort::Value first_output(std::vector<Ort::Value>& outputs) { return std::move(outputs.front()); }

constexpr std::string_view kLoadModel = "Load model from ";
constexpr std::string_view kLoadFailed = " failed:";

// A place in ONNX Runtime's sources, such as "/onnxruntime_src/onnxruntime/core/x.h:91".
bool is_source_location(std::string_view word) {
  // Splits at the last colon, so a drive letter's colon stays in the path. "/core/x.h:91" passes:
  // digits after the colon, a slash and a known extension before it. "failed:" has nothing after
  // its colon, and "x.h:91" has no slash, so both are kept as words.
  const auto colon = word.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == word.size()) return false;
  if (word.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) return false;
  const std::string_view file = word.substr(0, colon);
  if (file.find('/') == std::string_view::npos && file.find('\\') == std::string_view::npos) return false;
  for (std::string_view ext : {".cc", ".cpp", ".cxx", ".c", ".h", ".hpp", ".hh", ".inc"}) {
    if (file.ends_with(ext)) return true;
  }
  return false;
}

// Past the function a source location names, when one follows at `i`
// ("const T* onnxruntime::F::F(const T&, bool) const [with T = ...] "); else `i`.
std::size_t skip_signature(std::string_view line, std::size_t i) {
  const std::size_t open = line.find('(', i);
  const std::size_t scope = line.find("::", i);
  // The library writes the function's full signature after the place: a qualified name before the
  // first parenthesis.
  if (open == std::string_view::npos || scope == std::string_view::npos || scope > open) return i;
  // `at` is moved by both skip_group calls and must stand on the opener when each begins. Nested
  // pairs are counted, so "(F(*)(int))" is skipped whole; a group that never closes takes the rest
  // of the line.
  std::size_t at = open;
  auto skip_group = [&](char opener, char closer) {
    int depth = 0;
    for (; at < line.size(); ++at) {
      if (line[at] == opener) ++depth;
      if (line[at] == closer && --depth == 0) {
        ++at;
        return;
      }
    }
  };
  skip_group('(', ')');
  if (line.substr(at).starts_with(" const")) at += 6;
  // Steps over the space first, so that skip_group starts on the bracket.
  if (line.substr(at).starts_with(" [with ")) {
    ++at;
    skip_group('[', ']');
  }
  if (at < line.size() && line[at] == ' ') ++at;
  return at;
}

}  // namespace

// With 16 processors this gives 8, with 5 it gives 2, and with 1 the half is 0 and is raised to 2.
// Zero or a negative count is treated as unknown.
int intra_op_threads(std::optional<int> available_processors) {
  if (!available_processors || *available_processors < 1) return 4;
  return std::max(2, *available_processors / 2);
}

std::optional<int> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks about the calling thread. The call fails when the kernel's mask does not fit in
  // cpu_set_t, and intra_op_threads then falls back to its fixed count.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  return count > 0 ? std::optional<int>(count) : std::nullopt;
}

std::string library_words(std::string_view message) {
  const auto first = message.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  std::string_view line = message.substr(first);
  line = line.substr(0, line.find_first_of("\r\n"));
  // The file is named by the caller already.
  if (line.starts_with(kLoadModel)) {
    if (const auto at = line.find(kLoadFailed); at != std::string_view::npos) line.remove_prefix(at + kLoadFailed.size());
  }
  std::string out;
  std::size_t i = 0;
  // Copies the line word by word, leaving out places and signatures: "bad status /core/a.h:91
  // ns::F(int) wrong shape" becomes "bad status wrong shape". Each kept word brings its following
  // space along, so the spacing survives and only the end needs trimming.
  while (i < line.size()) {
    std::size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    if (is_source_location(line.substr(i, end - i))) {
      i = skip_signature(line, std::min(end + 1, line.size()));
      continue;
    }
    out.append(line.substr(i, std::min(end + 1, line.size()) - i));
    i = end + 1;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

std::string model_open_error(const Ort::Exception& error) {
  const char* cause = error.GetOrtErrorCode() == ORT_INVALID_PROTOBUF ? "模型文件不是有效的 ONNX 模型"
                                                                         : "ONNX Runtime 加载不了这个模型";
  return std::string(kOpenFailed) + cause + "（" + library_words(error.what()) + "）";
}
std::string empty_output_error() { return "模型的输出是空的"; }
std::string invalid_output_error() { return "模型的输出含有无效的数值（NaN 或无穷大）"; }
std::string ort_error_text(const Ort::Exception& error) { return "模型运行出错（" + library_words(error.what()) + "）"; }

Result<Ort::Session> open_session(const std::filesystem::path& model_file) {
  std::error_code missing;
  // The error_code overload does not throw. If the check itself fails, for instance on a directory
  // that may not be searched, loading goes on and the session's own error is reported.
  if (!std::filesystem::exists(model_file, missing) && !missing) {
    return Error{std::string(kOpenFailed) + "没有文件 " + model_file.string()};
  }
  auto env = environment();
  if (!env) return Error{env.error()};
  // An optional lets the constructor, which may throw, run inside a try while the object stays
  // alive for the steps after it.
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
  // Without the arena the CPU provider does not hold freed buffers in a growing pool of its own.
  ignore(OrtSessionOptionsAppendExecutionProvider_CPU(*options, /*use_arena*/ 0));
  try {
    // Memory patterns plan allocations for a repeated input shape, while rows and length here
    // change with the batch.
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
    // `output_names` points into this string, so it has to live until Run returns.
    const Ort::AllocatedStringPtr output_name = session.GetOutputNameAllocated(0, allocator);
    const char* output_names[] = {output_name.get()};

    const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(batch.rows),
                                            static_cast<std::int64_t>(batch.length)};
    // CreateTensor takes a pointer to non-const data and `batch` is const, hence the copies.
    std::vector<std::int64_t> ids = batch.ids;
    std::vector<std::int64_t> mask = batch.attention_mask;
    std::vector<std::int64_t> types(ids.size(), 0);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    // The tensors only borrow the vectors' memory; ids, mask and types must stay alive and
    // unresized until Run is done. A batch of 2 rows and length 5 needs 10 values in each, and a
    // shorter buffer makes CreateTensor throw.
    std::array<Ort::Value, 3> inputs{
        Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), shape.data(), shape.size()),
        Ort::Value::CreateTensor<std::int64_t>(memory, mask.data(), mask.size(), shape.data(), shape.size()),
        Ort::Value::CreateTensor<std::int64_t>(memory, types.data(), types.size(), shape.data(), shape.size()),
    };
    // Names and tensors are paired by position, so this order must match that of `inputs`.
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
