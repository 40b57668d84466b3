/*
 * Assembles the compiled-in application configuration from constants. build_app_config fills in
 * the window, capability and updater settings, and it validates the version text and the
 * development server URL on the way. The stored policy names the production site origin, and
 * served_csp adds the script hash to it when serving.
 */
#include "app_config/config.h"

#include <charconv>
#include <stdexcept>

#include "app_config/assets.h"
#include "app_config/service_hosts.h"
#include "app_config/window_icon.h"
#include "support/platform.h"

namespace app_config {

namespace {

// Public half of the update signing key (a minisign public-key file, Base64 encoded).
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzY3OUNFMTFBOTlEQkI3NApSV1IwdTUycEVjNTV4cVp6L2ZlRk5lWlB3"
    "dUYyTmFlejh1TnUyNDg5eUtrcFc1eGhJeGZ2aDlGOQo=";
constexpr std::string_view kUpdateEndpoint = "https://download.kavuro.com/kavuro/mac/latest.json";

// Reads exactly three dot-separated unsigned decimal numbers with nothing after them. "0.1.4"
// gives {0, 1, 4}, while "1.2", "1..3", "1.2.3-beta" and any part too large for 64 bits all throw.
SemanticVersion parse_version(std::string_view text) {
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') throw std::runtime_error("invalid version text");
      ++p;
    }
    const auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::runtime_error("invalid version text");
    p = next;
  }
  if (p != end) throw std::runtime_error("invalid version text");
  return v;
}

// Accepts only an http URL that ends in a slash, as the compiled-in development URL does. An https
// address, or one without the final slash, throws.
void check_dev_server_url(std::string_view url) {
  if (url.substr(0, 7) != "http://" || url.back() != '/') throw std::runtime_error("invalid development server URL");
}

// Images may also come from data URIs and from the site origin built here out of
// kProductionSiteHost. Scripts stay limited to 'self' until served_csp appends the hash.
std::string content_security_policy() {
  const std::string site_origin = "https://" + std::string(kProductionSiteHost);
  return "default-src 'self'; img-src 'self' data: " + site_origin +
         "; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost https: "
         "http:";
}

}  // namespace

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = kProductName;
  c.version = kAppVersion;
  c.semver = parse_version(kAppVersion);
  c.identifier = support::kAppIdentifier;
  c.package_name = kPackageName;
  c.package_description = kPackageDescription;
  check_dev_server_url(kDevServerUrl);
  c.dev_server_url = kDevServerUrl;
#ifdef BELVO_DEV_SERVER
  c.load_from_dev_server = true;
#endif
  c.with_global_api = false;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  // Borrows the compiled-in pixel array instead of copying it. At 32 by 32 pixels and 4 bytes
  // each, that is 4096 bytes.
  c.default_window_icon = {kWindowIconSize, kWindowIconSize, kWindowIconRgba.data(), kWindowIconRgba.size()};

  WindowConfig& w = c.window;
  w.label = kMainWindowLabel;
  w.url = "index.html";
  w.title = kProductName;
  w.width = 1080;
  w.height = 700;
  w.min_width = 1080;
  w.min_height = 700;
  w.center = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = false;
  w.focus = w.visible = w.decorations = w.shadow = true;
  w.transparent = true;
  w.overlay_title_bar = true;
  w.hidden_title = true;
  w.window_effects = {"sidebar", "mica", "acrylic"};
  w.always_on_top = w.skip_taskbar = false;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;

  c.csp = content_security_policy();

  c.capability.identifier = "default";
  // The permissions below are granted to the main window's label alone.
  c.capability.windows = {std::string(kMainWindowLabel)};
  c.capability.permissions = {
      "core:app:default",     "core:event:default",     "core:image:default",
      "core:menu:default",    "core:path:default",      "core:resources:default",
      "core:tray:default",    "core:webview:default",   "core:window:default",
      "core:window:allow-start-dragging", "clipboard-manager:allow-read-text", "updater:default",
  };

  c.updater.endpoints = {std::string(kUpdateEndpoint)};
  c.updater.pubkey = kUpdaterPubkey;
  c.updater.windows_install_mode = "passive";
  return c;
}

std::string served_csp(const AppConfig& config) {
  // The hash joins the sources of "script-src", which stands third.
  std::string csp = config.csp;
  const std::string directive = "script-src 'self'";
  const auto at = csp.find(directive);
  // Inserts right after the directive, so "script-src 'self';" becomes "script-src 'self'
  // <hash>;". If the directive is absent, the policy is returned unchanged.
  if (at != std::string::npos) csp.insert(at + directive.size(), " " + std::string(kScriptHash));
  return csp;
}

}  // namespace app_config
