#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/reply.h"
#include "support/result.h"

typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace shell {

// The application's own pages live on this scheme and host; nothing else may call the bridge.
inline constexpr std::string_view kAppScheme = "belvo";
inline constexpr std::string_view kAppOrigin = "belvo://localhost";
// Name of the WebKit message handler the page posts its calls to.
inline constexpr std::string_view kBridgeHandlerName = "belvo";
// Upper bound of one call's argument text; far above anything the page sends.
inline constexpr std::size_t kMaxArgsBytes = 16 * 1024 * 1024;

bool is_app_uri(std::string_view uri);

// One page call after the bridge has checked its form.
struct BridgeMessage {
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;
};

// The argument object from its JSON text (the page's JSON.stringify of `args`).
support::Result<nlohmann::json> parse_args_json(std::string_view text);

// Reads a message posted by the page: {cmd: string, args?: object | ArrayBuffer | typed array}.
support::Result<BridgeMessage> read_bridge_message(JSCValue* message);

// The reply handle for a WebKit message; keeps the reply alive until it is answered.
ReplyPtr make_webkit_reply(WebKitScriptMessageReply* reply);

}  // namespace shell
