#include "shell/bridge.h"

#include <glib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the "\\uXXXX" escape at `at`, or -1.
int escaped_unit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int d = hex_digit(s[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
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

std::optional<DecodedText> decode_string_literal(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  DecodedText out;
  out.text.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.text += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char e = body[i + 1];
    const char* simple = nullptr;
    switch (e) {
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case '/': simple = "/"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
      case 'u': break;
      default: return std::nullopt;
    }
    if (simple) {
      out.text += *simple;
      i += 2;
      continue;
    }
    const int unit = escaped_unit(body, i);
    if (unit < 0) return std::nullopt;
    i += 6;
    std::uint32_t cp = static_cast<std::uint32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escaped_unit(body, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<std::uint32_t>(low - 0xDC00);
        i += 6;
      } else {
        cp = 0xFFFD;
        out.well_formed = false;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp = 0xFFFD;
      out.well_formed = false;
    }
    append_utf8(out.text, cp);
  }
  return out;
}

support::Result<PostedMessage> read_posted_message(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return fail(std::string(kNotAnObjectMessage));
  PostedMessage out;
  // The name is read as its JSON literal: a plain conversion to UTF-8 would stop at a NUL or at a
  // lone surrogate and hand over a shorter name.
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  std::optional<std::string> name;
  if (jsc_value_is_string(cmd)) name = value_json(cmd);
  g_object_unref(cmd);
  if (!name) return fail(std::string(kNameNotTextMessage));
  out.cmd_literal = std::move(*name);

  JSCValue* args = jsc_value_object_get_property(message, "args");
  support::Result<PostedMessage> result = fail(std::string(kNotJsonMessage));
  if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
    result = std::move(out);
  } else if (jsc_value_is_typed_array(args) || jsc_value_is_array_buffer(args)) {
    out.args_form = PostedMessage::Args::Bytes;
    result = std::move(out);
  } else if (auto text = value_json(args)) {
    out.args_form = jsc_value_is_string(args) ? PostedMessage::Args::StringLiteral : PostedMessage::Args::JsonText;
    out.args = std::move(*text);
    result = std::move(out);
  }
  g_object_unref(args);
  return result;
}

support::Result<BridgeMessage> finish_bridge_message(PostedMessage posted) {
  BridgeMessage out;
  auto name = decode_string_literal(posted.cmd_literal);
  if (!name) return fail(std::string(kNameNotTextMessage));
  out.cmd = std::move(name->text);
  out.cmd_well_formed = name->well_formed;
  switch (posted.args_form) {
    case PostedMessage::Args::Absent:
      break;
    case PostedMessage::Args::Bytes:
      out.bytes_payload = true;
      break;
    case PostedMessage::Args::JsonText:
    case PostedMessage::Args::StringLiteral: {
      std::string text = std::move(posted.args);
      if (posted.args_form == PostedMessage::Args::StringLiteral) {
        auto decoded = decode_string_literal(text);
        if (!decoded || !decoded->well_formed) return fail(std::string(kNotJsonMessage));
        text = std::move(decoded->text);
      }
      auto parsed = parse_args_json(text);
      if (!parsed) return fail(parsed.error());
      out.args = std::move(parsed).value();
      break;
    }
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
  if (posted->size() <= kInlineArgsBytes) {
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
