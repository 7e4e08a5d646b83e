/*
 * Computes a keyed SipHash-1-3 with 128-bit output incrementally. The constructor mixes the two
 * key halves into four state words; write packs input into little-endian 64-bit words and
 * compresses each full one, while up to seven leftover bytes wait in tail_. finish then closes a
 * copy of the state, so the result depends on the byte sequence and not on how it was split across
 * calls.
 */
#include "lib/siphash.h"

#include <bit>

namespace kq {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
  v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL ^ 0xee),  // 0xee marks the 128-bit variant
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  // Tops up a word left partial by an earlier call: with 5 bytes pending, the next lands at shift
  // 40 and the third completes the word.
  while (ntail_ != 0 && i < bytes.size()) {
    tail_ |= std::uint64_t{bytes[i++]} << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | bytes[i + b];
    compress(m);
  }
  for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * ntail_++);
}

void SipHasher13::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher13::write_u64_le(std::uint64_t value) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(std::span<const std::uint8_t>(b, 8));
}

Hash128 SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // tail_ holds at most seven bytes, so its top byte is free for the length, kept modulo 256: 300
  // is stored as 44.
  const std::uint64_t m = tail_ | (length_ << 56);
  v3 ^= m;
  sip_round(v0, v1, v2, v3);
  v0 ^= m;
  v2 ^= 0xee;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  const std::uint64_t h1 = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  const std::uint64_t h2 = v0 ^ v1 ^ v2 ^ v3;
  return {h1, h2};
}

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

Hash128 catalogue_path_hash(std::uint64_t key, std::string_view path) {
  SipHasher13 h(0, key);
  // Eight bytes on a fresh hasher fill exactly one word, so the path starts on a word boundary.
  h.write_u64_le(path.size());
  h.write(path);
  return h.finish();
}

}  // namespace kq
