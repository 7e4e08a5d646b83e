// The sentence-embedding service: the one loaded model of the process (model_slot) and the two
// blocking bodies of the commands embed_texts and embed_release.
//
// The model is two files of the folder "align" of the resource directory, "tokenizer.json" and
// "onnx/model_quantized.onnx" (an encoder taking int64 input_ids, attention_mask and
// token_type_ids of shape [n, L] whose first output is float [n, L, H]). It is loaded by the
// first embedding call after start-up or after a release, and kept until the next release.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "align/tokenizer/tokenizer.h"
#include "shell/result.h"

namespace kq::align {

struct AlignModel {
  Tokenizer tokenizer;
  Ort::Session session;
};

// Where the resource directory is, asked only when a model must be loaded.
using ResourceDirectory = std::function<Result<std::filesystem::path>()>;

// At most this many texts go through the tokenizer and the model at once; a longer list is
// embedded in parts of this size (the vectors are the same).
inline constexpr std::size_t kChunkTexts = 32;

// One unit vector of H floats per text, row after row, in the order of `texts`; a text that gives
// no token at all gives a row of zeros. Holds the slot's lock for the whole call, loading the
// model first when the slot is empty. Errors are one-line texts.
Result<std::vector<float>> embed_blocking(const ResourceDirectory& resources, std::span<const std::string> texts);

// Takes the model out of the slot (waiting for a running embedding call); the caller drops it,
// outside the lock. Nothing when the slot was empty.
std::unique_ptr<AlignModel> release_blocking();

// Closes the session, frees the tokenizer and hands the freed memory back to the system.
void drop_model(std::unique_ptr<AlignModel> model);

// Loads the model from `resource_dir`/align (errors: "读不了分词表：…", "对齐模型打不开：…").
Result<std::unique_ptr<AlignModel>> load_model(const std::filesystem::path& resource_dir);

// Sum-pools the model output over the real tokens of each row and scales each sum to unit length,
// appending rows × H floats to `out`. Checks the output's type, rank and size first; a sum that is
// not finite (a NaN or an infinity among the real tokens' values) fails the call.
Result<void> pool_unit_vectors(const Ort::Value& output, const EncodedBatch& batch, std::vector<float>& out);

}  // namespace kq::align
