/*
 * Tests the saved login session: save, load and clear, plus the text writer and reader, all
 * pointed at a temporary home through HOME and XDG_DATA_HOME so the file lands under home/data.
 * One session is kept at a time, tagged with the canonical site URL. Loading for another site or
 * for an unknown version gives no session rather than an error, while malformed files fail with
 * the reader's own description. The tests also fix the on-disk form byte for byte, its owner-only
 * mode, a size bound, and the handling of links, pipes and directories in the file's place.
 */
#include "account/session_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "account/http.h"
#include "fake_service/test_util.h"

namespace account {
namespace {

using test_util::read_file;
using test_util::ScopedEnv;
using test_util::TempDir;
using test_util::write_file;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Prefix of every parse failure; the reader's description follows it.
constexpr std::string_view kNotValid = "Saved login session was not valid JSON: ";
// Failure when the API key lacks the required prefix, on save and on load alike.
constexpr std::string_view kNoKey = "Saved login session did not contain a Kavuro API key.";

// A temporary home with its own data directory.
class SessionStore : public ::testing::Test {
 protected:
  // Declared before the overrides, because members initialize in declaration order and both
  // overrides read home's path.
  TempDir home;
  ScopedEnv home_override{"HOME", home.path().string()};
  ScopedEnv data_override{"XDG_DATA_HOME", (home / "data").string()};

  // Where the store is expected to write: the data directory, an application folder, then the file
  // name.
  fs::path file() const { return home / "data" / "com.kavuro.kavuro" / "login-session.json"; }
};

// An account whose fields are all checked in the saved form; the key alone decides whether saving
// is allowed.
account::LoginResult account_with(std::string key) {
  account::LoginResult account;
  account.apiKey = std::move(key);
  account.authToken = "session-token";
  account.userId = "u-1";
  account.billingMode = "wallet_payg";
  return account;
}

TEST_F(SessionStore, SavesTheExactTextOwnerOnly) {
  // The clock may tick during the save, so the file must match the form built from one of the two
  // readings.
  const std::string before = timestamp();
  // The padded URL ending in /v1/ is saved as the bare origin shown in expected.
  ASSERT_TRUE(save_login_session(" https://kavuro.com/v1/ ", account_with("sk-belvo-1")).ok());
  const std::string after = timestamp();

  auto path = login_session_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, file());
  const std::string text = read_file(file());
  const auto expected = [](const std::string& saved_at) {
    // Two-space indentation, member order and a final newline are all part of the required form.
    return "{\n"
           "  \"version\": 1,\n"
           "  \"siteUrl\": \"https://kavuro.com\",\n"
           "  \"account\": {\n"
           "    \"apiKey\": \"sk-belvo-1\",\n"
           "    \"authToken\": \"session-token\",\n"
           "    \"userId\": \"u-1\",\n"
           "    \"billingMode\": \"wallet_payg\"\n"
           "  },\n"
           "  \"savedAt\": \"" +
           saved_at +
           "\"\n"
           "}\n";
  };
  EXPECT_TRUE(text == expected(before) || text == expected(after)) << text;
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Mode 0600: only the owner may read or write the file that holds the key.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SessionStore, LoadsTheAccountBackForTheSameCanonicalSite) {
  account::LoginResult account;
  account.apiKey = "sk-belvo-2";
  // Non-ASCII text and quotes must survive the round trip unchanged.
  account.username = "名字 \"quoted\"";
  ASSERT_TRUE(save_login_session("https://kavuro.com/v1/", account).ok());
  // The padding is dropped here, as /v1/ was at save, so both calls name the same canonical site.
  auto loaded = load_login_session("  https://kavuro.com  ");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, account);
  // Written back out, only the two fields that were set appear.
  EXPECT_EQ(support::to_json(*loaded), R"({"apiKey":"sk-belvo-2","username":"名字 \"quoted\""})");
}

TEST_F(SessionStore, AnotherSiteGetsNothingAndTheFileStays) {
  ASSERT_TRUE(save_login_session("https://kavuro.com", account_with("sk-belvo-1")).ok());
  const std::string text = read_file(file());
  // A different site reads as no session and leaves the file untouched.
  auto loaded = load_login_session("https://dev.kavuro.com");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(read_file(file()), text);
  // Saving for another site replaces the one session.
  ASSERT_TRUE(save_login_session("https://dev.kavuro.com", account_with("sk-belvo-dev")).ok());
  EXPECT_FALSE(load_login_session("https://kavuro.com")->has_value());
  EXPECT_EQ(load_login_session("https://dev.kavuro.com")->value().apiKey, "sk-belvo-dev");
}

TEST_F(SessionStore, RefusesToSaveAKeyWithoutThePrefixAndKeepsTheOldFile) {
  ASSERT_TRUE(save_login_session("https://kavuro.com", account_with("sk-belvo-1")).ok());
  const std::string text = read_file(file());
  // A foreign prefix, an incomplete prefix and an empty key are all refused with the same message.
  for (const std::string key : {"sk-other-1", "sk-belvo", ""}) {
    auto saved = save_login_session("https://kavuro.com", account_with(key));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kNoKey);
  }
  // Refused saves leave the earlier file exactly as it was.
  EXPECT_EQ(read_file(file()), text);
  auto bad_site = save_login_session("not a url", account_with("sk-belvo-1"));
  ASSERT_FALSE(bad_site.ok());
  EXPECT_THAT(bad_site.error(), StartsWith("Invalid site URL: "));
}

struct FileCase {
  const char* name;
  std::string text;
  // "account": loads the account below; "null": answers null; else the failure message.
  std::string outcome;
};

TEST_F(SessionStore, ReadsSavedFilesStrictly) {
  const std::string account = R"({"apiKey":"sk-belvo-1","authToken":"t"})";
  // Builds the object form with the given version; rest supplies savedAt, so passing "" drops it.
  const auto session = [&](const std::string& version, const std::string& rest = R"(,"savedAt":"1")") {
    return R"({"version":)" + version + R"(,"siteUrl":"https://kavuro.com","account":)" + account + rest + "}";
  };
  const std::string ok = "account", none = "null", not_valid(kNotValid);
  // Accepted: surrounding space, unknown or repeated unknown members, and positional arrays for
  // the session or the account. Versions 0 and 2 to 255 read as no session even when the other
  // fields are wrong; values outside u8 or of the wrong type fail. Duplicate known members, wrong
  // letter case and wrong array lengths fail, and the first failure in text order is the one
  // reported.
  const std::vector<FileCase> cases = {
      {"written form", session("1"), ok},
      {"white space around", "\n\t " + session("1") + " \n\n", ok},
      {"extra members", session("1", R"(,"savedAt":"1","extra":{"a":[1,2]},"more":null,"more":1)"), ok},
      {"array form", R"([1,"https://kavuro.com",)" + account + R"(,"1"])", ok},
      {"account as array",
       R"({"version":1,"siteUrl":"https://kavuro.com/","savedAt":"1","account":["sk-belvo-1","t",null,null,null,null]})",
       ok},
      {"version 2", session("2"), none},
      {"version 0", session("0"), none},
      {"version 255 with anything else", R"({"version":255,"siteUrl":"x","account":{"apiKey":"k"},"savedAt":"1"})",
       none},
      {"version 256", session("256"), not_valid + "invalid value: integer `256`, expected u8"},
      {"version -1", session("-1"), not_valid + "invalid value: integer `-1`, expected u8"},
      {"version as text", session("\"1\""), not_valid + "invalid type: string \"1\", expected u8"},
      {"version as float", session("1.0"), not_valid + "invalid type: floating point `1.0`, expected u8"},
      {"version null", session("null"), not_valid + "invalid type: null, expected u8"},
      {"no savedAt", session("1", ""), not_valid + "missing field `savedAt`"},
      {"savedAt a number", session("1", R"(,"savedAt":5)"), not_valid + "invalid type: integer `5`, expected a string"},
      {"no account", R"({"version":1,"siteUrl":"https://kavuro.com","savedAt":"1"})",
       not_valid + "missing field `account`"},
      {"account null", R"({"version":1,"siteUrl":"https://kavuro.com","account":null,"savedAt":"1"})",
       not_valid + "invalid type: null, expected struct LoginResult"},
      {"account without key",
       R"({"version":1,"siteUrl":"https://kavuro.com","account":{"authToken":"t"},"savedAt":"1"})",
       not_valid + "missing field `apiKey`"},
      {"duplicate version", session("1", R"(,"savedAt":"1","version":1)"), not_valid + "duplicate field `version`"},
      {"duplicate in account",
       R"({"version":1,"siteUrl":"https://kavuro.com","account":{"apiKey":"sk-belvo-1","apiKey":"sk-belvo-2"},"savedAt":"1"})",
       not_valid + "duplicate field `apiKey`"},
      {"first failure in text order", R"({"siteUrl":5,"version":"x","account":{"apiKey":"sk-belvo-1"},"savedAt":"1"})",
       not_valid + "invalid type: integer `5`, expected a string"},
      {"member names are case-sensitive",
       R"({"Version":1,"siteUrl":"https://kavuro.com","account":{"apiKey":"sk-belvo-1"},"savedAt":"1"})",
       not_valid + "missing field `version`"},
      {"short array", R"([1,"https://kavuro.com"])",
       not_valid + "invalid length 2, expected struct PersistedLoginSession with 4 elements"},
      {"long array", R"([1,"https://kavuro.com",{"apiKey":"sk-belvo-1"},"1",5])",
       not_valid + "invalid length 5, expected fewer elements in array"},
      {"a string", R"("session")",
       not_valid + "invalid type: string \"session\", expected struct PersistedLoginSession"},
      {"a number", "7", not_valid + "invalid type: integer `7`, expected struct PersistedLoginSession"},
      {"key without prefix",
       R"({"version":1,"siteUrl":"https://kavuro.com","account":{"apiKey":"sk-other"},"savedAt":"1"})",
       std::string(kNoKey)},
      {"saved site not a URL", R"({"version":1,"siteUrl":"kavuro","account":{"apiKey":"sk-belvo-1"},"savedAt":"1"})",
       "Invalid site URL: "},
  };
  for (const FileCase& c : cases) {
    write_file(file(), c.text);
    auto loaded = load_login_session("https://kavuro.com");
    if (c.outcome == ok) {
      ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
      ASSERT_TRUE(loaded->has_value()) << c.name;
      EXPECT_EQ((*loaded)->apiKey, "sk-belvo-1") << c.name;
      EXPECT_EQ((*loaded)->authToken, "t") << c.name;
    } else if (c.outcome == none) {
      ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
      EXPECT_FALSE(loaded->has_value()) << c.name;
    } else {
      ASSERT_FALSE(loaded.ok()) << c.name;
      EXPECT_THAT(loaded.error(), StartsWith(c.outcome)) << c.name;
      // Reader messages are compared whole; the URL message only by its prefix.
      if (c.outcome.starts_with(not_valid)) {
        EXPECT_EQ(loaded.error(), c.outcome) << c.name;
      }
    }
    // A load never writes.
    EXPECT_EQ(read_file(file()), c.text) << c.name;
  }
}

TEST_F(SessionStore, BrokenTextIsReportedWithTheReadersDescription) {
  // Ten thousand brackets nest 5000 arrays deep inside an otherwise valid session; the load must
  // fail with the parse prefix.
  const std::string deep = R"({"version":1,"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  // Empty, blank, truncated, trailing garbage, single quotes and deep nesting must all fail with
  // some description after the prefix.
  for (const std::string& text : {std::string(), std::string("   "), std::string("{\"version\":1,"),
                                  std::string("{\"version\":1} x"), std::string("{'version':1}"), deep}) {
    write_file(file(), text);
    auto loaded = load_login_session("https://kavuro.com");
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_THAT(loaded.error(), StartsWith(kNotValid)) << text;
    EXPECT_GT(loaded.error().size(), kNotValid.size()) << text;
  }
}

TEST_F(SessionStore, NoFileIsNoSessionAndUnreadableFilesFail) {
  // A missing file is no session, and loading does not create it.
  auto loaded = load_login_session("https://kavuro.com");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(fs::exists(file()));

  // A directory at the file's path cannot be read, so the load fails instead of reporting no
  // session.
  fs::create_directories(file());
  loaded = load_login_session("https://kavuro.com");
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error(), StartsWith("Could not read "));

  auto bad_site = load_login_session("::");
  ASSERT_FALSE(bad_site.ok());
  EXPECT_THAT(bad_site.error(), StartsWith("Invalid site URL: "));
}

TEST_F(SessionStore, ClearRemovesTheFileAndToleratesItsAbsence) {
  // Clearing succeeds when there is no file, and again after the file is gone.
  EXPECT_TRUE(clear_login_session().ok());
  ASSERT_TRUE(save_login_session("https://kavuro.com", account_with("sk-belvo-1")).ok());
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_TRUE(clear_login_session().ok());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(clear_login_session().ok());

  // A non-empty directory in the file's place cannot be removed, and the error names the path.
  fs::create_directories(file() / "inside");
  auto cleared = clear_login_session();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), "Could not remove login session " + file().string() + ": Is a directory");
}

TEST_F(SessionStore, ALinkedFileKeepsNoKeyAfterClearAndAPipeIsNeverReplaced) {
  fs::create_directories(file().parent_path());
  fs::create_directories(home / "elsewhere");
  // The session path is a link to a file that does not exist yet; saving writes through it and
  // keeps the link.
  fs::create_symlink(home / "elsewhere" / "session.json", file());
  ASSERT_TRUE(save_login_session("https://kavuro.com", account_with("sk-belvo-1")).ok());
  ASSERT_TRUE(fs::is_symlink(file()));
  ASSERT_TRUE(load_login_session("https://kavuro.com")->has_value());

  // Clearing removes both the link and the file it led to, so no copy of the key is left behind.
  EXPECT_TRUE(clear_login_session().ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
  EXPECT_TRUE(fs::is_empty(home / "elsewhere")) << "the file the link led to holds the key";

  // A pipe behind the link is refused rather than opened or replaced; lstat afterwards shows it is
  // still a FIFO.
  ASSERT_EQ(::mkfifo((home / "elsewhere" / "pipe").c_str(), 0600), 0);
  fs::create_symlink(home / "elsewhere" / "pipe", file());
  auto saved = save_login_session("https://kavuro.com", account_with("sk-belvo-1"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Could not write " + file().string() + ": not a regular file");
  struct stat st {};
  ASSERT_EQ(::lstat((home / "elsewhere" / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Blank padding keeps the session valid, so only the size decides.
TEST_F(SessionStore, AFileBeyondAnyRealSessionIsRefusedUnread) {
  // login_session_text gives the exact saved form. Padded to 1 MiB (1048576 bytes) it still loads,
  // and one more byte is refused with the size message.
  const std::string session = login_session_text({1, "https://kavuro.com", account_with("sk-belvo-1"), "1"});
  const std::size_t bound = std::size_t{1} << 20;
  write_file(file(), session + std::string(bound - session.size(), ' '));
  auto loaded = load_login_session("https://kavuro.com");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->has_value());

  write_file(file(), session + std::string(bound - session.size() + 1, ' '));
  loaded = load_login_session("https://kavuro.com");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Could not read " + file().string() + ": file is larger than 1048576 bytes");
}

TEST_F(SessionStore, ADataDirectoryThatCannotBeMadeFailsTheSave) {
  // A plain file at home/data stops the data directory from being created.
  write_file(home / "data", "a file where the data directory should be");
  auto saved = save_login_session("https://kavuro.com", account_with("sk-belvo-1"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Could not create session dir: Not a directory");
}

TEST(LoginSessionText, RoundTripsThroughTheReader) {
  // Writing and then parsing gives back an equal session, the version and savedAt included.
  PersistedLoginSession session{1, "https://kavuro.com", account_with("sk-belvo-1"), "1700000000"};
  auto read = parse_login_session(login_session_text(session));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, session);
}

}  // namespace
}  // namespace account
