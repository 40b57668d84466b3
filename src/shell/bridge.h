#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_config/config.h"
#include "shell/reply.h"
#include "support/result.h"

typedef struct _GBytes GBytes;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// The application's own pages live on this scheme and host; nothing else may call the bridge.
inline constexpr std::string_view kAppScheme = "belvo";
inline constexpr std::string_view kAppOrigin = "belvo://localhost";
// Name of the WebKit message handler the page posts its calls to.
inline constexpr std::string_view kBridgeHandlerName = "belvo";
// Upper bound of one call's argument text; far above anything the page sends.
inline constexpr std::size_t kMaxArgsBytes = 16 * 1024 * 1024;
// Upper bound of the arguments' nesting; the page's records are a few levels deep.
inline constexpr std::size_t kMaxArgsDepth = 256;
// Argument texts up to this size are parsed as they arrive; larger ones on a worker thread, so the
// window stays responsive.
inline constexpr std::size_t kInlineArgsBytes = 64 * 1024;

bool is_app_uri(std::string_view uri);
// Whether `uri` is a page of the application: its own scheme, and in a development build the
// development server's origin too (no other build trusts that origin).
bool is_app_page(const app_config::AppConfig& config, std::string_view uri);
// The address the window loads at start.
std::string start_page_url(const app_config::AppConfig& config);

// One page call after the bridge has checked its form.
struct BridgeMessage {
  std::string cmd;
  // False when the name held a lone surrogate: it then matches no command, and `cmd` shows it
  // with U+FFFD in its place.
  bool cmd_well_formed = true;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;
};

// The argument object from its JSON text (the page's JSON.stringify of `args`).
support::Result<nlohmann::json> parse_args_json(std::string_view text);

// A posted message as the main thread takes it apart: only JavaScript values are read here, the
// argument text is parsed by `finish_bridge_message`, on any thread.
struct PostedMessage {
  enum class Args { Absent, Bytes, JsonText };
  std::string cmd;
  bool cmd_well_formed = true;  // see BridgeMessage
  Args args_form = Args::Absent;
  // JsonText: the argument object's JSON text; when it came as a string, the engine's UTF-8 bytes
  // themselves (a copy of a big text would cost the main loop as much again).
  std::string args;
  std::shared_ptr<GBytes> args_bytes;
  std::string_view args_text() const;
};

// Reads a message posted by the page: {cmd: string, args?: object | string | ArrayBuffer | typed
// array}. A string `args` is the argument object's JSON text (what the page's bridge script sends).
support::Result<PostedMessage> read_posted_message(JSCValue* message);
support::Result<BridgeMessage> finish_bridge_message(PostedMessage posted);

// The page's end of the shell for one web view (main thread). Calls reach `deliver` in the order the
// page posted them: a call whose arguments are large is parsed on a worker, and the calls posted
// after it wait until it has been handed over. A malformed message is answered at once with the
// bridge's message.
//
// Answers go back through WebKit's reply handles. WebKit reads an answer's value in its own script
// context for page messages, which it drops after some seconds without messages and then makes anew;
// a value made in any other context leaves strings of one script engine in the tables of another,
// and the process crashes later when WebKit drops its context. So an answer's value is made only
// while WebKit's current context is known: during the delivery of a message, or else during the
// result of a tiny evaluation in the page, which WebKit hands over in that same context.
class Bridge {
public:
  using DeliverMessage = std::function<void(BridgeMessage&&, ReplyPtr)>;
  Bridge(WebKitWebView* view, DeliverMessage deliver);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One message as the page posted it.
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  // Refuses a message as a whole (it is not read).
  void refuse(WebKitScriptMessageReply* reply, std::string message);

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace shell
