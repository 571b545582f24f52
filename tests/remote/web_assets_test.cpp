// The web panel's files as the program serves them: each present under its path with
// its media type, byte for byte the file in src/remote/web, and nothing a strict
// Content-Security-Policy would block or that would need the internet.
#include "remote/web_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(PAXION_WEB_SRC) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Text(const remote::WebAsset& a) { return std::string(reinterpret_cast<const char*>(a.data), a.size); }

TEST(WebAssets, EachFileUnderItsPathWithItsTypeAndExactBytes) {
  const struct {
    const char* path;
    const char* mime;
  } kExpected[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/login.html", "text/html; charset=utf-8"},
      {"/panel.js", "text/javascript; charset=utf-8"},
      {"/panel.css", "text/css; charset=utf-8"},
  };
  for (const auto& e : kExpected) {
    SCOPED_TRACE(e.path);
    const remote::WebAsset* a = remote::FindWebAsset(e.path);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->path, e.path);
    EXPECT_STREQ(a->mime, e.mime);
    const std::string src = SourceFile(std::string(e.path).substr(1));
    ASSERT_FALSE(src.empty());
    EXPECT_EQ(Text(*a), src);
    EXPECT_EQ(a->data[a->size], 0);  // the NUL after the bytes
  }
  EXPECT_EQ(remote::WebAssets().size(), std::size(kExpected));
}

TEST(WebAssets, OnlyExactPathsAreFound) {
  for (const char* p : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.html?x=1", "/../panel.js",
                        "//panel.js", "/web/panel.js"}) {
    EXPECT_EQ(remote::FindWebAsset(p), nullptr) << p;
  }
  EXPECT_EQ(remote::FindWebAsset(std::string_view("/panel.js\0", 10)), nullptr);
}

// What the server's policy (default-src 'self'; script-src 'self'; style-src 'self')
// would refuse, and any address off the board.
TEST(WebAssets, PagesNeedNothingInlineAndNothingFromOutside) {
  const std::regex inlineScript(R"re(<script(?![^>]*\bsrc=)[^>]*>)re", std::regex::icase);
  const std::regex styleElement(R"re(<style[\s>])re", std::regex::icase);
  const std::regex styleAttribute(R"re(\sstyle\s*=)re", std::regex::icase);
  const std::regex handler(R"re(\son[a-z]+\s*=)re", std::regex::icase);
  const std::regex scriptUrl(R"re(javascript:)re", std::regex::icase);
  const std::regex outside(R"re((https?:)?//[a-z0-9])re", std::regex::icase);
  const std::regex localRef(R"re((src|href)="(/[a-z]+\.(js|css))")re", std::regex::icase);
  for (const char* page : {"/index.html", "/login.html"}) {
    SCOPED_TRACE(page);
    const remote::WebAsset* a = remote::FindWebAsset(page);
    ASSERT_NE(a, nullptr);
    const std::string html = Text(*a);
    EXPECT_FALSE(std::regex_search(html, inlineScript));
    EXPECT_FALSE(std::regex_search(html, styleElement));
    EXPECT_FALSE(std::regex_search(html, styleAttribute));
    EXPECT_FALSE(std::regex_search(html, handler));
    EXPECT_FALSE(std::regex_search(html, scriptUrl));
    EXPECT_FALSE(std::regex_search(html, outside));
    // Every script and style sheet it names is one the program serves.
    int refs = 0;
    for (std::sregex_iterator m(html.begin(), html.end(), localRef), end; m != end; ++m, ++refs) {
      EXPECT_NE(remote::FindWebAsset((*m)[2].str()), nullptr) << (*m)[2];
    }
    EXPECT_EQ(refs, 2);
  }
  for (const char* res : {"/panel.js", "/panel.css"}) {
    SCOPED_TRACE(res);
    const std::string text = Text(*remote::FindWebAsset(res));
    EXPECT_FALSE(std::regex_search(text, std::regex(R"re(https?://)re", std::regex::icase)));
    EXPECT_EQ(text.find("@import"), std::string::npos);
    EXPECT_EQ(text.find("eval("), std::string::npos);
  }
}

}  // namespace
