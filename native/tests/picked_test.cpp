/*
 * Checks the set of paths the user has picked and the step that announces a pick to the page.
 * Paths are compared by their parts, and equal paths must also hash alike. Taking a path uses it
 * up, even when several threads try at once. record_pick puts the local paths into the set, then
 * calls the announce callback, and takes its additions back if the callback fails. The tests pass
 * their own callbacks to see what is sent and when.
 */
#include "menu/picked.h"

#include "menu/import_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using kq::menu::path_hash;
using kq::menu::PickOutcome;
using kq::menu::record_pick;
using kq::shell::PickedFile;
using kq::menu::Picked;
using kq::menu::same_path;

// Repeated slashes, trailing slashes and a "." further inside are ignored. A leading "." still
// counts, so "./a" is not "a". ".." is kept as an ordinary part, so "/a/x/../b" is not "/a/b".
// Letter case matters.
TEST(PathEquality, ComponentWise) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a//b", true},
      {"/a/b", "/a/b/", true},
      {"/a/b", "/a/./b", true},
      {"/a//b", "/a/./b/", true},
      {"/a/b", "//a/b", true},
      {"/a/b/.", "/a/b", true},
      {"/a/x/../b", "/a/b", false},
      {"/a/../b", "/a/../b/", true},
      {"/a/b", "a/b", false},
      {"./a", "a", false},
      {"./a", "././a", true},
      {"./a", "./a/", true},
      {".", "", false},
      {"/", "//", true},
      {"/", "/.", true},
      {"/a/b", "/a/B", false},
      {"/a/b", "/a/bc", false},
      {"/a/b", "/ab", false},
      {"/书/第一卷.epub", "/书//第一卷.epub", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Asked both ways round, because equality must not depend on the order of its arguments.
    EXPECT_EQ(same_path(c.a, c.b), c.same);
    EXPECT_EQ(same_path(c.b, c.a), c.same);
    // Only equal paths are held to equal hashes; different paths may share one, so nothing is
    // asserted for them.
    if (c.same) {
      EXPECT_EQ(path_hash(c.a), path_hash(c.b));
    }
  }
}

TEST(PickedSet, EqualPathsAreOneEntryAndTakeConsumes) {
  Picked picked;
  picked.add({"/books/a.epub", "/books//a.epub", "/books/b.cbz"});
  EXPECT_EQ(picked.size(), 2u);
  picked.add({"/books/./a.epub/"});  // picked again before being read: still once
  EXPECT_EQ(picked.size(), 2u);

  // ".." is not resolved, so this spelling matches no entry. The refusal leaves the entry in
  // place, and the next take succeeds with a trailing slash.
  EXPECT_FALSE(picked.take("/books/x/../a.epub"));
  EXPECT_TRUE(picked.take("/books/a.epub/"));
  EXPECT_FALSE(picked.take("/books/a.epub"));
  EXPECT_TRUE(picked.contains("/books/b.cbz"));
  EXPECT_FALSE(picked.take("/books/c.pdf"));
}

TEST(PickedSet, RacingTakersExactlyOneWins) {
  for (int round = 0; round < 50; ++round) {
    Picked picked;
    picked.add({"/books/race.epub", "/books/other.pdf"});
    std::atomic<int> winners = 0;
    // Holds the threads back until all eight exist, so that their takes overlap as closely as
    // possible.
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (picked.take("/books//race.epub")) ++winners;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    // Read only after the joins, when no thread can still raise the count. Zero would mean a lost
    // entry, two or more a take that is not atomic.
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    EXPECT_TRUE(picked.contains("/books/other.pdf"));
  }
}

TEST(RecordPick, RecordsThenAnnouncesInPanelOrderWithoutHoldingTheLock) {
  Picked picked;
  std::vector<kq::Json> sent;
  auto announce = [&](const kq::Json& payload) -> kq::Result<void> {
    // Another thread can use the set while the event goes out.
    auto other = std::async(std::launch::async, [&] { return picked.contains("/b/2.cbz"); });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "lock held while sending";
    // Finding the path from inside the callback proves it was recorded before the announcement, so
    // a page that asks at once is not refused.
    EXPECT_TRUE(other.get());
    sent.push_back(payload);
    return {};
  };

  std::vector<PickedFile> files = {
      {"file:///b/2.cbz", "/b/2.cbz"},
      {"sftp://host/x.epub", std::nullopt},
      {"file:///a/1.EPUB", "/a/1.EPUB"},
      {"file:///b/2.cbz", "/b//2.cbz"},
  };
  // The sftp file has no local path and is left out. The announcement keeps the other three in
  // order and as spelled, while the set counts "/b/2.cbz" and "/b//2.cbz" as one, which gives a
  // size of 2.
  EXPECT_EQ(record_pick(picked, files, announce), PickOutcome::announced);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], kq::Json::array({"/b/2.cbz", "/a/1.EPUB", "/b//2.cbz"}));
  EXPECT_EQ(picked.size(), 2u);
}

// A cancelled panel (no list), an empty list and a list without local paths all end the same way:
// no announcement and an empty set.
TEST(RecordPick, CancelledOrNoLocalFileDoesNothing) {
  Picked picked;
  int calls = 0;
  auto announce = [&](const kq::Json&) -> kq::Result<void> {
    ++calls;
    return {};
  };
  EXPECT_EQ(record_pick(picked, std::nullopt, announce), PickOutcome::nothing);
  EXPECT_EQ(record_pick(picked, std::vector<PickedFile>{}, announce), PickOutcome::nothing);
  EXPECT_EQ(record_pick(picked, std::vector<PickedFile>{{"https://x/y.pdf", std::nullopt}}, announce),
            PickOutcome::nothing);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(picked.size(), 0u);
}

TEST(RecordPick, APickThatCannotBeAnnouncedIsNotKept) {
  Picked picked;
  int calls = 0;
  auto announce = [&](const kq::Json&) -> kq::Result<void> {
    ++calls;
    return {};
  };
  // The page could never ask for a path it was not told of.
  std::vector<PickedFile> files = {{"file:///ok.pdf", "/ok.pdf"}, {"file:///bad%FF.pdf", "/bad\xff.pdf"}};
  EXPECT_EQ(record_pick(picked, files, announce), PickOutcome::not_sent);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(picked.size(), 0u);

  // A failed announcement takes back what this pick added, not what an earlier pick still holds.
  ASSERT_EQ(record_pick(picked, std::vector<PickedFile>{{"file:///a.zip", "/a.zip"}}, announce), PickOutcome::announced);
  auto failing = [](const kq::Json&) -> kq::Result<void> { return kq::Error{"no page"}; };
  // "/a.zip" was already held from the pick above, so only "/c.zip" is new here and only that is
  // taken back.
  EXPECT_EQ(record_pick(picked, std::vector<PickedFile>{{"file:///a.zip", "/a.zip"}, {"file:///c.zip", "/c.zip"}}, failing),
            PickOutcome::not_sent);
  EXPECT_TRUE(picked.contains("/a.zip"));
  EXPECT_FALSE(picked.contains("/c.zip"));
  picked.clear();
  EXPECT_EQ(picked.size(), 0u);
}
