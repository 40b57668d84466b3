/*
 * Tests the shell's side of the page bridge. It covers which URIs count as the application's
 * origin and pages, and how argument text is bounded in size and nesting and parsed. It also
 * covers how a value posted from JavaScript is read into a command name and arguments, and how
 * plugin-form names are recognised and checked against the capability. Posted values are built by
 * evaluating scripts in a JavaScriptCore context, then passed through read_posted_message and
 * finish_bridge_message in that order.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <optional>

#include "app_config/config.h"
#include "shell/router.h"
#include "support/text.h"

namespace shell {
namespace {

TEST(Bridge, OnlyTheApplicationsOwnPagesAreItsOrigin) {
  EXPECT_TRUE(is_app_uri("belvo://localhost/index.html"));
  EXPECT_TRUE(is_app_uri("belvo://localhost/"));
  // Each refused form differs from the accepted one by one detail: no path slash, a longer host,
  // another host, another scheme, an upper-case scheme or nothing at all. So the match is neither
  // a prefix test nor case-insensitive.
  for (const char* uri : {"belvo://localhost", "belvo://localhost.evil/", "belvo://other/index.html",
                          "http://localhost/index.html", "https://kavuro.com/", "about:blank", "file:///index.html",
                          "BELVO://localhost/", ""})
    EXPECT_FALSE(is_app_uri(uri)) << uri;
}

TEST(Bridge, OnlyADevelopmentBuildLoadsAndTrustsTheDevelopmentServer) {
  app_config::AppConfig config = app_config::build_app_config();
  const char* dev_pages[] = {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/src/main.tsx"};
  // Each foreign address changes one part of the development page: the port, the digits after it,
  // the missing path slash, the host spelling, the scheme or a suffix on the host.
  const char* foreign[] = {"http://127.0.0.1:5174/", "http://127.0.0.1:51730/", "http://127.0.0.1:5173",
                           "http://localhost:5173/", "https://127.0.0.1:5173/", "http://127.0.0.1:5173.evil/"};
  // The same config is tried both ways; the packaged page stays an app page in both, while the
  // development server's pages count only when load_from_dev_server is set.
  for (bool dev : {false, true}) {
    config.load_from_dev_server = dev;
    EXPECT_EQ(start_page_url(config), dev ? "http://127.0.0.1:5173/" : "belvo://localhost/index.html");
    EXPECT_TRUE(is_app_page(config, "belvo://localhost/index.html"));
    for (const char* uri : dev_pages) EXPECT_EQ(is_app_page(config, uri), dev) << uri;
    for (const char* uri : foreign) EXPECT_FALSE(is_app_page(config, uri)) << uri;
  }
}

TEST(Bridge, ArgumentText) {
  // Equality of JSON objects does not depend on key order, so the reordered keys still compare
  // equal.
  EXPECT_EQ(parse_args_json(R"({"b":1,"a":[2]})").value(), nlohmann::json({{"a", {2}}, {"b", 1}}));
  // Valid JSON that is not an object (an array, a string, null) gets a different message from text
  // that does not parse, and empty text counts as unparsable.
  const std::pair<const char*, const char*> bad[] = {
      {"[1]", "Invalid bridge message: the arguments must be an object"},
      {"\"x\"", "Invalid bridge message: the arguments must be an object"},
      {"null", "Invalid bridge message: the arguments must be an object"},
      {"{\"a\":", "Invalid bridge message: the arguments are not JSON"},
      {"", "Invalid bridge message: the arguments are not JSON"},
  };
  for (const auto& [text, message] : bad) EXPECT_EQ(parse_args_json(text).error(), message) << text;
  // All-space text would also fail to parse, so the expected "too large" shows the size is checked
  // before any parse.
  EXPECT_EQ(parse_args_json(std::string(kMaxArgsBytes + 1, ' ')).error(),
            "Invalid bridge message: the arguments are too large");
}

// nested_list(3) gives "[[[]]]": `depth` opening brackets, then as many closing ones.
std::string nested_list(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Bridge, ArgumentsNestedTooDeeplyAreRefusedBeforeParsing) {
  const std::string too_deep = "Invalid bridge message: the arguments are nested too deeply";
  // The outer object is one level, so kMaxArgsDepth - 1 lists inside it reach exactly
  // kMaxArgsDepth levels and pass; one more list is refused.
  const std::string at_limit = "{\"a\":" + nested_list(kMaxArgsDepth - 1) + "}";
  EXPECT_TRUE(parse_args_json(at_limit).ok());
  EXPECT_EQ(parse_args_json("{\"a\":" + nested_list(kMaxArgsDepth) + "}").error(), too_deep);
  // Far beyond any stack: refused, not parsed.
  EXPECT_EQ(parse_args_json("{\"a\":" + nested_list(1'000'000) + "}").error(), too_deep);
  // Brackets inside texts, escaped quotes included, are not nesting.
  const std::string text = "{\"a\":\"\\\"" + std::string(1000, '[') + "\"}";
  EXPECT_EQ(parse_args_json(text).value().at("a").get<std::string>(), "\"" + std::string(1000, '['));
}

// Posts what `script` builds (as the page would) and reads it as the bridge does.
support::Result<BridgeMessage> read_message(const char* script) {
  // Made on first use and kept for every later read, so all scripts in this file share one
  // context.
  static JSCContext* ctx = jsc_context_new();
  // A length of -1 has the script read up to its terminating NUL.
  JSCValue* message = jsc_context_evaluate(ctx, script, -1);
  auto posted = read_posted_message(message);
  g_object_unref(message);
  // A failure from the first step is passed on unchanged; only a value that was read goes on to
  // finish_bridge_message.
  if (!posted) return support::fail(posted.error());
  return finish_bridge_message(std::move(posted).value());
}

TEST(Bridge, NamesAreReadWholeAndLoneSurrogatesMarked) {
  struct Case {
    const char* script;
    std::string cmd;
    bool well_formed;
  };
  // An escaped NUL stays in the name (19 letters, NUL and 'x' make 21 bytes). A lone high or low
  // surrogate becomes U+FFFD (EF BF BD) and marks the name not well formed, while a proper pair
  // becomes one four-byte UTF-8 character.
  const Case cases[] = {
      {"({ cmd: 'clear_login_session\\u0000x' })", std::string("clear_login_session\0x", 21), true},
      {"({ cmd: 'plugin:app|name\\uD800/../evil' })", "plugin:app|name\xEF\xBF\xBD/../evil", false},
      {"({ cmd: 'detect_codex\\uDC00' })", "detect_codex\xEF\xBF\xBD", false},
      {"({ cmd: '\\uD83D\\uDE00 caf\\u00e9 \\u4e2d' })", "\xF0\x9F\x98\x80 caf\xC3\xA9 \xE4\xB8\xAD", true},
      {"({ cmd: '' })", "", true},
  };
  for (const auto& c : cases) {
    auto message = read_message(c.script);
    ASSERT_TRUE(message) << c.script << ": " << message.error();
    EXPECT_EQ(message->cmd, c.cmd) << c.script;
    EXPECT_EQ(message->cmd_well_formed, c.well_formed) << c.script;
  }
}

TEST(Bridge, ArgumentsComeAsObjectsAsTheirJsonTextOrAsBytes) {
  // A missing and a null `args` both give an empty object; a string is parsed as JSON text, and an
  // escaped NUL inside it survives as a one-byte string.
  const std::pair<const char*, nlohmann::json> good[] = {
      {"({ cmd: 'x' })", nlohmann::json::object()},
      {"({ cmd: 'x', args: null })", nlohmann::json::object()},
      {"({ cmd: 'x', args: { agentId: 'codex', n: [1] } })", {{"agentId", "codex"}, {"n", {1}}}},
      {"({ cmd: 'x', args: JSON.stringify({ agentId: 'codex', nul: '\\u0000' }) })",
       {{"agentId", "codex"}, {"nul", std::string(1, '\0')}}},
  };
  for (const auto& [script, args] : good) {
    auto message = read_message(script);
    ASSERT_TRUE(message) << script << ": " << message.error();
    EXPECT_EQ(message->args, args) << script;
    EXPECT_FALSE(message->bytes_payload) << script;
  }
  // A typed array and a bare ArrayBuffer are both taken as a bytes payload rather than as
  // arguments.
  EXPECT_TRUE(read_message("({ cmd: 'x', args: new Uint8Array([1, 2]) })")->bytes_payload);
  EXPECT_TRUE(read_message("({ cmd: 'x', args: new ArrayBuffer(4) })")->bytes_payload);

  // A value that is not an object, or an object without a string `cmd`, fails before its arguments
  // are looked at. A self-referencing object cannot be turned into JSON text, so it is reported as
  // not JSON. The 50,000-level text is refused for depth rather than parsed.
  const std::pair<const char*, const char*> bad[] = {
      {"42", "Invalid bridge message: expected an object with a command name"},
      {"'detect_codex'", "Invalid bridge message: expected an object with a command name"},
      {"[1]", "Invalid bridge message: expected an object with a command name"},
      {"({ cmd: 7 })", "Invalid bridge message: the command name must be a string"},
      {"({ args: {} })", "Invalid bridge message: the command name must be a string"},
      {"({ cmd: 'x', args: '{\"a\":' })", "Invalid bridge message: the arguments are not JSON"},
      // A lone surrogate would cut the text short: '{"a":1}' must not pass for it.
      {"({ cmd: 'x', args: '{\"a\":1}\\uD800' })", "Invalid bridge message: the arguments are not JSON"},
      {"({ cmd: 'x', args: '[1]' })", "Invalid bridge message: the arguments must be an object"},
      {"({ cmd: 'x', args: 5 })", "Invalid bridge message: the arguments must be an object"},
      {"(() => { const a = {}; a.self = a; return { cmd: 'x', args: a }; })()",
       "Invalid bridge message: the arguments are not JSON"},
      {"({ cmd: 'x', args: '{\"v\":' + '['.repeat(50000) + ']'.repeat(50000) + '}' })",
       "Invalid bridge message: the arguments are nested too deeply"},
  };
  for (const auto& [script, error] : bad) EXPECT_EQ(read_message(script).error(), error) << script;
}

TEST(Plugins, OnlyNamesOfThePluginFormAreCheckedAgainstTheCapability) {
  for (const char* cmd : {"plugin:app|name", "plugin:clipboard-manager|read_text", "plugin:fs|read_file",
                          "plugin:window|setTitle"})
    EXPECT_TRUE(is_plugin_command(cmd)) << cmd;
  // Refused forms include a trailing NUL, a replacement character, an empty plugin or command
  // part, no bar, an upper-case plugin name, a trailing space, a slash and a second bar.
  // "setTitle" above shows capitals are allowed in the command part.
  for (std::string cmd : {std::string("plugin:app|name\0", 16), std::string("plugin:app|name\xEF\xBF\xBD/../evil"),
                          std::string("plugin:app|"), std::string("plugin:|name"), std::string("plugin:app"),
                          std::string("plugin:App|name"), std::string("plugin:app|name "),
                          std::string("plugin:app|na/me"), std::string("plugin:a|b|c"), std::string("detect_codex")})
    EXPECT_FALSE(is_plugin_command(cmd)) << cmd;
}

// Keeps the answer a plugin command gives.
struct KeptReply final : Reply {
  // Only the first answer sent is kept; any later one is ignored.
  std::optional<Answer> answer;
  void send(Answer a) override {
    if (!answer) answer = std::move(a);
  }
};

TEST(Plugins, GrantedCommandsWithoutAHandlerAreNotFoundAndUngrantedOnesAreRefused) {
  const app_config::AppConfig config = app_config::build_app_config();
  CommandContext ctx;
  ctx.config = &config;
  ctx.window_label = "main";
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:event|listen", "Command plugin:event|listen not found"},
      {"plugin:event|emit", "Command plugin:event|emit not found"},
      {"plugin:window|inner_size", "Command plugin:window|inner_size not found"},
      {"plugin:path|resolve_directory", "Command plugin:path|resolve_directory not found"},
      // Granted but left out of this build.
      {"plugin:clipboard-manager|read_text", "Command plugin:clipboard-manager|read_text not found"},
      {"plugin:updater|check", "Command plugin:updater|check not found"},
      // Not granted by the capability.
      {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:clipboard-manager|write_text", "Command plugin:clipboard-manager|write_text not allowed by ACL"},
      {"plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:window|no_such_query", "Command plugin:window|no_such_query not allowed by ACL"},
  };
  for (const auto& [cmd, message] : cases) {
    // A fresh reply for each case, so one case's answer cannot stand in for another's.
    auto reply = std::make_shared<KeptReply>();
    // Not found is the shell's answer to a call no row provides.
    if (!Router(commands()).invoke(Call{cmd, nlohmann::json::object(), false, reply}, ctx))
      reply->send(support::fail(support::format("Command {} not found", {std::string(cmd)})));
    // Because only the first answer is kept, the "not allowed by ACL" cases show the router itself
    // refused names it has no row for, such as no_such_query. Otherwise the fallback "not found"
    // would be what is read here.
    ASSERT_TRUE(reply->answer) << cmd;
    EXPECT_EQ(reply->answer->error(), message) << cmd;
  }
}

TEST(Plugins, TheCapabilityGrantsExactlyItsCommandsToTheMainWindow) {
  const app_config::Capability capability = app_config::build_app_config().capability;
  // Grants are exact: an empty command part or a trailing space is refused below. A window label
  // other than "main" gets nothing, even for a granted command.
  for (const char* cmd : {"plugin:clipboard-manager|read_text", "plugin:window|start_dragging", "plugin:updater|check",
                          "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
                          "plugin:app|version", "plugin:app|name", "plugin:window|title"})
    EXPECT_TRUE(plugin_command_allowed(capability, "main", cmd)) << cmd;
  for (const char* cmd : {"plugin:clipboard-manager|write_text", "plugin:clipboard-manager|read_image",
                          "plugin:window|set_title", "plugin:shell|open", "plugin:fs|read_file", "plugin:app|",
                          "plugin:updater|check "})
    EXPECT_FALSE(plugin_command_allowed(capability, "main", cmd)) << cmd;
  EXPECT_FALSE(plugin_command_allowed(capability, "other", "plugin:app|version"));
}

}  // namespace
}  // namespace shell
