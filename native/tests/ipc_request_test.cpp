// The checks that guard the IPC endpoint and the asset scheme's answers.
#include "shell/request_check.h"

#include <gtest/gtest.h>

namespace {

using kq::shell::asset_path_for;
using kq::shell::check_ipc_request;
using kq::shell::command_name_for;
using kq::shell::has_media_type;
using kq::shell::content_type_for;
using kq::shell::RequestVerdict;

// Calls the request checks directly with tables of inputs, without a web view or a running scheme.
// The verdict test starts from an allowed request built from kKey and kPage and spoils one part of
// it per row. The other tests cover how request paths, command names and content types are decoded
// or compared, including the inputs that must give no result.
constexpr const char* kKey = "abcdefghij0123456789";
constexpr const char* kPage = "kq://app/index.html";

TEST(IpcRequest, OnlyAPostFromTheAppWithTheKeyRuns) {
  struct Case {
    const char* method;
    // nullptr stands for an absent header, which is not the same as the text "null": the first
    // leaves the decision to the page, the second is refused.
    const char* origin;
    const char* page;
    const char* key;
    RequestVerdict verdict;
  };
  const Case cases[] = {
      {"POST", nullptr, kPage, kKey, RequestVerdict::allowed},
      {"POST", "kq://app", kPage, kKey, RequestVerdict::allowed},
      {"GET", nullptr, kPage, kKey, RequestVerdict::wrong_method},
      {"POST", "null", kPage, kKey, RequestVerdict::foreign_origin},
      {"POST", "https://evil.example", kPage, kKey, RequestVerdict::foreign_origin},
      {"POST", "kq://app.evil", kPage, kKey, RequestVerdict::foreign_origin},
      {"POST", nullptr, "https://evil.example/", kKey, RequestVerdict::foreign_origin},
      {"POST", nullptr, nullptr, kKey, RequestVerdict::foreign_origin},
      {"POST", nullptr, kPage, nullptr, RequestVerdict::wrong_key},
      {"POST", nullptr, kPage, "abcdefghij012345678", RequestVerdict::wrong_key},
      {"POST", nullptr, kPage, "Abcdefghij0123456789", RequestVerdict::wrong_key},
      {"POST", "kq://app", kPage, "", RequestVerdict::wrong_key},
  };
  for (const Case& c : cases) {
    // Streaming a null char pointer is undefined, hence the "-" for absent values.
    EXPECT_EQ(check_ipc_request(c.method, c.origin, c.page, c.key, kKey), c.verdict)
        << c.method << " origin=" << (c.origin ? c.origin : "-") << " page=" << (c.page ? c.page : "-")
        << " key=" << (c.key ? c.key : "-");
  }
}

TEST(AssetScheme, ContentTypesByExtension) {
  // Letter case does not matter, and an unknown or absent ending falls back to octet-stream. The
  // last row has dots only in its folder name, which must not be taken for an ending.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},          {"/assets/index-1.js", "text/javascript"},
      {"/assets/w.mjs", "text/javascript"},  {"/assets/ort.wasm", "application/wasm"},
      {"/assets/index.css", "text/css"},     {"/a.json", "application/json"},
      {"/i.svg", "image/svg+xml"},           {"/i.PNG", "image/png"},
      {"/i.jpg", "image/jpeg"},              {"/pdfjs/cmaps/GB-EUC-H.bcmap", "application/octet-stream"},
      {"/pdfjs/standard_fonts/LICENSE_FOXIT", "application/octet-stream"},
      {"/dir.with.dot/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetScheme, RequestPathsMapToCataloguePaths) {
  EXPECT_EQ(asset_path_for("/"), "/index.html");
  EXPECT_EQ(asset_path_for(""), "/index.html");
  EXPECT_EQ(asset_path_for("/assets/a%20b.js"), "/assets/a b.js");
  EXPECT_EQ(asset_path_for("/%E4%B9%A6.png"), "/书.png");
  EXPECT_EQ(asset_path_for("/missing.html"), "/missing.html");  // looked up as is; never index.html
  // %00 decodes to a NUL byte and %FF to a byte that is not UTF-8; both give no path at all, not a
  // shortened or repaired one.
  EXPECT_FALSE(asset_path_for("/a%00b"));
  EXPECT_FALSE(asset_path_for("/%FF"));
}

TEST(IpcRequest, CommandNamesDecodeOrAreRefused) {
  EXPECT_EQ(command_name_for("open_url"), "open_url");
  EXPECT_EQ(command_name_for("plugin%3Aevent%7Clisten"), "plugin:event|listen");
  EXPECT_EQ(command_name_for("%E4%B9%A6"), "书");
  // In order: a NUL byte, invalid UTF-8, digits that are not hexadecimal, and an escape cut short.
  for (const char* bad : {"a%00b", "%FF", "%zz", "%"}) EXPECT_FALSE(command_name_for(bad)) << bad;
}

TEST(IpcRequest, BodyContentType) {
  // Blanks around the type, its letter case and parameters after ";" are ignored, but the whole
  // type must match: "octet-streamy" shares only a prefix. An absent header matches nothing.
  EXPECT_TRUE(has_media_type("application/octet-stream", "application/octet-stream"));
  EXPECT_TRUE(has_media_type("Application/Octet-Stream; x=1", "application/octet-stream"));
  EXPECT_TRUE(has_media_type(" application/octet-stream ", "application/octet-stream"));
  EXPECT_FALSE(has_media_type("application/octet-streamy", "application/octet-stream"));
  EXPECT_FALSE(has_media_type("application/json", "application/octet-stream"));
  EXPECT_FALSE(has_media_type(nullptr, "application/octet-stream"));
}

}  // namespace
