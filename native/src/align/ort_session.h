// ONNX Runtime for the encoder: the process-wide environment, the session options we use, the
// session, one run, and turning its failures into one-line texts.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "align/tokenizer/tokenizer.h"
#include "shell/result.h"

namespace kq::align {

// The intra-op thread count: half the processors available to the process, rounded down, at
// least 2; 4 when the count is unknown.
int intra_op_threads(std::optional<int> available_processors);
// The processors this process may run on (its CPU affinity), when the system says.
std::optional<int> available_processors();

// ONNX Runtime's own words for the user: the first line of its message, without the places in its
// sources and the functions they name (".../reshape_helper.h:91 onnxruntime::ReshapeHelper::..."),
// and without the "Load model from <file> failed:" that repeats the file.
std::string library_words(std::string_view message);

// "对齐模型打不开：" and what failed in Chinese, ONNX Runtime's words in brackets.
std::string model_open_error(const Ort::Exception& error);
// "模型的输出是空的".
std::string empty_output_error();
// "模型的输出含有无效的数值（NaN 或无穷大）".
std::string invalid_output_error();
// A failure of a run or of reading its output: "模型运行出错（" ONNX Runtime's words "）".
std::string ort_error_text(const Ort::Exception& error);

// A session on `model_file`, with the environment made on first use and kept for the process.
// Errors are "对齐模型打不开：" texts ("对齐模型打不开：没有文件 <file>" when there is none).
Result<Ort::Session> open_session(const std::filesystem::path& model_file);

// Runs the encoder once on a batch: "input_ids", "attention_mask" and "token_type_ids" (zeros),
// int64 [rows, length]. Returns the first output (first_output); errors are ort_error_text
// texts, or a text of ours for a model without outputs.
Result<Ort::Value> run_encoder(Ort::Session& session, const EncodedBatch& batch);

}  // namespace kq::align
