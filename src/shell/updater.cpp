/*
 * Checks for, downloads and installs signed updates of the running program. check reads a
 * size-bounded JSON manifest from the first endpoint and compares its version with the running
 * one. When the offer is newer, check records the platform's url and signature under a new numeric
 * rid. download streams the package into a staged file beside the program and verifies its
 * minisign signature, install commits that file, and close forgets the rid. Copies of Updater
 * share one State, whose mutex guards the rid table and each Update's package, while network and
 * file work runs without the lock.
 */
#include "shell/updater.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "account/http.h"
#include "shell/router.h"
#include "support/minisign.h"
#include "support/staged_file.h"
#include "support/text.h"

namespace shell {

using support::fail;
using support::format;

namespace {

// Message templates; format fills each {} with its arguments in order.
constexpr std::string_view kNoEndpoint = "The updater has no endpoint to check";
constexpr std::string_view kCheckRequestFailed = "Update check request failed: {}";
constexpr std::string_view kCheckStatus = "Update check failed with status {}";
constexpr std::string_view kManifestNotJson = "The update manifest is not valid JSON: {}";
constexpr std::string_view kManifestNotObject = "The update manifest is not a JSON object";
constexpr std::string_view kManifestVersion = "The update manifest has no valid `version`";
constexpr std::string_view kBadCurrentVersion = "The running version {} is not a valid version";
constexpr std::string_view kPlatformMissing = "the platform `{}` was not found in the response `platforms` object";
constexpr std::string_view kPlatformEntry =
    "the platform `{}` in the response `platforms` object needs a text `url` and a text `signature`";
constexpr std::string_view kDownloadRequestFailed = "Download request failed: {}";
constexpr std::string_view kDownloadStatus = "Download failed with status {}";
constexpr std::string_view kManifestTooLarge = "The update manifest is larger than {} bytes";
constexpr std::string_view kPackageTooLarge = "The update package is larger than {} bytes";
constexpr std::string_view kNotDownloaded = "the update has not been downloaded";
constexpr std::string_view kNoTarget = "The program's own file could not be found";
constexpr std::string_view kInvalidRid = "resource id {} is invalid";

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Numeric identifiers have no leading zeros (SemVer 2.0.0, items 2 and 9).
std::optional<std::uint64_t> numeric(std::string_view text) {
  // More than 19 digits is refused before stoull, so the value cannot overflow: any 19-digit
  // number is below 2^64. "007" and "" are refused too.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 19) return std::nullopt;
  return std::stoull(std::string(text));
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// Always yields at least one part: "" gives {""} and "1..2" gives {"1","","2"}, so empty parts
// reach the checks and fail them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool is_success(std::uint16_t status) { return status >= 200 && status < 300; }

// The check and the download reach their files the same way: a moved manifest or package is
// followed to where it went, over http and https only, a bounded number of hops.
support::Request updater_request(const std::string& url, std::string_view accept) {
  support::Request request(support::Method::Get, url);
  request.header("Accept", accept);
  request.follow_redirects = true;
  return request;
}

// A redirect that was not followed (a loop, or a scheme other than http and https) ends the exchange
// with the transport's reason, which says more than the redirect's own status.
bool redirect_refused(const support::StreamResult& streamed) {
  // True only when the transport reported an error and the last status was a 3xx.
  return streamed.error && streamed.status && *streamed.status >= 300 && *streamed.status < 400;
}

// Streams a body into `sink` up to `limit` bytes. A failed status or a body over the limit ends
// the transfer at once; so does a sink that answers a failure.
struct BoundedBody {
  BoundedBody(std::uint64_t max, std::function<support::Status(std::string_view)> take)
      : limit(max), sink(std::move(take)) {}

  std::uint64_t limit;
  std::function<support::Status(std::string_view)> sink;
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> sink_failure;

  bool operator()(std::uint16_t status, std::string_view chunk) {
    if (!is_success(status)) return false;
    // Compares against the remaining room rather than received plus size, which could overflow.
    // Since received never exceeds limit, the subtraction cannot wrap. E.g. limit 10, received 8
    // and a 3-byte chunk gives too_large.
    if (chunk.size() > limit - received) {
      too_large = true;
      return false;
    }
    received += chunk.size();
    if (auto taken = sink(chunk); !taken) {
      sink_failure = taken.error();
      return false;
    }
    return true;
  }
};

const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string json_text_or_null(const nlohmann::ordered_json* value) {
  // An absent or non-text member becomes JSON null instead of failing the check.
  return value && value->is_string() ? support::json_quote(value->get<std::string>()) : "null";
}

}  // namespace

std::string invalid_rid(std::uint64_t rid) { return format(kInvalidRid, {std::to_string(rid)}); }

// The `rid` argument: a non-negative integer.
support::Result<std::uint64_t> rid_argument(std::string_view command, const nlohmann::json& args) {
  // Builds a throwaway Call so the args helpers' messages name the command; args that are not an
  // object become an empty object, which gives the missing-key message.
  const Call call{std::string(command), args.is_object() ? args : nlohmann::json::object(), false, nullptr};
  auto present = args::value(call, "rid");
  if (!present) return fail(present.error());
  // optional_unsigned would read null as none, so a null rid is refused here with its own message.
  if (present->is_null()) return fail(args::invalid_args("rid", command, "invalid type: null, expected u64"));
  auto rid = args::optional_unsigned(call, "rid");
  if (!rid) return fail(rid.error());
  // A value is present here, because the key exists and is not null.
  return **rid;
}

std::filesystem::path read_program_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A link that fills the whole buffer may have been cut off, so it is refused; the empty path
  // stands for not found.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::string read_program_name() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string name;
  // The first NUL-ended field of cmdline is argv[0]; an unreadable file gives an empty name.
  std::getline(cmdline, name, '\0');
  return name;
}

std::optional<Version> Version::parse(std::string_view text) {
  // A leading 'v' is dropped, so "v1.2.3" parses as 1.2.3.
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // Build metadata after '+' is checked and then discarded, so it never affects ordering.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split_dots(text.substr(plus + 1)))
      if (!is_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Core parts are digits only, so the first '-' starts the pre-release, e.g. "1.2.3-rc.1" gives
  // pre-release "rc.1".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = numeric(core[i]);
    if (!n) return std::nullopt;
    *parts[i] = *n;
  }
  if (!pre.empty()) {
    for (std::string_view id : split_dots(pre)) {
      // Numeric pre-release identifiers obey the no-leading-zero rule, so "1.0.0-01" is refused,
      // while "0a" counts as alphanumeric and is accepted.
      if (!is_identifier(id) || (is_digits(id) && !numeric(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  // Major, minor and patch are compared in that order as numbers; only when all three are equal
  // does the pre-release decide.
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
  // A version without a pre-release has the higher precedence (SemVer 2.0.0, item 11).
  if (pre_release.empty() || other.pre_release.empty()) return pre_release.empty() <=> other.pre_release.empty();
  for (std::size_t i = 0; i < pre_release.size() && i < other.pre_release.size(); ++i) {
    const std::string& a = pre_release[i];
    const std::string& b = other.pre_release[i];
    const bool a_num = is_digits(a), b_num = is_digits(b);
    std::strong_ordering c = std::strong_ordering::equal;
    // Leading zeros are refused, so among digit strings the longer one is larger, and equal
    // lengths compare as text: "10" > "9" with no conversion.
    if (a_num && b_num)
      c = a.size() != b.size() ? a.size() <=> b.size() : a.compare(b) <=> 0;
    else if (a_num != b_num)
      c = a_num ? std::strong_ordering::less : std::strong_ordering::greater;  // numeric sorts first
    else
      c = a.compare(b) <=> 0;
    if (c != 0) return c;
  }
  // When all shared identifiers match, the longer list is higher: 1.0.0-alpha < 1.0.0-alpha.1.
  return pre_release.size() <=> other.pre_release.size();
}

struct Update {
  std::string url;
  std::string signature;
  std::optional<support::StagedFile> package;  // the verified file, once downloaded
};

struct Updater::State {
  UpdaterSettings settings;
  std::mutex mutex;  // guards the table and every update in it
  std::map<std::uint64_t, std::shared_ptr<Update>> updates;
  // Starts at 1 and only grows, so a closed rid is never handed out again.
  std::uint64_t next_rid = 1;

  // Returns a shared handle, so an Update that close removes stays alive for a caller already
  // holding it.
  std::shared_ptr<Update> find(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    const auto it = updates.find(rid);
    return it == updates.end() ? nullptr : it->second;
  }

  // The package arrives straight into a new owner-only file beside the program, so neither memory
  // nor the program file ever holds an unverified or partial package.
  support::Result<support::StagedFile> fetch_package(const Update& update) const {
    if (settings.target.empty()) return fail(std::string(kNoTarget));
    auto staged = support::StagedFile::create(settings.target);
    if (!staged) return fail(staged.error());
    support::StagedFile& file = staged.value();
    // Each chunk goes straight to the staged file; a failed append is recorded in the body and
    // reported below.
    BoundedBody body{settings.package_limit, [&file](std::string_view chunk) { return file.append(chunk); }};
    const auto streamed = support::HttpClient(account::user_agent(), settings.download_limits)
                              .stream(updater_request(update.url, "application/octet-stream"), std::ref(body));
    // With no status at all, or a refused redirect, the transport's error is the message.
    if (!streamed.status || redirect_refused(streamed))
      return fail(format(kDownloadRequestFailed, {support::format_request_error(*streamed.error)}));
    // The checks run in a fixed order: status, size limit, file write, then a late transport
    // error, so the most specific reason is reported.
    if (!is_success(*streamed.status)) return fail(format(kDownloadStatus, {std::to_string(*streamed.status)}));
    if (body.too_large) return fail(format(kPackageTooLarge, {std::to_string(settings.package_limit)}));
    if (body.sink_failure) return fail(*body.sink_failure);
    if (streamed.error) return fail(format(kDownloadRequestFailed, {support::format_request_error(*streamed.error)}));
    // The signature is checked over the whole staged file against the configured public key; on
    // failure the file is not committed.
    auto verified = file.inspect([this, &update](std::string_view bytes) {
      return support::verify_minisign(bytes, update.signature, settings.pubkey);
    });
    if (!verified) return fail(verified.error());
    return std::move(staged).value();
  }

  // Commits the verified file over the target with mode 0755, so the program stays executable.
  static support::Status install_package(support::StagedFile& package) { return package.commit(0755); }
};

Updater::Updater(UpdaterSettings settings) : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
}

Answer Updater::check() {
  const UpdaterSettings& s = state_->settings;
  // Only the first endpoint is ever tried.
  if (s.endpoints.empty()) return fail(std::string(kNoEndpoint));
  const auto current = Version::parse(s.current_version);
  // The running version must parse too, or no comparison is possible.
  if (!current) return fail(format(kBadCurrentVersion, {s.current_version}));

  std::string text;
  BoundedBody body{s.manifest_limit, [&text](std::string_view chunk) {
                     text.append(chunk);
                     return support::ok_status();
                   }};
  const auto streamed = support::HttpClient(account::user_agent(), s.check_limits)
                            .stream(updater_request(s.endpoints.front(), "application/json"), std::ref(body));
  // Same order of checks as the download: transport, status, size, then a late error; the manifest
  // is parsed only after all of them pass.
  if (!streamed.status || redirect_refused(streamed))
    return fail(format(kCheckRequestFailed, {support::format_request_error(*streamed.error)}));
  if (!is_success(*streamed.status)) return fail(format(kCheckStatus, {std::to_string(*streamed.status)}));
  if (body.too_large) return fail(format(kManifestTooLarge, {std::to_string(s.manifest_limit)}));
  if (streamed.error) return fail(format(kCheckRequestFailed, {support::format_request_error(*streamed.error)}));

  // Ordered, so the page gets the manifest's members as the service wrote them.
  nlohmann::ordered_json manifest;
  try {
    manifest = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(format(kManifestNotJson, {e.what()}));
  }
  if (!manifest.is_object()) return fail(std::string(kManifestNotObject));
  const auto* version_text = member(manifest, "version");
  if (!version_text || !version_text->is_string()) return fail(std::string(kManifestVersion));
  std::string version = version_text->get<std::string>();
  const auto offered = Version::parse(version);
  if (!offered) return fail(std::string(kManifestVersion));
  // An offer that is not newer answers JSON null and creates no rid; e.g. running 1.3.0 and
  // offered 1.3.0-rc.1 is older.
  if (*offered <= *current) return std::string("null");
  // The reported version drops the 'v' that parse accepted; version is non-empty because it
  // parsed.
  if (version[0] == 'v') version.erase(0, 1);

  const auto* platforms = member(manifest, "platforms");
  // A missing or non-object platforms member counts as a missing entry for platform_key.
  const auto* entry = platforms ? member(*platforms, s.platform_key) : nullptr;
  if (!entry) return fail(format(kPlatformMissing, {s.platform_key}));
  const auto* url = member(*entry, "url");
  const auto* signature = member(*entry, "signature");
  if (!url || !url->is_string() || !signature || !signature->is_string())
    return fail(format(kPlatformEntry, {s.platform_key}));

  auto update = std::make_shared<Update>(Update{url->get<std::string>(), signature->get<std::string>(), {}});
  std::uint64_t rid = 0;
  {
    std::lock_guard lock(state_->mutex);
    // The rid is taken and stored under one lock, so concurrent checks get distinct ids.
    rid = state_->next_rid++;
    state_->updates.emplace(rid, std::move(update));
  }
  // The answer is JSON built by hand: text members are quoted by json_quote.
  std::string answer = "{\"rid\":" + std::to_string(rid);
  answer += ",\"currentVersion\":" + support::json_quote(s.current_version);
  answer += ",\"version\":" + support::json_quote(version);
  answer += ",\"date\":" + json_text_or_null(member(manifest, "pub_date"));
  answer += ",\"body\":" + json_text_or_null(member(manifest, "notes"));
  // rawJson is the manifest serialized again in its original member order; invalid UTF-8 is
  // replaced instead of throwing.
  answer += ",\"rawJson\":" + manifest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  answer += "}";
  return answer;
}

Answer Updater::download(std::uint64_t rid) {
  const auto update = state_->find(rid);
  if (!update) return fail(invalid_rid(rid));
  // The download runs without the lock; only storing the result locks, so a later download for the
  // same rid replaces the stored package.
  auto package = state_->fetch_package(*update);
  if (!package) return fail(package.error());
  std::lock_guard lock(state_->mutex);
  // The package is stored in the Update even if close removed the rid from the table meanwhile.
  update->package = std::move(package).value();
  return std::string("null");
}

Answer Updater::install(std::uint64_t rid) {
  const auto update = state_->find(rid);
  if (!update) return fail(invalid_rid(rid));
  std::unique_lock lock(state_->mutex);
  // Install needs an earlier download for this rid; a second install fails here because the first
  // took the package.
  if (!update->package) return fail(std::string(kNotDownloaded));
  // Taken out of the handle, so the table is free while the file is put in place.
  support::StagedFile package = std::move(*update->package);
  // reset after the move leaves the optional empty, so no later install sees a moved-from file.
  update->package.reset();
  lock.unlock();
  if (auto installed = State::install_package(package); !installed) return fail(installed.error());
  return std::string("null");
}

// Fetches and commits in one step without storing the package, so the rid's stored package, if
// any, is left as it was.
Answer Updater::download_and_install(std::uint64_t rid) {
  const auto update = state_->find(rid);
  if (!update) return fail(invalid_rid(rid));
  auto package = state_->fetch_package(*update);
  if (!package) return fail(package.error());
  if (auto installed = State::install_package(package.value()); !installed) return fail(installed.error());
  return std::string("null");
}

Answer Updater::close(std::uint64_t rid) {
  std::lock_guard lock(state_->mutex);
  // An unknown or already-closed rid fails with the invalid-rid message.
  if (state_->updates.erase(rid) == 0) return fail(invalid_rid(rid));
  return std::string("null");
}

}  // namespace shell
