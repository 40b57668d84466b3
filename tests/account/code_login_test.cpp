/*
 * Tests the verification-code login flow against a FakeService whose handlers return canned
 * Responses and record each request for later inspection. The first group covers the input
 * normalizers for login method, country code and invite code. send_verification_code is then
 * checked: SMS goes out as a GET with a form-encoded query, email as a POST with a JSON body, and
 * the reply is read with defaults. login_with_verification_code is checked last: it posts a
 * sign-in body, takes a session token from the reply, then calls the key-issue endpoint with that
 * token as a bearer credential. Failure tables confirm that input errors stop before any request
 * is sent, and that checks run in a fixed order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/code_login.h"
#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"

namespace account {
namespace {

using fake_service::FakeService;
using fake_service::RecordedRequest;
using fake_service::Response;
using nlohmann::json;
using ::testing::StartsWith;

// Expected error texts are compared verbatim, both in the normalizer tests and in the failure
// tables further down.
constexpr std::string_view kBadMethod = "登录方式必须是 phone 或 email。";
constexpr std::string_view kBadInvite = "邀请码格式不正确。";

// ---- Input rules -------------------------------------------------------------------------------

TEST(NormalizeLoginMethod, AcceptsExactlyPhoneAndEmail) {
  // Surrounding whitespace, newline included, is trimmed, but case is not folded. So "Phone" and
  // "EMAIL" fail, as do the empty string and two words.
  EXPECT_EQ(normalize_login_method(" phone ").value(), "phone");
  EXPECT_EQ(normalize_login_method("email\n").value(), "email");
  for (const char* method : {"Phone", "sms", "EMAIL", "", "phone email"}) {
    auto m = normalize_login_method(method);
    ASSERT_FALSE(m.ok()) << method;
    EXPECT_EQ(m.error(), kBadMethod);
  }
}

// Defaulting to "86" happens only when the trimmed input is blank. Every leading plus is then
// dropped: "++1" becomes "1", and "+" alone becomes empty rather than the default. An inner plus
// ("1+2") and non-digits ("abc") pass through unchanged.
TEST(NormalizeCountryCode, DefaultsTo86AndDropsEveryLeadingPlus) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "86"}, {"", "86"},     {"   ", "86"},  {"+852", "852"}, {"++1", "1"}, {"+", ""},
      {" +44 ", "44"},      {"1+2", "1+2"}, {"abc", "abc"},
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(normalize_country_code(given), expected) << given.value_or("<none>");
}

// Blank or absent input is a success carrying no invite. Length bounds are inclusive: 4 and 32
// characters pass, 3 and 33 fail. Space, tab, dot and "!" are rejected, and so are non-ASCII
// characters, even four of them.
TEST(NormalizeInviteCode, AcceptsFourToThirtyTwoLettersDigitsDashesAndUnderscores) {
  EXPECT_EQ(normalize_invite_code(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(normalize_invite_code("").value(), std::nullopt);
  EXPECT_EQ(normalize_invite_code("  \t").value(), std::nullopt);
  EXPECT_EQ(normalize_invite_code("  AB_c-12 ").value(), "AB_c-12");
  EXPECT_EQ(normalize_invite_code("abcd").value(), "abcd");
  EXPECT_EQ(normalize_invite_code(std::string(32, 'z')).value(), std::string(32, 'z'));
  for (const std::string& code :
       std::vector<std::string>{"abc", "ab cd", "ab.cd", std::string(33, 'z'), "码码码码", "abcd!", "ab\tcd"}) {
    auto c = normalize_invite_code(code);
    ASSERT_FALSE(c.ok()) << code;
    EXPECT_EQ(c.error(), kBadInvite);
  }
}

// ---- Requests against the service --------------------------------------------------------------

void expect_site_headers(const RecordedRequest& r, const std::string& site) {
  // Shared check for auth requests. Each asks for JSON, sends the site as origin and the site plus
  // "/" as referer, and sends no authorization header.
  EXPECT_EQ(r.header("accept"), "application/json");
  EXPECT_EQ(r.header("origin"), site);
  EXPECT_EQ(r.header("referer"), site + "/");
  EXPECT_EQ(r.header("authorization"), std::nullopt);
}

TEST(SendVerificationCode, SmsIsAGetWithTheFormEncodedQuery) {
  FakeService service;
  service.on("GET", "/auth/sendsms", [](const auto&) { return Response{200, "{}"}; });
  // The phone number's leading plus is form-encoded as %2B. country_code is always present, even
  // when it normalizes to empty, as in the "+" case.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "phonenumber=%2B8613800000000&country_code=86"},
      {"+852", "phonenumber=%2B8613800000000&country_code=852"},
      {"+", "phonenumber=%2B8613800000000&country_code="},
  };
  for (const auto& [country, query] : cases) {
    // The site URL carries a "/v1/" path, yet the request goes to "/auth/sendsms". The site's path
    // is therefore not prefixed to endpoint paths. The method and phone number are trimmed first.
    auto sent = send_verification_code({service.url("/v1/"), " phone ", " +8613800000000 ", country});
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(sent->message, "验证码已发送。");
    // The "{}" reply yields the defaults: the fixed message, 300 seconds and no verify code.
    EXPECT_EQ(sent->expiresInSeconds, 300u);
    EXPECT_EQ(sent->verifyCode, std::nullopt);
    // One service serves all three cases, so the latest recorded request belongs to the current
    // case.
    const RecordedRequest r = service.requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/auth/sendsms");
    EXPECT_EQ(r.query, query);
    EXPECT_EQ(r.body, "");
    expect_site_headers(r, service.url());
  }
}

// Email sending posts only the trimmed address as to_email. The given "+852" country code appears
// in neither the body nor the query.
TEST(SendVerificationCode, EmailIsAPostOfTheAddress) {
  FakeService service;
  service.on("POST", "/auth/emailVerifyCode", [](const auto&) {
    return Response{200, R"({"message":"ok","verifyCode":"1234"})"};
  });
  auto sent = send_verification_code({service.url(), "email", "  a@b.example ", "+852"});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent->message, "ok");
  // A verifyCode returned by the service is passed through to the caller.
  EXPECT_EQ(sent->verifyCode, "1234");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"to_email":"a@b.example"})");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  expect_site_headers(requests[0], service.url());
}

// Each row maps a reply to the expected message, expiry and code. expires_in_seconds counts only
// as a non-negative integer; a string, a negative or a fractional value falls back to 300. A
// non-integer expiresInSeconds ("x") does not block the snake-case key, which gives 60. A blank
// message falls back to the default. A message nested under "data" is not read, and a non-object
// reply still succeeds with every default.
TEST(SendVerificationCode, ReadsTheAnswerWithDefaults) {
  const std::vector<std::tuple<std::string, std::string, std::uint64_t, std::optional<std::string>>> cases = {
      {"{}", "验证码已发送。", 300, std::nullopt},
      {R"({"message":"  ","expires_in_seconds":120})", "验证码已发送。", 120, std::nullopt},
      {R"({"expires_in_seconds":"120"})", "验证码已发送。", 300, std::nullopt},
      {R"({"expires_in_seconds":-5})", "验证码已发送。", 300, std::nullopt},
      {R"({"expires_in_seconds":120.5})", "验证码已发送。", 300, std::nullopt},
      {R"({"expiresInSeconds":"x","expires_in_seconds":60})", "验证码已发送。", 60, std::nullopt},
      {R"({"message":" sent ","verify_code":"9"})", "sent", 300, "9"},
      {R"({"data":{"message":"nested"}})", "验证码已发送。", 300, std::nullopt},
      {"[1]", "验证码已发送。", 300, std::nullopt},
  };
  for (const auto& [reply, message, expires, code] : cases) {
    // Each case gets a fresh service whose handler returns this case's reply. The by-reference
    // capture stays valid because the service dies within the same loop pass.
    FakeService service;
    service.on("GET", "/auth/sendsms", [&](const auto&) { return Response{200, reply}; });
    auto sent = send_verification_code({service.url(), "phone", "1", std::nullopt});
    ASSERT_TRUE(sent.ok()) << reply << ": " << sent.error();
    EXPECT_EQ(sent->message, message) << reply;
    EXPECT_EQ(sent->expiresInSeconds, expires) << reply;
    EXPECT_EQ(sent->verifyCode, code) << reply;
  }
}

// Input errors are reported before any request. Transport, status and parse failures carry a fixed
// prefix followed by a cause, which is why the match uses StartsWith.
TEST(SendVerificationCode, FailuresComeBeforeOrFromTheRequest) {
  FakeService service;
  service.on("GET", "/auth/sendsms", [](const auto&) { return Response{500, R"({"message":"busy"})"}; });
  service.on("POST", "/auth/emailVerifyCode", [](const auto&) { return Response{200, "not json", "text/plain"}; });
  // Nothing listens on this port, so requests to it fail at connection time.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_util::closed_port());
  struct Case {
    account::SendVerificationCodeOptions options;
    std::string message;
  };
  // Method is checked before the identity field, and an unparseable site ("::") fails before
  // sending. The 500 reply's "busy" comes from its JSON message. The email handler returns a 200
  // plain-text body, which fails as invalid JSON.
  const std::vector<Case> cases = {
      {{service.url(), "Phone", "1", std::nullopt}, std::string(kBadMethod)},
      {{service.url(), "phone", "  ", std::nullopt}, "手机号不能为空。"},
      {{service.url(), "email", "", std::nullopt}, "邮箱不能为空。"},
      {{"::", "phone", "1", std::nullopt}, "Invalid site URL: "},
      {{service.url(), "phone", "1", std::nullopt}, "Send SMS code failed with HTTP 500: busy"},
      {{service.url(), "email", "a@b", std::nullopt}, "Send email code response was not valid JSON: "},
      {{closed, "phone", "1", std::nullopt}, "Send SMS code request failed: "},
      {{closed, "email", "a@b", std::nullopt}, "Send email code request failed: "},
  };
  for (const Case& c : cases) {
    auto sent = send_verification_code(c.options);
    ASSERT_FALSE(sent.ok()) << c.message;
    EXPECT_THAT(sent.error(), StartsWith(c.message));
  }
  // Only the two cases that reached the service sent anything.
  EXPECT_EQ(service.requests().size(), 2u);
}

// ---- Sign-in ----------------------------------------------------------------------------------

struct SignInService {
  FakeService service;
  // The handlers read these fields at request time through the captured this, so a test may
  // reassign them after construction to change the replies.
  std::string sign_in_reply = R"({"token":"session-1","user_id":"u-reply","username":" 小明 ","keyId":"k-reply"})";
  std::string issue_reply = R"({"apiKey":"sk-belvo-issued","billingMode":"subscription"})";

  // The SMS and email sign-in paths share one reply. The key-issue path answers the second request
  // of a successful login.
  SignInService() {
    for (const char* path : {"/auth/smsSignIn", "/auth/emailSignIn"})
      service.on("POST", path, [this](const auto&) { return Response{200, sign_in_reply}; });
    service.on("POST", "/admin/api-keys/issue", [this](const auto&) { return Response{200, issue_reply}; });
  }
};

// The sign-in body has its keys sorted alphabetically. The country defaults to "86" and the blank
// invite is omitted. The result merges sign-in fields with issue fields: token becomes authToken,
// user_id becomes userId, username is trimmed, and keyId is kept. apiKey and billingMode come from
// the issue reply.
TEST(LoginWithVerificationCode, PhoneSignInSendsTheSortedBodyThenIssuesTheKey) {
  SignInService s;
  auto login =
      login_with_verification_code({s.service.url(), "phone", " 13800000000 ", std::nullopt, " 123456 ", "  "});
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(
      support::to_json(*login),
      R"({"apiKey":"sk-belvo-issued","authToken":"session-1","userId":"u-reply","username":"小明","keyId":"k-reply","billingMode":"subscription"})");

  const auto requests = s.service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/auth/smsSignIn");
  EXPECT_EQ(
      requests[0].body,
      R"({"country_code":"86","phonenumber":"13800000000","register_source":"kavuro-desktop","verify_code":"123456"})");
  expect_site_headers(requests[0], s.service.url());
  EXPECT_EQ(requests[1].path, "/admin/api-keys/issue");
  // The key-issue request carries the session token as a bearer credential and no origin header,
  // unlike the sign-in request.
  EXPECT_EQ(requests[1].header("authorization"), "Bearer session-1");
  EXPECT_EQ(requests[1].header("origin"), std::nullopt);
}

// access_token is accepted as the session token. userId and key_id from the issue reply fill what
// the sign-in reply lacks. With no billingMode, "wallet_payg" is used, and with no username the
// field is left out. The email body omits the country and trims the invite.
TEST(LoginWithVerificationCode, EmailSignInWithInviteCode) {
  SignInService s;
  s.sign_in_reply = R"({"access_token":"session-2"})";
  s.issue_reply = R"({"apiKey":"sk-belvo-e","userId":"u-issue","key_id":"k-issue"})";
  auto login = login_with_verification_code({s.service.url(), "email", "a@b.example", "+852", "9", " AB_c-12 "});
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(
      support::to_json(*login),
      R"({"apiKey":"sk-belvo-e","authToken":"session-2","userId":"u-issue","keyId":"k-issue","billingMode":"wallet_payg"})");
  const auto requests = s.service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/auth/emailSignIn");
  EXPECT_EQ(requests[0].body,
            R"({"email":"a@b.example","invite_code":"AB_c-12","register_source":"kavuro-desktop","verify_code":"9"})");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer session-2");
}

TEST(LoginWithVerificationCode, PhoneBodyCarriesTheNormalizedCountryAndInvite) {
  SignInService s;
  // "++852" is normalized to "852", and "abcd" is placed in sorted key order within the body.
  ASSERT_TRUE(login_with_verification_code({s.service.url(), "phone", "5", "++852", "1", "abcd"}).ok());
  EXPECT_EQ(
      s.service.requests()[0].body,
      R"({"country_code":"852","invite_code":"abcd","phonenumber":"5","register_source":"kavuro-desktop","verify_code":"1"})");
}

TEST(LoginWithVerificationCode, NeedsASessionTokenBeforeAnyKeyIssue) {
  // These replies have no usable top-level string token: an empty object, a blank token (the first
  // string member decides, so accessToken is never consulted), a token nested under "data", an
  // array and a number. Each case ends after the sign-in request, with no key issue.
  for (const std::string& reply :
       std::vector<std::string>{R"({})", R"({"token":"  ","accessToken":"session"})", R"({"data":{"token":"t"}})",
                                R"(["token"])", R"({"token":5})"}) {
    SignInService s;
    s.sign_in_reply = reply;
    auto login = login_with_verification_code({s.service.url(), "phone", "1", std::nullopt, "1", std::nullopt});
    ASSERT_FALSE(login.ok()) << reply;
    EXPECT_EQ(login.error(), "Login response did not contain a session token.") << reply;
    EXPECT_EQ(s.service.requests().size(), 1u) << reply;
  }
}

TEST(LoginWithVerificationCode, FailuresInOrder) {
  SignInService s;
  // The apiKey here is present but not accepted, so login fails at the last step with the
  // missing-key message.
  s.issue_reply = R"({"apiKey":"not-ours"})";
  FakeService refusing;
  // This service refuses sign-in with a 401. The nested error.message "bad code" ends up in the
  // error text.
  refusing.on("POST", "/auth/smsSignIn", [](const auto&) {
    return Response{401, R"({"error":{"message":"bad code"}})"};
  });
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_util::closed_port());
  struct Case {
    account::VerificationCodeLoginOptions options;
    std::string message;
  };
  // Rows follow the check order: site URL, method, identity, code, invite, then transport, HTTP
  // status and the key-issue reply.
  const std::vector<Case> cases = {
      {{"", "phone", "1", std::nullopt, "1", std::nullopt}, "Invalid site URL: "},
      {{s.service.url(), "sms", "1", std::nullopt, "1", std::nullopt}, std::string(kBadMethod)},
      {{s.service.url(), "email", " ", std::nullopt, "1", std::nullopt}, "邮箱不能为空。"},
      {{s.service.url(), "phone", "1", std::nullopt, "  ", std::nullopt}, "验证码不能为空。"},
      {{s.service.url(), "phone", "1", std::nullopt, "1", "abc"}, std::string(kBadInvite)},
      {{closed, "phone", "1", std::nullopt, "1", std::nullopt}, "Verification code login request failed: "},
      {{refusing.url(), "phone", "1", std::nullopt, "1", std::nullopt},
       "Verification code login failed with HTTP 401: bad code"},
      {{s.service.url(), "phone", "1", std::nullopt, "1", std::nullopt},
       "Wallet API key issue response did not contain a Kavuro API key."},
  };
  for (const Case& c : cases) {
    auto login = login_with_verification_code(c.options);
    ASSERT_FALSE(login.ok()) << c.message;
    EXPECT_THAT(login.error(), StartsWith(c.message));
    // Expected texts ending in ": " are prefixes for an appended cause; any other text must match
    // the whole error.
    if (!c.message.ends_with(": ")) {
      EXPECT_EQ(login.error(), c.message);
    }
  }
  // Only the last case got as far as the service (sign-in and key issue).
  EXPECT_EQ(s.service.requests().size(), 2u);
}

}  // namespace
}  // namespace account
