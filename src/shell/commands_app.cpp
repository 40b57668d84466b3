/*
 * Handles commands aimed at the application itself: a restart request and opening web addresses in
 * the user's browser.
 */
#include "shell/commands_app.h"

#include "support/process.h"
#include "support/text.h"
#include "support/url.h"

namespace shell {

using support::fail;

Answer restart_app(const Call&, const CommandContext& ctx) {
  ctx.request_restart();
  return std::string("null");
}

Answer open_external_url(const Call& call) {
  auto text = args::text(call, "url");
  if (!text) return fail(text.error());
  // Surrounding whitespace is trimmed before parsing, and the parsed href, not the raw text, is
  // what gets opened.
  auto url = support::Url::parse(support::trim(*text));
  if (!url) return fail(support::format("Invalid URL: {}", {url.error()}));
  if (url->scheme() != "http" && url->scheme() != "https") return fail("Only http and https URLs can be opened.");
  auto opened = support::open_url(url->href());
  if (!opened) return fail(opened.error());
  return std::string("null");
}

}  // namespace shell
