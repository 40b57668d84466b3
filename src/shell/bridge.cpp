#include "shell/bridge.h"

#include <glib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "support/text.h"

namespace shell {

using support::fail;

bool is_app_uri(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

namespace {

// Whether brackets open deeper than `limit` anywhere in `json` (strings skipped). Checked before
// parsing, so no deep value is ever built.
bool nested_deeper_than(std::string_view json, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// `source`, a function of one argument, called with `arg` in the value's own context.
JSCValue* call_function(JSCValue* arg, const char* source) {
  JSCContext* ctx = jsc_value_get_context(arg);
  JSCValue* fn = jsc_context_evaluate(ctx, source, -1);
  JSCValue* result = jsc_value_function_call(fn, JSC_TYPE_VALUE, arg, G_TYPE_NONE);
  g_object_unref(fn);
  if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
  return result;
}

// The whole text of a JavaScript string as UTF-8, NULs included. JavaScriptCore's conversion stops
// at a lone surrogate, so such a string is converted with U+FFFD in its place and reported.
struct StringText {
  std::shared_ptr<GBytes> bytes;
  bool well_formed = true;
};

std::string_view bytes_view(const std::shared_ptr<GBytes>& bytes) {
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes.get(), &size) : nullptr;
  return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}

StringText string_text(JSCValue* string) {
  StringText out;
  JSCValue* check = call_function(string, "(s) => s.isWellFormed()");
  out.well_formed = jsc_value_to_boolean(check);
  g_object_unref(check);
  JSCValue* text = out.well_formed ? JSC_VALUE(g_object_ref(string)) : call_function(string, "(s) => s.toWellFormed()");
  out.bytes = std::shared_ptr<GBytes>(jsc_value_to_string_as_bytes(text), [](GBytes* b) {
    if (b) g_bytes_unref(b);
  });
  g_object_unref(text);
  return out;
}

// The JSON text of a JavaScript value (JSON.stringify); nothing when it has none.
std::optional<std::string> value_json(JSCValue* value) {
  gchar* text = jsc_value_to_json(value, 0);
  JSCContext* ctx = jsc_value_get_context(value);
  if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
  if (!text) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

constexpr std::string_view kNotAnObjectMessage = "Invalid bridge message: expected an object with a command name";
constexpr std::string_view kNameNotTextMessage = "Invalid bridge message: the command name must be a string";
constexpr std::string_view kNotJsonMessage = "Invalid bridge message: the arguments are not JSON";

}  // namespace

bool is_app_page(const app_config::AppConfig& config, std::string_view uri) {
  if (is_app_uri(uri)) return true;
  // The server's URL ends with "/", so a longer port or another host never passes.
  const std::string_view dev = config.dev_server_url;
  return config.load_from_dev_server && !dev.empty() && uri.substr(0, dev.size()) == dev;
}

std::string start_page_url(const app_config::AppConfig& config) {
  if (config.load_from_dev_server) return config.dev_server_url;
  return std::string(kAppOrigin) + "/" + config.window.url;
}

support::Result<nlohmann::json> parse_args_json(std::string_view text) {
  if (text.size() > kMaxArgsBytes) return fail("Invalid bridge message: the arguments are too large");
  if (nested_deeper_than(text, kMaxArgsDepth)) return fail("Invalid bridge message: the arguments are nested too deeply");
  nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) return fail(std::string(kNotJsonMessage));
  if (!args.is_object()) return fail("Invalid bridge message: the arguments must be an object");
  return args;
}

support::Result<PostedMessage> read_posted_message(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return fail(std::string(kNotAnObjectMessage));
  PostedMessage out;
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  const bool cmd_ok = jsc_value_is_string(cmd);
  if (cmd_ok) {
    const StringText name = string_text(cmd);
    out.cmd = bytes_view(name.bytes);
    out.cmd_well_formed = name.well_formed;
  }
  g_object_unref(cmd);
  if (!cmd_ok) return fail(std::string(kNameNotTextMessage));

  JSCValue* args = jsc_value_object_get_property(message, "args");
  support::Result<PostedMessage> result = fail(std::string(kNotJsonMessage));
  if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
    result = std::move(out);
  } else if (jsc_value_is_typed_array(args) || jsc_value_is_array_buffer(args)) {
    out.args_form = PostedMessage::Args::Bytes;
    result = std::move(out);
  } else if (jsc_value_is_string(args)) {
    // The page's bridge script sends the arguments' JSON text, which never holds a lone surrogate.
    StringText text = string_text(args);
    if (text.well_formed) {
      out.args_form = PostedMessage::Args::JsonText;
      out.args_bytes = std::move(text.bytes);
      result = std::move(out);
    }
  } else if (auto text = value_json(args)) {
    out.args_form = PostedMessage::Args::JsonText;
    out.args = std::move(*text);
    result = std::move(out);
  }
  g_object_unref(args);
  return result;
}

std::string_view PostedMessage::args_text() const { return args_bytes ? bytes_view(args_bytes) : std::string_view(args); }

support::Result<BridgeMessage> finish_bridge_message(PostedMessage posted) {
  BridgeMessage out;
  out.cmd = std::move(posted.cmd);
  out.cmd_well_formed = posted.cmd_well_formed;
  if (posted.args_form == PostedMessage::Args::Bytes) out.bytes_payload = true;
  if (posted.args_form == PostedMessage::Args::JsonText) {
    auto parsed = parse_args_json(posted.args_text());
    if (!parsed) return fail(parsed.error());
    out.args = std::move(parsed).value();
  }
  return out;
}

namespace {

struct PendingDelivery {
  BridgeMessage message;
  ReplyPtr reply;
  DeliverMessage deliver;
};

gboolean deliver_on_main(gpointer data) {
  std::unique_ptr<PendingDelivery> pending(static_cast<PendingDelivery*>(data));
  pending->deliver(std::move(pending->message), std::move(pending->reply));
  return G_SOURCE_REMOVE;
}

}  // namespace

void receive_bridge_message(JSCValue* message, ReplyPtr reply, DeliverMessage deliver) {
  auto posted = read_posted_message(message);
  if (!posted) {
    reply->send(fail(posted.error()));
    return;
  }
  if (posted->args_text().size() <= kInlineArgsBytes) {
    auto finished = finish_bridge_message(std::move(posted).value());
    if (!finished)
      reply->send(fail(finished.error()));
    else
      deliver(std::move(finished).value(), std::move(reply));
    return;
  }
  std::thread([posted = std::move(posted).value(), reply = std::move(reply), deliver = std::move(deliver)]() mutable {
    auto finished = finish_bridge_message(std::move(posted));
    if (!finished) {
      reply->send(fail(finished.error()));
      return;
    }
    auto* pending = new PendingDelivery{std::move(finished).value(), std::move(reply), std::move(deliver)};
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_on_main, pending, nullptr);
  }).detach();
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
