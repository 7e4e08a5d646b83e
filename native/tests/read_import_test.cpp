/*
 * Checks how a picked file is read. read_import first takes the path out of the Picked set and
 * then reads it, so a pick is good for one try whether or not the read succeeds. It also refuses a
 * path that no longer leads to the file picked. read_regular_file is the reading step without the
 * set, called directly where only the kind or size of the file matters. A ReadResult holds either
 * the bytes or an error text, and the two helpers unpack it.
 */
#include "menu/read_import.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using kq::menu::Bytes;
using kq::menu::Picked;
using kq::menu::read_import;
using kq::menu::read_regular_file;
using kq::menu::ReadResult;

namespace {

class ReadImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/kq-read-import-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the file or replaces its content. The temporary stream is closed at the end of its
  // statement, so the bytes are in the file before the path is returned.
  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

// For the wrong alternative this records a failure and returns an empty string, so the test goes
// on instead of ending in an exception from std::get.
std::string bytes_of(const ReadResult& result) {
  const auto* bytes = std::get_if<Bytes>(&result);
  if (bytes == nullptr) {
    ADD_FAILURE() << "read failed: " << std::get<std::string>(result);
    return {};
  }
  return std::string(bytes->begin(), bytes->end());
}

std::string error_of(const ReadResult& result) {
  const auto* text = std::get_if<std::string>(&result);
  if (text == nullptr) {
    ADD_FAILURE() << "read unexpectedly succeeded";
    return {};
  }
  return *text;
}

// Runs the read on its own thread so a read that blocks fails the test instead of hanging it.
ReadResult read_within(const std::string& path, std::chrono::seconds limit) {
  // Shared with the thread, which is detached and must not depend on this function's locals.
  auto promise = std::make_shared<std::promise<ReadResult>>();
  auto future = promise->get_future();
  // Detached, not std::async: the future from std::async waits in its destructor, which would
  // bring back the hang.
  std::thread([promise, path] { promise->set_value(read_regular_file(path)); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << path << " blocked";
    // _exit does not flush the stdio buffers, so the failure message would be lost without this.
    std::fflush(nullptr);
    _exit(1);  // the blocked thread cannot be joined
  }
  return future.get();
}

}  // namespace

TEST_F(ReadImport, PickedFileIsReadOnceWhole) {
  std::string content = "PK\x03\x04";
  // A megabyte of NUL bytes with text behind it shows that the content is handled by length: 4 +
  // 1,048,576 + 6 = 1,048,586 bytes must come back.
  content += std::string(1 << 20, '\0');
  content += "尾巴";
  std::string path = write("book.cbz", content);
  Picked picked;
  picked.add({path});

  EXPECT_EQ(bytes_of(read_import(picked, path)), content);
  EXPECT_EQ(error_of(read_import(picked, path)), "这个文件不是刚挑的");
}

TEST_F(ReadImport, NeverPickedIsRefusedWithoutOpening) {
  Picked picked;
  picked.add({write("a.epub", "a")});
  // Exists and is readable, but was not picked.
  EXPECT_EQ(error_of(read_import(picked, write("b.epub", "b"))), "这个文件不是刚挑的");
  EXPECT_EQ(error_of(read_import(picked, "/etc/passwd")), "这个文件不是刚挑的");
  // Refused reads leave the other pick alone: "a.epub" is still there to be read.
  EXPECT_EQ(picked.size(), 1u);
}

TEST_F(ReadImport, DeletedAfterPickFailsOnceThenIsNotPicked) {
  std::string path = write("gone.pdf", "%PDF-1.7");
  Picked picked;
  picked.add({path});
  fs::remove(path);

  // The file is gone but the pick is still valid, so this reports a read error with its cause. The
  // failed try has used up the pick, so the second one gets the "not picked" text.
  std::string first = error_of(read_import(picked, path));
  EXPECT_TRUE(first.starts_with("读不了这个文件：")) << first;
  EXPECT_GT(first.size(), std::string("读不了这个文件：").size()) << "the cause is missing";
  EXPECT_EQ(first.find('\n'), std::string::npos);
  EXPECT_EQ(error_of(read_import(picked, path)), "这个文件不是刚挑的");
}

// The set remembers which file a path led to when it was added, not just its name. Changed content
// in the same file is accepted; a different file under the same name is not.
TEST_F(ReadImport, APathPointedElsewhereSinceThePickIsRefused) {
  const std::string secret = write("secret.txt", "not picked");
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;  // nullptr: left alone
    bool readable;
  };
  const Case cases[] = {
      {"left alone", nullptr, true},
      {"written in place", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }, true},
      {"a link swapped in", [&](const std::string& path) { fs::remove(path); fs::create_symlink(secret, path); }, false},
      {"another file moved over it",
       [&](const std::string& path) {
         // Copying beside the target and renaming puts a different file under the picked name.
         // Copying straight over it would only rewrite the picked file, which is the allowed case.
         fs::copy_file(secret, path + ".new");
         fs::rename(path + ".new", path);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write(std::string(c.what) + ".epub", "picked");
    Picked picked;
    picked.add({path});
    if (c.change) c.change(path);
    ReadResult result = read_import(picked, path);
    if (c.readable) {
      // error_of is evaluated only when the expectation fails; on a success it would itself record
      // a failure.
      EXPECT_TRUE(std::holds_alternative<Bytes>(result)) << error_of(result);
    } else {
      EXPECT_EQ(error_of(result), "读不了这个文件：挑选之后这个文件被换掉了");
    }
  }

  // A link picked as such is read: its identity is the file it led to at pick time.
  const std::string link = (dir_ / "link.epub").string();
  fs::create_symlink(write("target.epub", "target"), link);
  Picked picked;
  picked.add({link});
  EXPECT_EQ(bytes_of(read_import(picked, link)), "target");
}

TEST_F(ReadImport, EmptyFileIsZeroBytes) {
  std::string path = write("empty.epub", "");
  Picked picked;
  picked.add({path});
  auto result = read_import(picked, path);
  // Empty content is a success with no bytes and must not be taken for a failed read.
  ASSERT_TRUE(std::holds_alternative<Bytes>(result));
  EXPECT_TRUE(std::get<Bytes>(result).empty());
}

// Opening a pipe that has no writer normally blocks, and /dev/zero never reaches an end, so these
// reads go through the time limit.
TEST_F(ReadImport, NonRegularFilesAreRefusedWithoutBlocking) {
  std::string fifo = (dir_ / "pipe.epub").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = (dir_ / "folder.cbz").string();
  fs::create_directory(folder);

  for (const std::string& path : {fifo, folder, std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    std::string text = error_of(read_within(path, std::chrono::seconds(5)));
    EXPECT_TRUE(text.starts_with("读不了这个文件：")) << text;
  }
}

TEST_F(ReadImport, FileTooLargeForMemoryIsAnErrorNotACrash) {
  std::string path = (dir_ / "huge.pdf").string();
  {
    std::ofstream(path, std::ios::binary) << "%PDF";
  }
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reports a failed allocation instead of throwing std::bad_alloc";
#endif
  // 8 GiB, far above the memory cap set below, so a buffer for the whole file cannot be allocated.
  fs::resize_file(path, std::uintmax_t{8} << 30);  // sparse: takes no disk space

  // Cap this process's address space for the read, then restore it.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  long pages = 0;
  // The first number in statm is the process's total virtual size in pages.
  std::ifstream("/proc/self/statm") >> pages;
  rlimit capped = saved;
  // The present size plus 512 MiB. With 50,000 pages of 4,096 bytes that is 204,800,000 +
  // 536,870,912 = 741,670,912 bytes. Only the soft limit is lowered, so the process may raise it
  // again afterwards.
  capped.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{512} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
  ReadResult result = read_regular_file(path);
  // Restored before the result is examined, so that the checks and their messages do not run under
  // the cap.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

  std::string text = error_of(result);
  EXPECT_TRUE(text.starts_with("读不了这个文件：")) << text;
}
