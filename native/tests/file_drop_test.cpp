#include "shell/file_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/book_drop.h"

using kq::shell::dropped_file_paths;

namespace {

const std::vector<std::string> kBooks = kq::menu::book_drop_handler().extensions;

TEST(DroppedFilePaths, TakesLocalBookFilesInListOrder) {
  struct Case {
    const char* uri_list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///tmp/a.epub\r\n", {"/tmp/a.epub"}},
      // Any letter case of the ending; CRLF or LF between entries; the source's order is kept.
      {"file:///tmp/B.PDF\r\nfile:///tmp/c.Zip\nfile:///tmp/d.cbz", {"/tmp/B.PDF", "/tmp/c.Zip", "/tmp/d.cbz"}},
      // Escaped names come back as the file system's bytes.
      {"file:///tmp/%E7%AA%97%E5%A4%96%20%231.cbz\r\n", {"/tmp/窗外 #1.cbz"}},
      {"file://localhost/tmp/e.epub\r\n", {"/tmp/e.epub"}},
      // Not on this machine, not a file, a comment line, a broken escape.
      {"file://other-host/tmp/f.epub\r\nhttp://example.com/g.epub\r\n# file:///tmp/h.epub\r\nfile:///tmp/%ZZ.epub\r\n", {}},
      // Other endings are left out; the rest of the drop is still taken.
      {"file:///tmp/notes.txt\r\nfile:///tmp/i.epubx\r\nfile:///tmp/epub\r\nfile:///tmp/dir.epub/\r\nfile:///tmp/j.pdf\r\n",
       {"/tmp/j.pdf"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dropped_file_paths(c.uri_list, kBooks), c.paths) << c.uri_list;
  }
}

TEST(DroppedFilePaths, TakesTheImportPanelsEndings) {
  EXPECT_EQ(kBooks, (std::vector<std::string>{"epub", "cbz", "zip", "pdf"}));
  EXPECT_TRUE(dropped_file_paths("file:///tmp/a.epub", {}).empty());
}

}  // namespace
