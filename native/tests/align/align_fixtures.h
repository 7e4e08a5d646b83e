// Shared set-up of the embedding tests: the generated tiny tokenizer and encoders, and resource
// directories assembled from them in a temporary folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace kq::align::testing {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) { return fs::path(KQ_ALIGN_FIXTURES) / name; }

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline nlohmann::json reference() { return nlohmann::json::parse(read_text(fixture("reference.json"))); }

// A resource directory under a fresh temporary folder, removed with the object.
class ResourceDir {
 public:
  ResourceDir() {
    std::string pattern = (fs::temp_directory_path() / "kq-align-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(align() / "onnx");
  }
  ~ResourceDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ResourceDir(const ResourceDir&) = delete;
  ResourceDir& operator=(const ResourceDir&) = delete;

  const fs::path& path() const { return root_; }
  fs::path align() const { return root_ / "align"; }
  fs::path tokenizer() const { return align() / "tokenizer.json"; }
  fs::path model() const { return align() / "onnx/model_quantized.onnx"; }

  ResourceDir& with_tokenizer(const std::string& name = "tokenizer.json") {
    fs::copy_file(fixture(name), tokenizer(), fs::copy_options::overwrite_existing);
    return *this;
  }
  ResourceDir& with_model(const std::string& name = "model.onnx") {
    fs::copy_file(fixture(name), model(), fs::copy_options::overwrite_existing);
    return *this;
  }
  ResourceDir& with_tokenizer_text(const std::string& text) {
    std::ofstream(tokenizer(), std::ios::binary) << text;
    return *this;
  }

 private:
  fs::path root_;
};

}  // namespace kq::align::testing
