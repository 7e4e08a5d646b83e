// Large replies held for the page to fetch in pieces: each piece once, memory given back as it goes.
#include "shell/reply_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kq::shell::GBytesPtr;
using kq::shell::kPieceSize;
using kq::shell::ReplyPieces;

// Bytes over a vector this test keeps reading after the reply let go of its pages.
struct Held {
  std::vector<std::uint8_t>* data;
  GBytesPtr bytes;
};

Held make_bytes(std::size_t size) {
  auto* data = new std::vector<std::uint8_t>(size);
  for (std::size_t i = 0; i < size; ++i) (*data)[i] = static_cast<std::uint8_t>(i * 31 + 7);
  GBytes* bytes = g_bytes_new_with_free_func(
      data->data(), data->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data);
  return Held{data, GBytesPtr(bytes)};
}

std::vector<std::uint8_t> read_all(GInputStream* stream) {
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[8192];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 4096) << "a read hands out more than fits one ordinary message";
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

TEST(ReplyPieces, EachPieceOnceInAnyOrderThenTheReplyIsGone) {
  ReplyPieces pieces;
  const std::size_t size = 2 * kPieceSize + 1000;
  Held held = make_bytes(size);
  const auto ticket = pieces.add(GBytesPtr(g_bytes_ref(held.bytes.get())), /*owned*/ false);
  EXPECT_EQ(ticket.size, size);
  EXPECT_EQ(ticket.piece_size, kPieceSize);

  std::vector<std::uint8_t> whole(size);
  for (std::size_t index : {2u, 0u, 1u}) {
    auto piece = pieces.take(ticket.id, index);
    ASSERT_TRUE(piece.stream) << index;
    EXPECT_EQ(piece.length, index == 2 ? 1000 : kPieceSize);
    const auto got = read_all(piece.stream.get());
    ASSERT_EQ(got.size(), piece.length);
    std::copy(got.begin(), got.end(), whole.begin() + static_cast<std::ptrdiff_t>(index * kPieceSize));
    EXPECT_FALSE(pieces.take(ticket.id, index).stream) << "piece " << index << " handed out twice";
  }
  EXPECT_EQ(whole, *held.data);
  EXPECT_EQ(pieces.held(), 0u);
  EXPECT_EQ((*held.data)[kPieceSize / 2], static_cast<std::uint8_t>((kPieceSize / 2) * 31 + 7))
      << "bytes others still hold were changed";
}

TEST(ReplyPieces, UnknownRepliesAndIndexesGetNothing) {
  ReplyPieces pieces;
  const auto ticket = pieces.add(make_bytes(kPieceSize + 1).bytes, true);
  EXPECT_FALSE(pieces.take(ticket.id + 1, 0).stream);
  EXPECT_FALSE(pieces.take(ticket.id, 2).stream);
  pieces.clear();
  EXPECT_FALSE(pieces.take(ticket.id, 0).stream);
}

TEST(ReplyPieces, OwnedBytesAreGivenBackOnceThePieceIsDone) {
  ReplyPieces pieces;
  const std::size_t size = 3 * kPieceSize;
  Held held = make_bytes(size);
  const std::vector<std::uint8_t>* data = held.data;
  const auto ticket = pieces.add(std::move(held.bytes), /*owned*/ true);
  {
    auto piece = pieces.take(ticket.id, 0);
    ASSERT_TRUE(piece.stream);
    EXPECT_EQ(read_all(piece.stream.get()).size(), kPieceSize);
  }
  // The first piece's whole pages read as zeros now; the rest is untouched.
  EXPECT_EQ((*data)[kPieceSize / 2], 0);
  EXPECT_EQ((*data)[kPieceSize + kPieceSize / 2], static_cast<std::uint8_t>((kPieceSize + kPieceSize / 2) * 31 + 7));
  EXPECT_EQ(pieces.held(), 1u);
}

TEST(ReplyPieces, HeldBytesStayUnderTheCapByDroppingTheOldest) {
  const std::size_t cap = 4 * kPieceSize;
  ReplyPieces pieces(cap);
  const std::size_t size = kPieceSize + kPieceSize / 2;
  std::vector<ReplyPieces::Ticket> tickets;
  for (int i = 0; i < 6; ++i) {
    tickets.push_back(pieces.add(make_bytes(size).bytes, true));
    EXPECT_LE(pieces.held_bytes(), cap) << "after reply " << i;
  }
  EXPECT_EQ(pieces.held(), 2u);
  EXPECT_FALSE(pieces.take(tickets[0].id, 0).stream) << "the oldest reply was dropped";
  EXPECT_FALSE(pieces.take(tickets[3].id, 0).stream);
  EXPECT_TRUE(pieces.take(tickets[4].id, 0).stream);
  EXPECT_TRUE(pieces.take(tickets[5].id, 1).stream);

  // One reply larger than the cap is still served whole; it pushes out everything older.
  const auto big = pieces.add(make_bytes(cap + 1).bytes, true);
  EXPECT_EQ(pieces.held(), 1u);
  EXPECT_TRUE(pieces.take(big.id, 4).stream);
}

}  // namespace
