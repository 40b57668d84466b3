/*
 * Drives Updater end to end against a FakeService that serves a JSON manifest at /latest.json and
 * a package at /pkg. Fixture ties together the service, a MinisignKey that signs the package and
 * an Install folder holding an old program, and settings() points an Updater at all three. check()
 * fetches the manifest and, when it offers a newer version, answers JSON carrying a "rid" handle.
 * download, install, download_and_install and close take that handle, and the tests require that
 * only a whole package with a valid signature ever replaces the target and that the folder ends
 * holding just the program. The last test sends the same commands through Router and commands(),
 * collecting each answer with RecordingReply.
 */
#include "shell/updater.h"

#include "shell/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_config/config.h"
#include "fake_service/fake_service.h"
#include "fake_service/signing.h"
#include "fake_service/test_util.h"
#include "support/platform.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using fake_service::FakeService;
using fake_service::Response;
using nlohmann::ordered_json;
using test_util::MinisignKey;
using test_util::read_file;
using test_util::TempDir;
using test_util::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Used both as the platform member written into each manifest and as settings().platform_key, so
// the updater's lookup finds the entry the test wrote.
const std::string kPlatform(support::updater_platform_key());
const std::string kOldProgram = "#!/bin/sh\necho old\n";

// A program-sized package with every byte value in it.
std::string package_bytes() {
  std::string bytes;
  // Byte i is i * 7919 mod 256, so i = 1 gives 7919 - 30 * 256 = 239. Because the multiplier is
  // odd, every run of 256 consecutive indices yields each byte value exactly once, so zero bytes
  // and high bytes are all present.
  for (std::size_t i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7919 % 256));
  return bytes;
}

// ordered_json keeps members in insertion order, so dump() always produces the same text.
// kPlatform is the only entry under "platforms".
std::string manifest(std::string_view version, const std::string& url, const std::string& signature) {
  ordered_json m;
  m["version"] = version;
  m["notes"] = "Fixes";
  m["pub_date"] = "2026-12-01T00:00:00Z";
  m["platforms"][kPlatform] = {{"url", url}, {"signature", signature}};
  // An extra member the updater does not read; AnswersTheUpdateWithTheManifestUnchanged looks for
  // it again inside rawJson.
  m["desktop_update"] = {{"mode", "force"}, {"title", "T"}};
  return m.dump();
}

// The updater's files: the program it replaces, alone in its folder.
struct Install {
  TempDir dir;
  fs::path target = dir / "belvo";
  // The old program is written with mode 0700 so that a successful install can be told apart by
  // its 0755 mode.
  Install() { write_file(target, kOldProgram, 0700); }
  // Tests expect exactly {"belvo"} here, which shows that no staged, temporary or backup entry was
  // left beside the program.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    return names;
  }
};

struct Fixture {
  FakeService service;
  MinisignKey key;
  Install install;
  std::string package = package_bytes();

  // Serves `manifest_text` as the manifest and the package at /pkg.
  void serve(std::string manifest_text, int status = 200) {
    // The handler captures the manifest text and status by value, so it keeps serving them after
    // serve() returns. The tests call serve() again on the same fixture to swap in a new manifest.
    service.on("GET", "/latest.json", [=](const auto&) { return Response{status, manifest_text}; });
    // Captures `this`, so `package` is read at request time.
    service.on("GET", "/pkg", [this](const auto&) { return Response{200, package, "application/octet-stream"}; });
  }
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {service.url("/latest.json")};
    s.pubkey = key.public_key();
    // Every version case in these tests is compared against 0.1.4.
    s.current_version = "0.1.4";
    s.platform_key = kPlatform;
    s.target = install.target;
    return s;
  }
  // An updater that has found version 0.2.0 with `signature` for the package at `path`.
  std::pair<Updater, std::uint64_t> found(const std::string& signature, const std::string& path = "/pkg") {
    serve(manifest("0.2.0", service.url(path), signature));
    Updater updater(settings());
    const Answer checked = updater.check();
    EXPECT_TRUE(checked.ok()) << checked.error();
    return {updater, checked.ok() ? nlohmann::json::parse(*checked)["rid"].get<std::uint64_t>() : 0};
  }
};

// Folds both outcomes into one comparable string: the answer text, or "error: " followed by the
// message.
std::string answer_text(const Answer& answer) { return answer.ok() ? *answer : "error: " + answer.error(); }

// Each pair of neighbours in the chain must compare as less-than. A pre-release sorts below its
// release. Numeric identifiers compare as numbers (beta.2 < beta.11). Numeric identifiers sort
// below alphanumeric ones (alpha.1 < alpha.beta), and a shorter run of identifiers sorts below a
// longer one it prefixes. A leading "v" is accepted.
TEST(Version, OrdersBySemanticVersionPrecedence) {
  // Each is below the next.
  const char* chain[] = {"0.1.3",        "0.1.4-alpha",   "0.1.4-alpha.1", "0.1.4-alpha.beta", "0.1.4-beta",
                         "0.1.4-beta.2", "0.1.4-beta.11", "0.1.4-rc.1",    "v0.1.4",           "0.1.5",
                         "0.2.0",        "0.10.0",        "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const auto a = Version::parse(chain[i]), b = Version::parse(chain[i + 1]);
    ASSERT_TRUE(a && b) << chain[i] << " " << chain[i + 1];
    EXPECT_LT(*a, *b) << chain[i] << " < " << chain[i + 1];
  }
  // Build metadata after "+" and a lowercase "v" prefix do not change equality.
  EXPECT_EQ(*Version::parse("1.2.3+build.5"), *Version::parse("v1.2.3"));
  // Each of these is rejected: a missing or extra core part, a leading zero in a core part or a
  // numeric pre-release part, an empty identifier, an uppercase "V", surrounding space, non-ASCII
  // text, or a part too large to hold.
  for (const char* bad : {"", "v", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "V1.2.3",
                          " 1.2.3", "1.2.x", "1.2.3-ä", "99999999999999999999.0.0"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
}

// Only a version strictly above 0.1.4 is offered. 0.1.4-rc.9 is a pre-release of the current
// version, so it ranks lower and the answer is "null".
TEST(UpdaterCheck, OffersOnlyANewerVersion) {
  const struct {
    const char* offered;
    const char* version;  // reported version, or nullptr for no update
  } cases[] = {
      {"0.2.0", "0.2.0"},      {"v0.1.5", "0.1.5"}, {"0.1.5-rc.1", "0.1.5-rc.1"}, {"0.1.4", nullptr},
      {"0.1.4-rc.9", nullptr}, {"0.1.3", nullptr},  {"v0.0.9", nullptr},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.serve(manifest(c.offered, f.service.url("/pkg"), "sig"));
    // A new Fixture per case keeps every updater's first check at rid 1 with no shared service
    // state.
    const Answer answer = Updater(f.settings()).check();
    ASSERT_TRUE(answer.ok()) << c.offered << ": " << answer.error();
    if (!c.version) {
      EXPECT_EQ(*answer, "null") << c.offered;
      continue;
    }
    const auto value = ordered_json::parse(*answer);
    EXPECT_EQ(value["version"], c.version) << c.offered;
  }
}

// rawJson must be the manifest text exactly as served: member order, the 1.5 literal and nested
// arrays all unchanged. A missing pub_date or notes becomes null in "date" and "body".
TEST(UpdaterCheck, AnswersTheUpdateWithTheManifestUnchanged) {
  Fixture f;
  // Members out of sorted order, a number that must keep its form, no notes and no date.
  const std::string raw = R"({"version":"0.3.0","zeta":1.5,"platforms":{")" + kPlatform +
                          R"(":{"url":"http://x/p","signature":"s"}},"alpha":[1,{"b":2,"a":1}],"notes":null})";
  f.serve(raw);
  Updater updater(f.settings());
  EXPECT_EQ(answer_text(updater.check()),
            R"({"rid":1,"currentVersion":"0.1.4","version":"0.3.0","date":null,"body":null,"rawJson":)" + raw + "}");

  // The same updater checks a second time, so the rid counts up from 1 to 2.
  f.serve(manifest("0.2.0", "http://x/p", "s"));
  const auto second = ordered_json::parse(answer_text(updater.check()));
  EXPECT_EQ(second["rid"], 2);
  EXPECT_EQ(second["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(second["body"], "Fixes");
  EXPECT_EQ(second["rawJson"]["desktop_update"]["mode"], "force");
}

TEST(UpdaterCheck, FailuresAreMessages) {
  // The only platform entry here is a key other than kPlatform, so the platform lookup fails.
  const std::string other_platform =
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})";
  const struct {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {manifest("0.2.0", "u", "s"), 503, "Update check failed with status 503"},
      {manifest("0.2.0", "u", "s"), 404, "Update check failed with status 404"},
      {"{not json", 200, "The update manifest is not valid JSON: "},
      {"[1]", 200, "The update manifest is not a JSON object"},
      {R"({"notes":"x"})", 200, "The update manifest has no valid `version`"},
      {R"({"version":5})", 200, "The update manifest has no valid `version`"},
      {R"({"version":"0.2"})", 200, "The update manifest has no valid `version`"},
      {other_platform, 200, "the platform `" + kPlatform + "` was not found in the response `platforms` object"},
      {R"({"version":"0.2.0"})", 200,
       "the platform `" + kPlatform + "` was not found in the response `platforms` object"},
      {R"({"version":"0.2.0","platforms":{")" + kPlatform + R"(":{"url":"u"}}})", 200,
       "the platform `" + kPlatform + "` in the response `platforms` object needs a text `url` and a text `signature`"},
  };
  // StartsWith is used because some messages carry the parser's own text after the fixed prefix.
  // The 503 and 404 cases show that the HTTP status is checked before the body is read.
  for (const auto& c : cases) {
    Fixture f;
    f.serve(c.body, c.status);
    const Answer answer = Updater(f.settings()).check();
    ASSERT_FALSE(answer.ok()) << c.body;
    EXPECT_THAT(answer.error(), StartsWith(c.error)) << c.body;
  }
  Fixture f;
  UpdaterSettings unreachable = f.settings();
  // closed_port() supplies a port with no listener, so the request fails while connecting.
  unreachable.endpoints = {"http://127.0.0.1:" + std::to_string(test_util::closed_port()) + "/latest.json"};
  EXPECT_THAT(answer_text(Updater(unreachable).check()),
              StartsWith("error: Update check request failed: connection failed"));
}

// A reply that hands out `chunk` again and again up to `cap` bytes, counting what it has sent.
struct Endless {
  // Shared so that every copy of the Response and its lambda updates the one counter the test
  // reads afterwards.
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Response reply(std::string chunk, std::uint64_t cap, std::string type = "application/json") const {
    Response r{200, "", type};
    r.generate = [sent = sent, chunk = std::move(chunk), cap](std::string& out) {
      // The cap is checked before a chunk is sent, so the total can go past the cap by up to one
      // chunk.
      if (*sent >= cap) return false;
      out = chunk;
      *sent += chunk.size();
      return true;
    };
    return r;
  }
};

constexpr std::uint64_t kMiB = 1024 * 1024;

// A body of exactly the limit is accepted and one byte more is refused. Example: with limit 65536
// and a manifest of n bytes, the padding is 65536 - n spaces, and spaces after the JSON keep it
// valid.
TEST(UpdaterCheck, AManifestOverItsBoundEndsTheTransferAtOnce) {
  const std::uint64_t limit = 64 * 1024;
  Fixture f;
  const std::string fits = manifest("0.2.0", "u", "s");
  const struct {
    const char* name;
    std::string body;
    bool accepted;
  } cases[] = {
      {"exactly the bound", fits + std::string(limit - fits.size(), ' '), true},
      {"one byte over", fits + std::string(limit - fits.size() + 1, ' '), false},
  };
  for (const auto& c : cases) {
    // The handler captures `c` by reference, which works because each case's request completes
    // within its own loop iteration.
    f.service.on("GET", "/latest.json", [&](const auto&) { return Response{200, c.body}; });
    UpdaterSettings s = f.settings();
    s.manifest_limit = limit;
    const std::string answer = answer_text(Updater(s).check());
    // Each case builds a new Updater, so an accepted check starts at rid 1.
    if (c.accepted)
      EXPECT_THAT(answer, StartsWith(R"({"rid":1,)")) << c.name;
    else
      EXPECT_EQ(answer, "error: The update manifest is larger than 65536 bytes") << c.name;
  }

  // An endless manifest: the updater stops reading at the bound, long before the stream would end.
  const Endless endless;
  // The stream could reach 512 MiB in 16 KiB pieces, but the check must stop reading once it
  // passes the 64 KiB limit.
  f.service.on("GET", "/latest.json",
               [&](const auto&) { return endless.reply(std::string(16 * 1024, ' '), 512 * kMiB); });
  UpdaterSettings s = f.settings();
  s.manifest_limit = limit;
  EXPECT_EQ(answer_text(Updater(s).check()), "error: The update manifest is larger than 65536 bytes");
  // The 32 MiB ceiling leaves room for whatever the transport buffers, while still showing the
  // transfer ended long before 512 MiB.
  EXPECT_LT(endless.sent->load(), 32 * kMiB);
  // The product's bound is a few MiB.
  EXPECT_EQ(UpdaterSettings{}.manifest_limit, 4 * kMiB);
}

TEST(UpdaterCheck, FollowsAMovedManifestOverHttpOnly) {
  Fixture f;
  f.serve(manifest("0.2.0", "u", "s"));
  // Builds handlers that answer with an empty body and a Location header, which the updater must
  // follow or refuse.
  const auto moved = [&](int status, std::string location) {
    return [status, location](const auto&) {
      Response r{status, "", "text/plain"};
      r.headers = {{"Location", location}};
      return r;
    };
  };
  f.service.on("GET", "/found", moved(302, f.service.url("/latest.json")));
  // /permanent leads to /found, which leads to /latest.json, so two hops reach the manifest.
  f.service.on("GET", "/permanent", moved(301, f.service.url("/found")));
  f.service.on("GET", "/loop-a", moved(302, f.service.url("/loop-b")));
  f.service.on("GET", "/loop-b", moved(302, f.service.url("/loop-a")));
  f.service.on("GET", "/to-file", moved(302, "file:///etc/hostname"));
  f.service.on("GET", "/to-ftp", moved(302, "ftp://127.0.0.1/latest.json"));
  const struct {
    const char* path;
    std::string answer;  // the start of it
  } cases[] = {
      {"/found", R"({"rid":1,)"},
      {"/permanent", R"({"rid":1,)"},
      {"/loop-a", "error: Update check request failed: Number of redirects hit maximum amount"},
      {"/to-file", "error: Update check request failed: invalid request URL: Protocol \"file\" not supported"},
      {"/to-ftp", "error: Update check request failed: invalid request URL: Protocol \"ftp\" not supported"},
  };
  for (const auto& c : cases) {
    UpdaterSettings s = f.settings();
    s.endpoints = {f.service.url(c.path)};
    EXPECT_THAT(answer_text(Updater(s).check()), StartsWith(c.answer)) << c.path;
  }
  // A loop ends after a bounded number of hops.
  std::size_t hops = 0;
  // Counts every request either loop path received, which bounds the redirects that were followed.
  for (const auto& r : f.service.requests()) hops += r.path == "/loop-a" || r.path == "/loop-b";
  EXPECT_LE(hops, 12u);
}

TEST(UpdaterInstall, InstallsOnlyAVerifiedPackageAndReplacesTheProgramWhole) {
  const MinisignKey other;
  // The key built into the product's config, which the test key's signatures must fail against.
  const std::string product_key = app_config::build_app_config().updater.pubkey;
  const struct {
    const char* name;
    bool other_key_signs, tampered, redirect, product_pubkey;
    std::string error;  // "" when the package is installed
  } cases[] = {
      {"good", false, false, false, false, ""},
      {"good, through a redirect", false, false, true, false, ""},
      {"signed for other bytes", false, true, false, false, "The signature does not match the data"},
      {"signed with another key", true, false, false, false, "The signature was made with key "},
      {"the product's key is not the test key", false, false, false, true, "The signature was made with key "},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The tampered case signs the package plus one extra byte, so the signature covers different
    // data than what is served.
    const std::string signed_bytes = c.tampered ? f.package + "x" : f.package;
    const std::string signature = c.other_key_signs ? other.sign(signed_bytes) : f.key.sign(signed_bytes);
    // Registered in every case but requested only when `redirect` is set.
    f.service.on("GET", "/moved", [&](const auto&) {
      Response r{302, "", "text/plain"};
      r.headers = {{"Location", f.service.url("/pkg")}};
      return r;
    });
    auto [updater, rid] = f.found(signature, c.redirect ? "/moved" : "/pkg");
    // Replaces the updater with one that trusts the product key. A fresh check gives the new
    // updater a handle of its own.
    if (c.product_pubkey) {
      UpdaterSettings s = f.settings();
      s.pubkey = product_key;
      updater = Updater(s);
      rid = nlohmann::json::parse(*updater.check())["rid"];
    }
    const Answer answer = updater.download_and_install(rid);
    if (c.error.empty()) {
      EXPECT_EQ(answer_text(answer), "null") << c.name;
      // The comparison is made with == inside EXPECT_TRUE, so a failure does not print two
      // 300000-byte strings.
      EXPECT_TRUE(read_file(f.install.target) == f.package) << c.name;
      struct stat st {};
      ASSERT_EQ(::stat(f.install.target.c_str(), &st), 0);
      // Masking with 07777 keeps the setuid, setgid and sticky bits, so the installed program must
      // be exactly 0755, whatever the old 0700.
      EXPECT_EQ(st.st_mode & 07777, 0755u) << c.name;
    } else {
      EXPECT_THAT(answer_text(answer), StartsWith("error: " + c.error)) << c.name;
      EXPECT_EQ(read_file(f.install.target), kOldProgram) << c.name;
    }
    EXPECT_EQ(f.install.folder(), std::vector<std::string>{"belvo"}) << c.name;
  }
}

// Each download failure comes back as an error message and leaves the old program in place: an
// HTTP status, a refused connection, a non-HTTP URL or a redirect loop.
TEST(UpdaterInstall, DownloadFailuresAreMessages) {
  Fixture f;
  f.service.on("GET", "/gone", [](const auto&) { return Response{404, "no"}; });
  f.service.on("GET", "/loop", [&](const auto&) {
    Response r{302, "", "text/plain"};
    r.headers = {{"Location", f.service.url("/loop")}};
    return r;
  });
  const std::string signature = f.key.sign(f.package);
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {f.service.url("/gone"), "Download failed with status 404"},
      {"http://127.0.0.1:" + std::to_string(test_util::closed_port()) + "/pkg",
       "Download request failed: connection failed"},
      {"file:///etc/hostname", "Download request failed: invalid request URL"},
      {f.service.url("/loop"), "Download request failed: Number of redirects hit maximum amount"},
  };
  for (const auto& c : cases) {
    // Each case serves a manifest pointing at its own URL, and its new Updater takes its rid from
    // its own check.
    f.serve(manifest("0.2.0", c.url, signature));
    Updater updater(f.settings());
    const auto rid = nlohmann::json::parse(*updater.check())["rid"].get<std::uint64_t>();
    EXPECT_THAT(answer_text(updater.download_and_install(rid)), StartsWith("error: " + c.error)) << c.url;
    EXPECT_EQ(read_file(f.install.target), kOldProgram);
  }
}

TEST(UpdaterInstall, InstallsWhatWasDownloadedForTheHandle) {
  Fixture f;
  auto [updater, rid] = f.found(f.key.sign(f.package));
  EXPECT_EQ(answer_text(updater.install(rid)), "error: the update has not been downloaded");
  EXPECT_EQ(answer_text(updater.download(rid)), "null");
  // download() only stages the package. The target stays unchanged until install() is called.
  EXPECT_EQ(read_file(f.install.target), kOldProgram);  // downloading alone installs nothing
  EXPECT_EQ(answer_text(updater.install(rid)), "null");
  EXPECT_TRUE(read_file(f.install.target) == f.package);
  EXPECT_EQ(f.install.folder(), std::vector<std::string>{"belvo"});

  // A failed download leaves nothing to install.
  auto [bad, bad_rid] = f.found(f.key.sign("other bytes"));
  EXPECT_THAT(answer_text(bad.download(bad_rid)), StartsWith("error: The signature does not match"));
  EXPECT_EQ(answer_text(bad.install(bad_rid)), "error: the update has not been downloaded");
}

// A directory now stands where the program was, so replacing it fails. The error carries the path
// and the system's error text, and no staged file is left behind.
TEST(UpdaterInstall, AFailedWriteNamesTheSystemsErrorAndLeavesNothingBehind) {
  Fixture f;
  fs::remove(f.install.target);
  fs::create_directory(f.install.target);  // renaming a file over a folder fails
  auto [updater, rid] = f.found(f.key.sign(f.package));
  EXPECT_EQ(answer_text(updater.download_and_install(rid)),
            "error: Could not write " + f.install.target.string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(f.install.target));
  EXPECT_EQ(f.install.folder(), std::vector<std::string>{"belvo"});
}

// Runs every bound case in one step and again as download followed by install. Casting -1 to
// uint64 wraps, so size + slack becomes 300000 - 1 = 299999, one byte too small. The endless case
// uses the exact size as its bound.
TEST(UpdaterInstall, APackageThatDoesNotArriveWholeWithinItsBoundLeavesNothingBehind) {
  const struct {
    const char* name;
    std::uint64_t limit_slack;  // the bound minus the package's size; -1 for one byte too small
    bool endless, cut;
    std::string error;  // "" when the package is installed
  } cases[] = {
      {"exactly the bound", 0, false, false, ""},
      {"one byte over", static_cast<std::uint64_t>(-1), false, false, "The update package is larger than 299999 bytes"},
      {"endless", 0, true, false, "The update package is larger than 300000 bytes"},
      {"cut short", 0, false, true, "Download request failed: "},
  };
  for (const auto& c : cases) {
    for (const bool in_one_step : {true, false}) {
      Fixture f;
      const Endless endless;
      f.service.on("GET", "/stream", [&](const auto&) {
        // Endless 64 KiB chunks up to 1 GiB, far more than the bound of 300000 bytes.
        if (c.endless) return endless.reply(std::string(64 * 1024, 'x'), 1024 * kMiB, "application/octet-stream");
        Response r{200, "", "application/octet-stream"};
        // Sends 100000 bytes first. It then either sends the rest and finishes, or drops the
        // connection partway through.
        r.chunks = {f.package.substr(0, 100000)};
        if (!c.cut) r.chunks->push_back(f.package.substr(100000));
        r.after = c.cut ? Response::After::Cut : Response::After::Finish;
        return r;
      });
      // found() is used only to register a manifest that points at /stream. The Updater with the
      // custom package_limit then runs its own check.
      auto [found, rid] = f.found(f.key.sign(f.package), "/stream");
      UpdaterSettings s = f.settings();
      s.package_limit = f.package.size() + c.limit_slack;
      Updater updater(s);
      rid = nlohmann::json::parse(*updater.check())["rid"];
      // The two-step path calls install() only after a successful download, so a download error is
      // the answer.
      const Answer answer = in_one_step ? updater.download_and_install(rid) : [&] {
        const Answer downloaded = updater.download(rid);
        return downloaded.ok() ? updater.install(rid) : downloaded;
      }();
      const std::string label = std::string(c.name) + (in_one_step ? " in one step" : " in two steps");
      if (c.error.empty()) {
        EXPECT_EQ(answer_text(answer), "null") << label;
        EXPECT_TRUE(read_file(f.install.target) == f.package) << label;
      } else {
        EXPECT_THAT(answer_text(answer), StartsWith("error: " + c.error)) << label;
        EXPECT_EQ(read_file(f.install.target), kOldProgram) << label;
        // After any failure the handle holds no partial download that could still be installed.
        EXPECT_EQ(answer_text(updater.install(rid)), "error: the update has not been downloaded") << label;
      }
      EXPECT_EQ(f.install.folder(), std::vector<std::string>{"belvo"}) << label;
      // Checks that the endless stream was cut off well short of its 1 GiB cap.
      EXPECT_LT(endless.sent->load(), 64 * kMiB) << label;
    }
  }
  // The product's bound is well above the program's size.
  EXPECT_EQ(UpdaterSettings{}.package_limit, 256 * kMiB);
}

// The open file of this process that lies in `dir` but is not `except`, if any.
std::optional<fs::path> open_file_in(const fs::path& dir, const fs::path& except) {
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code overload skips entries that cannot be read, such as a descriptor closed
    // during the scan, instead of throwing.
    const fs::path file = fs::read_symlink(fd.path(), ec);
    if (!ec && file.parent_path() == dir && file != except) return fd.path();
  }
  return std::nullopt;
}

// The service sends 100000 bytes and then stalls. While it stalls, the updater's staging file must
// be visible as an open descriptor in the install folder with mode 0600 and no folder entry. Once
// the service is released, the short body fails verification.
TEST(UpdaterInstall, APackageArrivesIntoAnUnnamedOwnerOnlyFileBesideTheProgram) {
  Fixture f;
  f.service.on("GET", "/slow", [&](const auto&) {
    Response r{200, "", "application/octet-stream"};
    r.chunks = {f.package.substr(0, 100000)};
    r.after = Response::After::Stall;
    return r;
  });
  auto [updater, rid] = f.found(f.key.sign(f.package), "/slow");
  std::string answer;
  // The thread shares `updater` by reference and writes `answer`, which is read only after join().
  std::thread download([&, &updater = updater, rid = rid] { answer = answer_text(updater.download_and_install(rid)); });

  std::optional<fs::path> staged;
  struct stat st {};
  EXPECT_TRUE(test_util::eventually([&] {
    staged = open_file_in(f.install.dir.path(), f.install.target);
    // Polls until the staged file holds the whole first chunk, so the checks that follow see the
    // file mid-download.
    return staged && ::stat(staged->c_str(), &st) == 0 && st.st_size == 100000;
  }));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(f.install.folder(), std::vector<std::string>{"belvo"});  // it has no name there
  EXPECT_EQ(read_file(f.install.target), kOldProgram);

  f.service.release();  // the body ends short of the package
  download.join();
  // A body that ends early reaches signature verification and fails there, rather than being
  // reported as a transfer error.
  EXPECT_EQ(answer, "error: The signature does not match the data");
  EXPECT_EQ(f.install.folder(), std::vector<std::string>{"belvo"});
  EXPECT_EQ(read_file(f.install.target), kOldProgram);
}

// A successful install consumes the download, so a second install of it fails. close() on a handle
// with a pending download discards that download without installing it, and the target keeps the
// package installed earlier.
TEST(UpdaterInstall, ADownloadedPackageIsInstalledOnceAndOnlyThroughItsHandle) {
  Fixture f;
  auto [updater, rid] = f.found(f.key.sign(f.package));
  EXPECT_EQ(answer_text(updater.download(rid)), "null");
  // Until it is installed the downloaded file has no name beside the program.
  EXPECT_EQ(f.install.folder(), std::vector<std::string>{"belvo"});
  EXPECT_EQ(answer_text(updater.install(rid)), "null");
  EXPECT_EQ(answer_text(updater.install(rid)), "error: the update has not been downloaded");
  // A released handle takes its downloaded file with it.
  EXPECT_EQ(answer_text(updater.download(rid)), "null");
  EXPECT_EQ(answer_text(updater.close(rid)), "null");
  EXPECT_EQ(f.install.folder(), std::vector<std::string>{"belvo"});
  EXPECT_TRUE(read_file(f.install.target) == f.package);
}

// Once a handle is closed, every command reports it as invalid, as it does for rid 0. Only the one
// check request ever reaches the service.
TEST(UpdaterHandles, AReleasedOrUnknownHandleIsInvalid) {
  Fixture f;
  auto [updater, rid] = f.found(f.key.sign(f.package));
  EXPECT_EQ(answer_text(updater.close(rid)), "null");
  const std::string invalid = "error: resource id " + std::to_string(rid) + " is invalid";
  EXPECT_EQ(answer_text(updater.close(rid)), invalid);
  EXPECT_EQ(answer_text(updater.download(rid)), invalid);
  EXPECT_EQ(answer_text(updater.install(rid)), invalid);
  EXPECT_EQ(answer_text(updater.download_and_install(rid)), invalid);
  EXPECT_EQ(answer_text(updater.download(0)), "error: resource id 0 is invalid");
  EXPECT_EQ(read_file(f.install.target), kOldProgram);
  EXPECT_TRUE(f.service.requests().size() == 1u);  // only the check reached the service
}

// Records the one answer a command gives, from whatever thread gives it.
class RecordingReply final : public Reply {
 public:
  void send(Answer answer) override {
    std::lock_guard lock(mutex_);
    if (!answer_) answer_ = std::move(answer);
    done_.notify_all();
  }
  std::string wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an answer sent before wait() starts, as well as spurious wakeups.
    done_.wait_for(lock, test_util::kPatience, [&] { return answer_.has_value(); });
    return answer_ ? answer_text(*answer_) : "no answer";
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Answer> answer_;
};

// Calls "plugin:updater|<command>" ("plugin:resources|close") through the command table.
std::string call(Updater* updater, std::string_view command, const nlohmann::json& args) {
  // Built once and kept for all calls, because ctx.config stores only a pointer to it.
  static const app_config::AppConfig config = app_config::build_app_config();
  CommandContext ctx;
  ctx.config = &config;
  ctx.window_label = "main";
  // With no updater in the context, no handle can be valid, which the last check in the next test
  // relies on.
  if (updater) ctx.updater = *updater;
  auto reply = std::make_shared<RecordingReply>();
  // "close" is routed under the resources plugin prefix and every other command under the updater
  // prefix.
  const std::string name = std::string(command == "close" ? "plugin:resources|" : "plugin:updater|") + std::string(command);
  // invoke() returns false when the command table has no such name.
  if (!Router(commands()).invoke(Call{name, args, false, reply}, ctx)) return "not found";
  return reply->wait();
}

// Commands answer through the Reply object, which may be called from another thread. check ignores
// extra arguments. A missing, string or null rid is reported with the command's name and the
// expected u64 type.
TEST(UpdaterCommands, ReadTheirArgumentsAndAnswerFromTheirOwnThreads) {
  Fixture f;
  f.serve(manifest("0.2.0", f.service.url("/pkg"), f.key.sign(f.package)));
  Updater updater(f.settings());
  const auto checked = ordered_json::parse(call(&updater, "check", {{"ignored", 1}}));
  const std::uint64_t rid = checked["rid"];
  EXPECT_EQ(call(&updater, "download_and_install", {{"rid", rid}}), "null");
  EXPECT_TRUE(read_file(f.install.target) == f.package);

  const struct {
    const char* command;
    nlohmann::json args;
    std::string answer;
  } cases[] = {
      {"download", nlohmann::json::object(),
       "error: invalid args `rid` for command `download`: command download missing required key rid"},
      {"install",
       {{"rid", "1"}},
       "error: invalid args `rid` for command `install`: invalid type: string \"1\", expected u64"},
      {"download_and_install",
       {{"rid", nullptr}},
       "error: invalid args `rid` for command `download_and_install`: invalid type: null, expected u64"},
      {"close", {{"rid", rid}}, "null"},
      {"close", {{"rid", rid}}, "error: resource id " + std::to_string(rid) + " is invalid"},
      {"install", {{"rid", 77}}, "error: resource id 77 is invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(&updater, c.command, c.args), c.answer) << c.command << " " << c.args;
  // Without the updater plugin nothing is a resource.
  EXPECT_EQ(call(nullptr, "close", {{"rid", 1}}), "error: resource id 1 is invalid");
}

}  // namespace
}  // namespace shell
