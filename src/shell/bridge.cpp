#include "shell/bridge.h"

#include <glib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// The two string helpers, compiled once for each script context messages arrive in: compiling them
// for every string read would cost more than the read itself. The context is held while it is the
// one in use, so a context made later can never be taken for it.
struct StringHelpers {
  JSCContext* context = nullptr;
  JSCValue* is_well_formed = nullptr;
  JSCValue* to_well_formed = nullptr;
};

const StringHelpers& string_helpers(JSCContext* ctx) {
  static StringHelpers helpers;
  if (helpers.context != ctx) {
    if (helpers.context) {
      g_object_unref(helpers.is_well_formed);
      g_object_unref(helpers.to_well_formed);
      g_object_unref(helpers.context);
    }
    helpers.context = JSC_CONTEXT(g_object_ref(ctx));
    helpers.is_well_formed = jsc_context_evaluate(ctx, "(s) => s.isWellFormed()", -1);
    helpers.to_well_formed = jsc_context_evaluate(ctx, "(s) => s.toWellFormed()", -1);
  }
  return helpers;
}

// `fn`, a function of one argument, called with `arg` (both of one context).
JSCValue* call_helper(JSCValue* fn, JSCValue* arg) {
  JSCValue* result = jsc_value_function_call(fn, JSC_TYPE_VALUE, arg, G_TYPE_NONE);
  JSCContext* ctx = jsc_value_get_context(arg);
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
  const StringHelpers& helpers = string_helpers(jsc_value_get_context(string));
  StringText out;
  JSCValue* check = call_helper(helpers.is_well_formed, string);
  out.well_formed = jsc_value_to_boolean(check);
  g_object_unref(check);
  JSCValue* text = out.well_formed ? JSC_VALUE(g_object_ref(string)) : call_helper(helpers.to_well_formed, string);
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

// ---- Answers ------------------------------------------------------------------------------------

struct Bridge::State {
  explicit State(WebKitWebView* v) : view(WEBKIT_WEB_VIEW(g_object_ref(v))) {}
  ~State() { g_object_unref(view); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  WebKitWebView* view;  // held, so a late answer never meets a view that is gone
  DeliverMessage deliver;

  // Messages in the order they were posted; the front one goes to `deliver` once it is complete.
  struct Incoming {
    std::optional<support::Result<BridgeMessage>> message;  // empty while a worker parses it
    ReplyPtr reply;
  };
  std::deque<std::shared_ptr<Incoming>> incoming;

  // WebKit's current message context, set only while it is known to be current.
  JSCContext* current_context = nullptr;
  // Answers that wait for a context, and whether the evaluation that brings one is under way.
  std::vector<std::pair<WebKitScriptMessageReply*, std::string>> waiting;
  bool probing = false;
};

namespace {

using BridgeState = Bridge::State;

// While alive, `ctx` is taken as WebKit's current message context.
class KnownContext {
public:
  KnownContext(BridgeState& state, JSCContext* ctx) : state_(state), previous_(state.current_context) {
    state_.current_context = ctx;
  }
  ~KnownContext() { state_.current_context = previous_; }
  KnownContext(const KnownContext&) = delete;
  KnownContext& operator=(const KnownContext&) = delete;

private:
  BridgeState& state_;
  JSCContext* previous_;
};

void return_text(JSCContext* ctx, WebKitScriptMessageReply* reply, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(ctx, bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
}

constexpr std::string_view kNoAnswerMessage = "Command ended without an answer";

void on_probe(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<BridgeState>> held(static_cast<std::shared_ptr<BridgeState>*>(data));
  BridgeState& state = **held;
  state.probing = false;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  auto waiting = std::exchange(state.waiting, {});
  {
    // WebKit made the result in its current context just now, in this turn of the main loop.
    KnownContext known(state, value ? jsc_value_get_context(value) : nullptr);
    for (auto& [reply, text] : waiting) {
      // No result: the page is gone, and with it whoever waited for these answers.
      if (value)
        return_text(state.current_context, reply, text);
      else
        webkit_script_message_reply_return_error_message(reply, std::string(kNoAnswerMessage).c_str());
      webkit_script_message_reply_unref(reply);
    }
  }
  if (value) g_object_unref(value);
}

// Answers with `text` as the value, now if WebKit's context is known, else once a probe brings it.
void answer_value(const std::shared_ptr<BridgeState>& state, WebKitScriptMessageReply* reply, std::string text) {
  if (state->current_context) {
    return_text(state->current_context, reply, text);
    return;
  }
  state->waiting.emplace_back(webkit_script_message_reply_ref(reply), std::move(text));
  if (state->probing) return;
  state->probing = true;
  webkit_web_view_evaluate_javascript(state->view, "0", -1, nullptr, nullptr, nullptr, on_probe,
                                      new std::shared_ptr<BridgeState>(state));
}

class WebKitReply final : public Reply {
public:
  WebKitReply(WebKitScriptMessageReply* reply, std::shared_ptr<BridgeState> state)
      : reply_(webkit_script_message_reply_ref(reply)), state_(std::move(state)) {}
  ~WebKitReply() override {
    if (!sent_.exchange(true)) deliver(support::fail(std::string(kNoAnswerMessage)));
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
    std::shared_ptr<BridgeState> state;
    Answer answer;
  };

  // On the main thread the answer goes at once, so an answer given while a message is being
  // delivered is made in that message's context; from a worker it goes through the main loop.
  void deliver(Answer answer) {
    auto* pending = new Pending{webkit_script_message_reply_ref(reply_), state_, std::move(answer)};
    g_main_context_invoke(nullptr, answer_on_main, pending);
  }

  static gboolean answer_on_main(gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    if (pending->answer) {
      // Answers travel as JSON text so their members keep their order; the page parses them.
      answer_value(pending->state, pending->reply, support::lossy_utf8(pending->answer.value()));
    } else {
      std::string message = support::lossy_utf8(pending->answer.error());
      for (char& c : message)
        if (c == '\0') c = ' ';
      webkit_script_message_reply_return_error_message(pending->reply, message.c_str());
    }
    webkit_script_message_reply_unref(pending->reply);
    return G_SOURCE_REMOVE;
  }

  static gboolean release(gpointer reply) {
    webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
    return G_SOURCE_REMOVE;
  }

  WebKitScriptMessageReply* reply_;
  std::shared_ptr<BridgeState> state_;
  std::atomic<bool> sent_{false};
};

// ---- Messages -----------------------------------------------------------------------------------

// Hands the complete messages at the front of the queue over, in order.
void drain(BridgeState& state) {
  while (!state.incoming.empty() && state.incoming.front()->message) {
    auto front = std::move(state.incoming.front());
    state.incoming.pop_front();
    auto& message = *front->message;
    if (!message)
      front->reply->send(fail(message.error()));
    else
      state.deliver(std::move(message).value(), std::move(front->reply));
  }
}

struct Parsed {
  std::shared_ptr<BridgeState> state;
  std::shared_ptr<BridgeState::Incoming> incoming;
  support::Result<BridgeMessage> message;
};

gboolean parsed_on_main(gpointer data) {
  std::unique_ptr<Parsed> parsed(static_cast<Parsed*>(data));
  parsed->incoming->message = std::move(parsed->message);
  drain(*parsed->state);
  return G_SOURCE_REMOVE;
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, DeliverMessage deliver) : state_(std::make_shared<State>(view)) {
  state_->deliver = std::move(deliver);
}

Bridge::~Bridge() = default;

void Bridge::refuse(WebKitScriptMessageReply* reply, std::string message) {
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

void Bridge::receive(JSCValue* value, WebKitScriptMessageReply* webkit_reply) {
  // WebKit made the message in its current context just now; answers given meanwhile use it.
  KnownContext known(*state_, jsc_value_get_context(value));
  ReplyPtr reply = std::make_shared<WebKitReply>(webkit_reply, state_);
  auto posted = read_posted_message(value);
  if (!posted) {
    reply->send(fail(posted.error()));
    return;
  }
  auto incoming = std::make_shared<State::Incoming>();
  incoming->reply = std::move(reply);
  state_->incoming.push_back(incoming);
  if (posted->args_text().size() <= kInlineArgsBytes) {
    incoming->message = finish_bridge_message(std::move(posted).value());
    drain(*state_);
    return;
  }
  std::thread([state = state_, incoming = std::move(incoming), posted = std::move(posted).value()]() mutable {
    auto* parsed = new Parsed{std::move(state), std::move(incoming), finish_bridge_message(std::move(posted))};
    g_idle_add_full(G_PRIORITY_DEFAULT, parsed_on_main, parsed, nullptr);
  }).detach();
}

}  // namespace shell
