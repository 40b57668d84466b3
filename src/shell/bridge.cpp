#include "shell/bridge.h"

#include <glib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "support/text.h"

namespace shell {

using support::fail;

bool is_app_uri(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

support::Result<nlohmann::json> parse_args_json(std::string_view text) {
  if (text.size() > kMaxArgsBytes) return fail("Invalid bridge message: the arguments are too large");
  nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) return fail("Invalid bridge message: the arguments are not JSON");
  if (!args.is_object()) return fail("Invalid bridge message: the arguments must be an object");
  return args;
}

support::Result<BridgeMessage> read_bridge_message(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message))
    return fail("Invalid bridge message: expected an object with a command name");
  BridgeMessage out;
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  const bool cmd_ok = jsc_value_is_string(cmd);
  if (cmd_ok) {
    gchar* s = jsc_value_to_string(cmd);
    out.cmd = s;
    g_free(s);
  }
  g_object_unref(cmd);
  if (!cmd_ok) return fail("Invalid bridge message: the command name must be a string");

  JSCValue* args = jsc_value_object_get_property(message, "args");
  support::Result<BridgeMessage> result = fail("");
  if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
    result = std::move(out);
  } else if (jsc_value_is_typed_array(args) || jsc_value_is_array_buffer(args)) {
    out.bytes_payload = true;
    out.args = nlohmann::json::object();
    result = std::move(out);
  } else {
    JSCContext* ctx = jsc_value_get_context(args);
    gchar* text = jsc_value_to_json(args, 0);
    if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
    if (!text) {
      result = fail("Invalid bridge message: the arguments are not JSON");
    } else {
      auto parsed = parse_args_json(text);
      g_free(text);
      if (parsed) {
        out.args = std::move(parsed).value();
        result = std::move(out);
      } else {
        result = fail(parsed.error());
      }
    }
  }
  g_object_unref(args);
  return result;
}

namespace {

// Answer values are built in one context of our own; WebKit copies them into the page.
JSCContext* reply_context() {
  static JSCContext* ctx = jsc_context_new();
  return ctx;
}

class WebKitReply final : public Reply {
public:
  explicit WebKitReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ~WebKitReply() override {
    if (!sent_.exchange(true)) deliver(support::fail("Command ended without an answer"));
    // The last reference may go on a worker thread; the reply itself is released on the main loop.
    g_main_context_invoke(nullptr, release, reply_);
  }

  void send(Answer answer) override {
    if (sent_.exchange(true)) return;
    deliver(std::move(answer));
  }

private:
  struct Pending {
    WebKitScriptMessageReply* reply;
    Answer answer;
  };

  void deliver(Answer answer) {
    auto* pending = new Pending{webkit_script_message_reply_ref(reply_), std::move(answer)};
    g_main_context_invoke(nullptr, answer_on_main, pending);
  }

  static gboolean answer_on_main(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->answer) {
      // Answers travel as JSON text so their members keep their order; the page parses them.
      const std::string text = support::lossy_utf8(pending->answer.value());
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(reply_context(), bytes);
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      g_bytes_unref(bytes);
    } else {
      std::string message = support::lossy_utf8(pending->answer.error());
      for (char& c : message)
        if (c == '\0') c = ' ';
      webkit_script_message_reply_return_error_message(pending->reply, message.c_str());
    }
    webkit_script_message_reply_unref(pending->reply);
    delete pending;
    return G_SOURCE_REMOVE;
  }

  static gboolean release(gpointer reply) {
    webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
    return G_SOURCE_REMOVE;
  }

  WebKitScriptMessageReply* reply_;
  std::atomic<bool> sent_{false};
};

}  // namespace

ReplyPtr make_webkit_reply(WebKitScriptMessageReply* reply) { return std::make_shared<WebKitReply>(reply); }

}  // namespace shell
