// The JSON text of embedding batches: the number forms the page reads.
#include "align/embedding_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kq::align {
namespace {

TEST(EmbeddingJson, NumbersTakeTheShortestPlainOrScientificForm) {
  // The pairs mark where the form changes: 1e12 is still written plainly and 1e13 is not, 0.000001
  // is plain and 3.2e-7 is not. Whole numbers in plain form keep a ".0", and zero keeps its sign.
  // NaN and the infinities become null, as JSON has no number for them.
  const std::vector<std::pair<float, std::string>> cases = {
      {1.0f, "1.0"},
      {-0.5f, "-0.5"},
      {0.012345f, "0.012345"},
      {3.2e-7f, "3.2e-7"},
      {1.2345e-7f, "1.2345e-7"},
      {3e-10f, "3e-10"},
      {1e13f, "1e+13"},
      {1e12f, "1000000000000.0"},
      {123.45f, "123.45"},
      {0.000001f, "0.000001"},
      {0.05f, "0.05"},
      {0.1f, "0.1"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::nanf(""), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, expected] : cases) {
    std::string out;
    append_json_number(out, value);
    EXPECT_EQ(out, expected) << expected;
  }
}

TEST(EmbeddingJson, EveryFloatReadsBackUnchanged) {
  // A sweep over the float range: the written text parses to the very same float.
  for (std::uint32_t bits = 0x00000001; bits < 0x7F800000; bits += 0x00031337) {
    float value;
    // The bit pattern is copied, not converted. The sweep runs from the smallest positive float to
    // just below 0x7F800000, which is infinity, so each value is finite and positive.
    std::memcpy(&value, &bits, sizeof value);
    std::string out;
    append_json_number(out, value);
    // Plain equality is enough, since no NaN occurs in the sweep.
    EXPECT_EQ(std::strtof(out.c_str(), nullptr), value) << out;
  }
}

TEST(EmbeddingJson, ABatchIsOneArrayWithoutSpaces) {
  EXPECT_EQ(embedding_json({}), "[]");
  const std::vector<float> values{0.6f, -0.8f, std::nanf(""), 3.2e-7f};
  EXPECT_EQ(embedding_json(values), "[0.6,-0.8,null,3.2e-7]");
}

}  // namespace
}  // namespace kq::align
