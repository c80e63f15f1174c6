/*
 * Serves a small table of embedded files through the static file handler and checks how it picks a
 * compressed copy, sets cache headers and answers conditional requests. The table holds plain
 * files with optional .br and .gz neighbours, and a helper turns a path and headers into a request
 * on one shared handler. The last test repeats the revalidation over a running server, where the
 * tag is taken from the first reply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/static_files.hpp"
#include "test_support.hpp"

using bv::http::EmbeddedFile;
using bv::http::Request;
using bv::http::Response;

namespace {

const unsigned char kHtml[] = "<!doctype html>plain";
const unsigned char kHtmlBr[] = "html-br";
const unsigned char kHtmlGz[] = "html-gz";
const unsigned char kJs[] = "js-plain";
const unsigned char kJsGz[] = "js-gz";
const unsigned char kJson[] = "{}";
const unsigned char kTxt[] = "notes";
constexpr long long kBuilt = 1767225600;  // Thu, 01 Jan 2026 00:00:00 GMT

// The literals end in a NUL byte that is not part of the file, hence the minus one. The data
// argument must be an array, because sizeof on a pointer would give the pointer's size.
#define FILE_ENTRY(path, data, tag) {path, data, sizeof(data) - 1, tag, kBuilt}
// The table carries no length, so the row of nulls marks its end. The compressed copies have tags
// of their own, but the served ETag is built from the plain file's tag.
const EmbeddedFile kTree[] = {
    FILE_ENTRY("/index.html", kHtml, "aaa111"),
    FILE_ENTRY("/index.html.br", kHtmlBr, "bbb222"),
    FILE_ENTRY("/index.html.gz", kHtmlGz, "ccc333"),
    FILE_ENTRY("/assets/index-DG2Vc9HO.js", kJs, "ddd444"),
    FILE_ENTRY("/assets/IniEditor-rfmS-vZ5.js", kJs, "ddd555"),
    FILE_ENTRY("/assets/index-DG2Vc9HO.js.gz", kJsGz, "eee555"),
    FILE_ENTRY("/assets/notes.txt", kTxt, "fff666"),
    FILE_ENTRY("/manifest.json", kJson, "ggg777"),
    {nullptr, nullptr, 0, nullptr, 0},
};
#undef FILE_ENTRY

Response get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  // The handler is made once, on the first call, and then shared. The table it is built from has
  // static storage and so outlives it.
  static auto serve = bv::http::staticFileServer(kTree);
  Request req;
  req.method = "GET";
  req.path = path;
  for (auto& [k, v] : headers) req.headers.emplace(k, v);
  return serve(req);
}

}  // namespace

TEST(StaticFiles, SendsTheCodingTheClientAccepts) {
  struct Case {
    std::string path, accept, body, coding;
  };
  // Coding names match in any case, and q=0 rules a coding out. Brotli goes before gzip when both
  // are accepted, even if gzip is listed first, and * accepts brotli as well.
  for (auto& c : std::vector<Case>{
           {"/", "gzip, deflate, br, zstd", "html-br", "br"},
           {"/", "BR", "html-br", "br"},
           {"/", "br;q=0, gzip", "html-gz", "gzip"},
           {"/", "gzip;q=0.5, br;q=0", "html-gz", "gzip"},
           {"/", "*", "html-br", "br"},
           {"/", "gzip;q=0", "<!doctype html>plain", ""},
           {"/", "identity", "<!doctype html>plain", ""},
           {"/", "", "<!doctype html>plain", ""},
           // No brotli copy of this file: gzip when accepted, else the file.
           {"/assets/index-DG2Vc9HO.js", "br, gzip", "js-gz", "gzip"},
           {"/assets/index-DG2Vc9HO.js", "br", "js-plain", ""},
           {"/manifest.json", "br, gzip", "{}", ""},
       }) {
    auto r = get(c.path, {{"Accept-Encoding", c.accept}});
    SCOPED_TRACE(c.path + " / " + c.accept);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.get("Content-Encoding"), c.coding);
    // The type is the file's, whichever coding carries it.
    EXPECT_EQ(r.get("Content-Type"), bv::http::contentTypeFor(c.path == "/" ? "/index.html" : c.path));
  }
  // Vary depends on whether the file has compressed copies, not on what was sent: this request
  // accepts no coding and still gets the header, so a cache won't mix the forms.
  EXPECT_EQ(get("/").get("Vary"), "Accept-Encoding");
  EXPECT_EQ(get("/manifest.json").get("Vary"), "");
}

TEST(StaticFiles, CachePolicyByKindOfFile) {
  struct Case {
    std::string path, cacheControl;
  };
  // A name with a hash may be cached for 31536000 seconds, which is 365 days, because new content
  // gets a new name. The hash can contain a dash itself, as in rfmS-vZ5, so the last dash doesn't
  // mark its start. The assets folder alone isn't enough: notes.txt has no hash and gets 86400
  // seconds, one day.
  for (auto& c : std::vector<Case>{
           {"/", "no-cache"},
           {"/assets/index-DG2Vc9HO.js", "public, max-age=31536000, immutable"},
           {"/assets/IniEditor-rfmS-vZ5.js", "public, max-age=31536000, immutable"},
           {"/assets/notes.txt", "public, max-age=86400"},
           {"/manifest.json", "public, max-age=86400"},
       }) {
    auto r = get(c.path);
    EXPECT_EQ(r.get("Cache-Control"), c.cacheControl) << c.path;
    EXPECT_EQ(r.get("Last-Modified"), "Thu, 01 Jan 2026 00:00:00 GMT") << c.path;
  }
  EXPECT_EQ(get("/").get("ETag"), "\"aaa111\"");
  // The suffix gives each coding its own tag, since their bytes differ.
  EXPECT_EQ(get("/", {{"Accept-Encoding", "br"}}).get("ETag"), "\"aaa111-br\"");
  EXPECT_EQ(get("/", {{"Accept-Encoding", "gzip"}}).get("ETag"), "\"aaa111-gz\"");
}

TEST(StaticFiles, ConditionalRequests) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // A tag must match in full, so aaa1 and aaa111x fail, but W/ is ignored and the tag of any
  // coding counts, even -gz without Accept-Encoding. A date equal to the build time or later gives
  // 304, one second earlier gives 200, and an unreadable date is ignored.
  for (auto& c : std::vector<Case>{
           {{{"If-None-Match", "\"aaa111\""}}, 304},
           {{{"If-None-Match", "\"aaa111-br\""}, {"Accept-Encoding", "br"}}, 304},
           {{{"If-None-Match", "W/\"aaa111-gz\""}}, 304},
           {{{"If-None-Match", "\"zzz\", \"aaa111\""}}, 304},
           {{{"If-None-Match", "*"}}, 304},
           {{{"If-None-Match", "\"aaa1\""}}, 200},
           {{{"If-None-Match", "\"aaa111x\""}}, 200},
           {{{"If-Modified-Since", "Thu, 01 Jan 2026 00:00:00 GMT"}}, 304},
           {{{"If-Modified-Since", "Fri, 02 Jan 2026 00:00:00 GMT"}}, 304},
           {{{"If-Modified-Since", "Wed, 31 Dec 2025 23:59:59 GMT"}}, 200},
           {{{"If-Modified-Since", "yesterday"}}, 200},
           // A tag that no longer matches wins over a date that would.
           {{{"If-None-Match", "\"old\""}, {"If-Modified-Since", "Fri, 02 Jan 2026 00:00:00 GMT"}}, 200},
       }) {
    auto r = get("/", c.headers);
    std::string trace;
    for (auto& [k, v] : c.headers) trace += k + ": " + v + "; ";
    EXPECT_EQ(r.status, c.status) << trace;
    // A 304 has no body but still carries the cache headers, so that the client can renew the copy
    // it holds.
    if (r.status == 304) {
      EXPECT_EQ(r.body, "") << trace;
      EXPECT_EQ(r.get("Cache-Control"), "no-cache") << trace;
      EXPECT_FALSE(r.get("ETag").empty()) << trace;
    }
  }
}

TEST(StaticFiles, EntryPageRevalidatesThroughTheServer) {
  bvtest::TestServer s;
  auto first = s.get("/", false);
  ASSERT_EQ(first.status, 200);
  // The tag of the real page changes with its content, so it is taken from the reply and sent
  // back, not compared with a fixed value.
  std::string tag = first.header("ETag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(first.header("Cache-Control"), "no-cache");
  auto again = s.call("GET", "/", "", false, {"If-None-Match: " + tag});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
}
