/*
 * Checks how an account's site page becomes a URL and how that URL reaches the system opener.
 * site_page_url sends the user through the site's auth bridge only when a token, user id and
 * username are all present, form-encoding them with the return path in the fragment. Otherwise it
 * yields the plain page. The open_site_page tests set PATH to a directory that holds only
 * FakeOpener's script, so each URL handed over is logged and compared as exact text. failing_pages
 * supplies the failure cases that both the URL tests and the open tests share.
 */
#include "account/site_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/test_util.h"
#include "support/platform.h"

namespace account {
namespace {

namespace fs = std::filesystem;
using test_util::eventually;
using test_util::read_file;
using test_util::ScopedEnv;
using test_util::TempDir;
using ::testing::StartsWith;

// A URL opener on PATH that appends each argument list it gets to a log, one line per start.
class FakeOpener {
 public:
  // The script appends the argument count and the first argument, joined by a bar. A logged line
  // such as "1|url" therefore shows that exactly one argument arrived, with the URL unsplit. The
  // script's file name comes from support::url_opener_program, so it matches the program the code
  // under test looks up.
  FakeOpener() {
    test_util::write_script(dir_.path() / support::url_opener_program(),
                            "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + log().string() + "'\n");
  }
  // Tests set PATH to this directory alone, so no other opener on the machine can be found
  // instead.
  std::string path() const { return dir_.path().string(); }
  fs::path log() const { return dir_.path() / "opened.log"; }
  // The log once `count` starts have written to it.
  std::string wait_for(std::size_t count) const {
    // Each start writes one newline-terminated line, so counting newlines counts starts. The log
    // is read again afterwards, so the returned text holds every line written by then, which may
    // be more than count.
    eventually([&] {
      const std::string text = read_file(log());
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
    });
    return read_file(log());
  }

 private:
  // Holds the script and its log, so both go away with the object.
  TempDir dir_;
};

// Fields follow the options' order: site, path, then token, user id and username, each absent
// unless given.
account::OpenSitePageOptions page(std::string site, std::string path, std::optional<std::string> token = std::nullopt,
                                  std::optional<std::string> user_id = std::nullopt,
                                  std::optional<std::string> username = std::nullopt) {
  return {std::move(site), std::move(path), std::move(token), std::move(user_id), std::move(username)};
}

// In the first case the token " tok " is trimmed to tok, the space in the username becomes '+',
// and return_to percent-encodes '/', '?' and '='. A token of only spaces counts as absent, so that
// case gets the plain page. A site with a path (/app/) keeps it, and the bridge sits below it.
TEST(SitePageUrl, TheBridgeOnlyWithTheWholeAccount) {
  const std::string site = "https://kavuro.com";
  const std::vector<std::pair<account::OpenSitePageOptions, std::string>> cases = {
      {page(site, "/dashboard?buy=1", " tok ", "u-1", "Ann Lee"),
       "https://kavuro.com/auth/bridge#token=tok&user_id=u-1&username=Ann+Lee&return_to=%2Fdashboard%3Fbuy%3D1"},
      {page(site, "/#live-discounts", "t&=", "u/2", "李"),
       "https://kavuro.com/auth/bridge#token=t%26%3D&user_id=u%2F2&username=%E6%9D%8E&return_to=%2F%23live-discounts"},
      // Two of the three are not enough, and the plain page carries none of them.
      {page(site, "/dashboard?buy=1", "   ", "u-1", "ann"), "https://kavuro.com/dashboard?buy=1"},
      {page(site, "/dashboard", "tok", std::nullopt, "ann"), "https://kavuro.com/dashboard"},
      {page(site, "/share", "tok", "u-1", std::nullopt), "https://kavuro.com/share"},
      {page(site, "/#live-discounts"), "https://kavuro.com/#live-discounts"},
      // The path is trimmed; the site URL is made canonical first.
      {page(" https://kavuro.com/v1/?ref=x#y ", "  /share \n"), "https://kavuro.com/share"},
      {page("http://127.0.0.1:8080/app/", "/dashboard", "t", "u", "n"),
       "http://127.0.0.1:8080/app/auth/bridge#token=t&user_id=u&username=n&return_to=%2Fdashboard"},
  };
  for (const auto& [options, expected] : cases) {
    const auto url = site_page_url(options);
    // Streaming the expected URL names the failing case in the report.
    ASSERT_TRUE(url.ok()) << expected << ": " << url.error();
    EXPECT_EQ(*url, expected);
  }
}

// Each failure, with the whole account given, so that none of them falls back to another form.
std::vector<std::pair<account::OpenSitePageOptions, std::string>> failing_pages() {
  // All three account values are set, so each error here comes from checking the site or the path.
  return {
      {page("kavuro.com", "/dashboard", "t", "u", "n"), "Invalid site URL: "},
      {page("https://kavuro.com", " \t", "t", "u", "n"), "页面路径不能为空。"},
      {page("https://kavuro.com", "//other-site/x", "t", "u", "n"), "页面路径必须是站内相对路径。"},
      {page("https://kavuro.com", "https://other-site/x", "t", "u", "n"), "页面路径必须是站内相对路径。"},
      {page("https://kavuro.com", "dashboard", "t", "u", "n"), "页面路径必须是站内相对路径。"},
      {page("https://kavuro.com", "/dash\nboard", "t", "u", "n"), "页面路径包含非法字符。"},
  };
}

TEST(SitePageUrl, RefusesPagesOutsideTheSite) {
  for (const auto& [options, message] : failing_pages()) {
    const auto url = site_page_url(options);
    ASSERT_FALSE(url.ok()) << options.path << " gave " << *url;
    EXPECT_THAT(url.error(), StartsWith(message));
    // Messages that end in ": " are prefixes followed by the parser's own text. The others must
    // match in full.
    if (!message.ends_with(": ")) {
      EXPECT_EQ(url.error(), message);
    }
  }
}

// The first call uses a site with a trailing slash and a padded path. The expected URL shows the
// path trimmed and the slash dropped. The second call has no token, so the plain page is opened
// and must be the last logged line.
TEST(OpenSitePage, HandsTheExactUrlToTheOpener) {
  FakeOpener opener;
  ScopedEnv path("PATH", opener.path());
  const auto bridge = open_site_page(page("https://kavuro.com/", " /dashboard?buy=1 ", "tok", "u-1", "ann"));
  ASSERT_TRUE(bridge.ok()) << bridge.error();
  EXPECT_EQ(opener.wait_for(1),
            "1|https://kavuro.com/auth/bridge#token=tok&user_id=u-1&username=ann&return_to=%2Fdashboard%3Fbuy%3D1\n");

  const auto plain = open_site_page(page("https://kavuro.com", "/#live-discounts", std::nullopt, "u-1", "ann"));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_THAT(opener.wait_for(2), ::testing::EndsWith("\n1|https://kavuro.com/#live-discounts\n"));
}

// The opener's log must end up holding only the one successful start. Any line from a failing case
// would make the exact comparison at the end fail.
TEST(OpenSitePage, OpensNothingOnAnyFailure) {
  FakeOpener opener;
  ScopedEnv path("PATH", opener.path());
  for (const auto& [options, message] : failing_pages()) {
    const auto opened = open_site_page(options);
    ASSERT_FALSE(opened.ok()) << options.path;
    EXPECT_THAT(opened.error(), StartsWith(message));
  }
  // One page that does open: it must be the only start the opener saw.
  ASSERT_TRUE(open_site_page(page("https://kavuro.com", "/share")).ok());
  EXPECT_EQ(opener.wait_for(1), "1|https://kavuro.com/share\n");
}

// PATH names an empty directory, so the opener cannot be found, and the system's error text is
// wrapped in the message.
TEST(OpenSitePage, AMissingOpenerIsReported) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  const auto opened = open_site_page(page("https://kavuro.com", "/share"));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Could not open external URL: No such file or directory");
}

}  // namespace
}  // namespace account
