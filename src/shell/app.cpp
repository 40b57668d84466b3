#include "shell/app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <utility>
#include <webkit2/webkit2.h>

#include "app_config/config.h"
#include "shell/bridge.h"
#include "shell/router.h"
#include "shell/renderer.h"
#include "shell/scheme.h"
#include "shell/single_instance.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/url.h"
#include "support/text.h"

namespace shell {

using support::fail;

support::Status WebviewWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  return support::ok_status();
}

support::Status WebviewWindow::set_focus() {
  gtk_window_present(window_);
  return support::ok_status();
}

support::Status WebviewWindow::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
  return support::ok_status();
}

struct Builder::State final : AppHandle {
  SingleInstanceCallback on_second_launch;
  bool single_instance = false;
  bool clipboard = false;
  bool updater = false;
  UpdaterOverride updater_override;
  bool automation = false;
  std::vector<SetupStep> setup_steps;
  std::string drawn_selector;
  std::function<void()> drawn;

  app_config::AppConfig cfg;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<WebviewWindow> main_window;
  std::unique_ptr<Bridge> bridge;
  PointerPress press;
  std::unique_ptr<Updater> updater_plugin;
  // Read before an install can rename a new program over it.
  std::filesystem::path program_path = read_program_path();
  std::string program_name = read_program_name();
  bool restart = false;
  std::unique_ptr<InstanceLock> lock;

  WebviewWindow* get_webview_window(std::string_view label) override {
    return main_window && main_window->label() == label ? main_window.get() : nullptr;
  }
  void request_restart() override {
    restart = true;
    g_application_quit(G_APPLICATION(app));
  }
  const app_config::AppConfig& config() const override { return cfg; }

  void second_launch() {
    if (!on_second_launch) return;
    gchar* cwd = g_get_current_dir();
    on_second_launch(*this, {}, cwd);
    g_free(cwd);
  }
};

namespace {

using State = Builder::State;

bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  const bool named_dark = theme && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  return dark || named_dark;
}

// Hands a web address to the user's browser; anything but http and https is never opened.
bool open_in_browser(const gchar* uri) {
  if (!uri) return false;
  auto url = support::Url::parse(uri);
  return url && (url->scheme() == "http" || url->scheme() == "https") && support::open_url(url->href());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window only ever shows the application's own pages; a link the user follows to a web page
  // opens in the browser instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_page(static_cast<State*>(data)->cfg, uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) (void)open_in_browser(uri);
  return TRUE;
}

gboolean ignore_everything(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer) {
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean destroy_stand_in(gpointer view) {
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

// A window the page's script opens (window.open, also after a wait) opens in the browser instead.
// window.open tells the page whether that worked: for a started browser it gets a stand-in view,
// which loads nothing and is gone at the next idle; otherwise none.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  if (!open_in_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return nullptr;
  GtkWidget* stand_in = webkit_web_view_new_with_related_view(view);
  g_signal_connect(stand_in, "decide-policy", G_CALLBACK(ignore_everything), nullptr);
  g_idle_add(destroy_stand_in, g_object_ref_sink(stand_in));
  return stand_in;
}

// Hands one complete call to the command table (main thread).
void dispatch_call(State* state, BridgeMessage&& message, ReplyPtr reply) {
  WebviewWindow* window = state->main_window.get();
  if (!window) return;  // the window is gone; dropping the reply answers the call
  static const Router router(commands());
  CommandContext ctx;
  ctx.config = &state->cfg;
  ctx.window = window->gtk_window();
  ctx.window_label = window->label();
  ctx.press = &state->press;
  ctx.clipboard_enabled = state->clipboard;
  if (state->updater_plugin) ctx.updater = *state->updater_plugin;
  ctx.request_restart = [state] { state->request_restart(); };
  const std::string name = message.cmd;
  // A name holding a lone surrogate equals no name of the table.
  Call call{std::move(message.cmd), std::move(message.args), message.bytes_payload, reply};
  if (!message.cmd_well_formed || !router.invoke(std::move(call), ctx))
    reply->send(fail(support::format("Command {} not found", {name})));
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* state = static_cast<State*>(data);
  if (!state->bridge) return FALSE;  // WebKit then answers the call itself
  WebviewWindow* window = state->main_window.get();
  const gchar* uri = window ? webkit_web_view_get_uri(window->web_view()) : nullptr;
  if (!uri || !is_app_page(state->cfg, uri))
    state->bridge->refuse(reply, "Commands are accepted only from the application's own pages");
  else
    state->bridge->receive(value, reply);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* press = static_cast<PointerPress*>(data);
  press->held = true;
  press->button = event->button;
  press->x_root = static_cast<int>(event->x_root);
  press->y_root = static_cast<int>(event->y_root);
  press->time = event->time;
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<PointerPress*>(data)->held = false;
  return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* state = static_cast<State*>(data);
  return state->main_window ? state->main_window->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "belvo-test-host");
  webkit_application_info_set_version(info, 0, 1, 4);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

gboolean on_drawn_frame(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->drawn) std::exchange(state->drawn, nullptr)();
  return G_SOURCE_REMOVE;
}

void on_drawn_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->main_window)
    gtk_widget_add_tick_callback(GTK_WIDGET(state->main_window->web_view()), on_drawn_frame, data, nullptr);
}

// Reports once an element matching the selector is in the page and an animation frame has been
// rendered with it: two frames, since the first callback runs before that frame is drawn.
void add_drawn_report(WebKitUserContentManager* content, State* state) {
  webkit_user_content_manager_register_script_message_handler(content, "belvoDrawn");
  g_signal_connect(content, "script-message-received::belvoDrawn", G_CALLBACK(on_drawn_message), state);
  const std::string source =
      "(() => { const selector = " + support::json_quote(state->drawn_selector) + ";"
      " const report = () => requestAnimationFrame(() => requestAnimationFrame(() =>"
      "   window.webkit.messageHandlers.belvoDrawn.postMessage(1)));"
      " const observer = new MutationObserver(() => {"
      "   if (document.querySelector(selector)) { observer.disconnect(); report(); } });"
      " observer.observe(document, { childList: true, subtree: true }); })();";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// WebKit stops drawing a minimised window by itself, but not one that other windows cover
// completely: unmapping the view while nobody can see it tells WebKit the page is hidden.
gboolean on_window_visibility(GtkWidget*, GdkEventVisibility* event, gpointer view) {
  gtk_widget_set_child_visible(GTK_WIDGET(view), event->state != GDK_VISIBILITY_FULLY_OBSCURED);
  return FALSE;
}

// The title bar is drawn over the page: a transparent header bar holding only the window buttons,
// so the page's own top bar reaches the top edge of the window.
GtkWidget* overlay_title_bar() {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_widget_set_halign(bar, GTK_ALIGN_END);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  GtkStyleContext* style = gtk_widget_get_style_context(bar);
  gtk_style_context_add_class(style, "belvo-overlay-titlebar");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "headerbar.belvo-overlay-titlebar { background: transparent; border: none;"
                                  " box-shadow: none; min-height: 28px; padding: 2px 6px; }",
                                  -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return bar;
}

void create_main_window(State* state) {
  const app_config::WindowConfig& wc = state->cfg.window;
  // The page's storage lives in the application data directory, so it survives restarts.
  auto data_dir = support::app_data_dir();
  if (data_dir) {
    const std::string base = (*data_dir / "webview").string();
    const std::string cache = (*data_dir / "webview-cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    state->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    state->context = webkit_web_context_new_ephemeral();
  }
  if (state->automation) {
    webkit_web_context_set_automation_allowed(state->context, TRUE);
    g_signal_connect(state->context, "automation-started", G_CALLBACK(on_automation_started), state);
  }
  register_app_scheme(state->context, app_config::served_csp(state->cfg));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_bridge_message),
                   state);
  if (state->drawn) add_drawn_report(content, state);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            state->automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page's own script may open windows without a click: they go to the browser (on_create).
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The window has no vibrancy here: the page's translucent surfaces sit on the solid canvas colour.
  GdkRGBA canvas;
  gdk_rgba_parse(&canvas, prefers_dark() ? "#161616" : "#f4f4f5");
  webkit_web_view_set_background_color(view, &canvas);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &state->press);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &state->press);

  GtkWidget* window = gtk_application_window_new(state->app);
  gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
  if (const app_config::RgbaImage& icon = state->cfg.default_window_icon; icon.pixels) {
    // The pixels are compiled in and outlive the window, so the image borrows them.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
  gtk_window_set_deletable(GTK_WINDOW(window), wc.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), wc.skip_taskbar);
  if (wc.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* root = GTK_WIDGET(view);
  if (wc.overlay_title_bar && wc.decorations) {
    // An empty title bar turns off the window manager's decorations; ours floats over the page.
    GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_window_set_titlebar(GTK_WINDOW(window), empty);
    root = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(root), GTK_WIDGET(view));
    gtk_overlay_add_overlay(GTK_OVERLAY(root), overlay_title_bar());
  } else {
    gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
  }
  gtk_container_add(GTK_CONTAINER(window), root);
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_window_visibility), view);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  state->main_window = std::make_unique<WebviewWindow>(wc.label, GTK_WINDOW(window), view);
  state->bridge = std::make_unique<Bridge>(
      view, [state](BridgeMessage&& message, ReplyPtr reply) { dispatch_call(state, std::move(message), std::move(reply)); });
  const std::string url = start_page_url(state->cfg);
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(root);
  if (wc.visible) gtk_widget_show(window);
  if (wc.focus) gtk_window_present(GTK_WINDOW(window));
}

void on_activate(GtkApplication*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->main_window) {
    state->second_launch();
    return;
  }
  create_main_window(state);
  for (auto& step : state->setup_steps) {
    auto status = step(*state);
    if (!status) g_printerr("%s\n", status.error().c_str());
  }
}

}  // namespace

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;

Builder& Builder::single_instance_plugin(SingleInstanceCallback on_second_launch) {
  state_->single_instance = true;
  state_->on_second_launch = std::move(on_second_launch);
  return *this;
}
Builder& Builder::clipboard_plugin() {
  state_->clipboard = true;
  return *this;
}
Builder& Builder::updater_plugin(UpdaterOverride replacements) {
  state_->updater = true;
  state_->updater_override = std::move(replacements);
  return *this;
}
Builder& Builder::setup(SetupStep step) {
  state_->setup_steps.push_back(std::move(step));
  return *this;
}
AppHandle& Builder::handle() { return *state_; }

Builder& Builder::on_drawn(std::string selector, std::function<void()> callback) {
  state_->drawn_selector = std::move(selector);
  state_->drawn = std::move(callback);
  return *this;
}
Builder& Builder::allow_automation() {
  state_->automation = true;
  return *this;
}

support::Result<int> Builder::run(app_config::AppConfig config) {
  State* state = state_.get();
  state->cfg = std::move(config);
  choose_renderer();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  if (state->updater) {
    const UpdaterOverride& o = state->updater_override;
    UpdaterSettings settings;
    settings.endpoints = o.endpoint ? std::vector<std::string>{*o.endpoint} : state->cfg.updater.endpoints;
    settings.pubkey = o.pubkey.value_or(state->cfg.updater.pubkey);
    settings.current_version = state->cfg.version;
    settings.platform_key = std::string(support::updater_platform_key());
    settings.target = o.target.value_or(state->program_path);
    state->updater_plugin = std::make_unique<Updater>(std::move(settings));
  }

  const bool unique = state->single_instance && !state->automation;
  state->app = gtk_application_new(state->cfg.identifier.c_str(),
                                   unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(state->app), nullptr, &error)) {
    std::string message = error ? error->message : "registration failed";
    if (error) g_error_free(error);
    g_object_unref(state->app);
    return fail(message);
  }
  if (unique) {
    if (g_application_get_is_remote(G_APPLICATION(state->app))) {
      // A running instance owns the name on the session bus: running hands over to it and ends.
      const int status = g_application_run(G_APPLICATION(state->app), 0, nullptr);
      g_object_unref(state->app);
      return status;
    }
    state->lock = std::make_unique<InstanceLock>(state->cfg.identifier);
    if (!state->lock->acquire()) {
      state->lock->knock();
      g_object_unref(state->app);
      return 0;
    }
    state->lock->listen([state] { state->second_launch(); });
  }
  g_signal_connect(state->app, "activate", G_CALLBACK(on_activate), state);
  const int status = g_application_run(G_APPLICATION(state->app), 0, nullptr);
  if (state->restart) {
    // The program that replaces this one must find the application's name free on the bus, or it
    // would hand over to us and end; releasing it is answered only once the bus has done it.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(state->app))) {
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", state->cfg.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (released) g_variant_unref(released);
    }
    state->lock.reset();
    // After an update was installed, /proc/self/exe still names the old, replaced image; the path
    // read at start-up names the new program.
    char self[] = "/proc/self/exe";
    std::string name = state->program_name.empty() ? state->program_path.string() : state->program_name;
    char* argv[] = {name.empty() ? self : name.data(), nullptr};
    if (!state->program_path.empty()) execv(state->program_path.c_str(), argv);
    execv(self, argv);
    return fail(support::format("could not restart: {}", {g_strerror(errno)}));
  }
  return status;
}

}  // namespace shell
