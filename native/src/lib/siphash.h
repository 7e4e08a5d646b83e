// SipHash-1-3 with 128-bit output (one compression round, three finalisation rounds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kq {

struct Hash128 {
  std::uint64_t h1;  // first output half
  std::uint64_t h2;  // second output half
};

// Incremental hasher: write() any number of times, then finish().
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1);
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u64_le(std::uint64_t value);
  Hash128 finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);

// The catalogue's path hash: keys (0, key) over the length as u64 LE, then the bytes.
Hash128 catalogue_path_hash(std::uint64_t key, std::string_view path);

}  // namespace kq
