/*
 * Forwards the updater commands to the shared Updater in the command context. Each handler except
 * the check reads a resource id from the call's arguments, passing its operation name to
 * rid_argument. It then returns the updater's own Answer.
 */
#include "shell/commands_updater.h"

namespace shell {

using support::fail;

namespace {

// A handle on the shared updater; its operations are not const.
Updater updater(const CommandContext& ctx) { return *ctx.updater; }

}  // namespace

Answer updater_check(const Call&, const CommandContext& ctx) { return updater(ctx).check(); }

Answer updater_download(const Call& call, const CommandContext& ctx) {
  auto rid = rid_argument("download", call.args);
  if (!rid) return fail(rid.error());
  return updater(ctx).download(*rid);
}

Answer updater_install(const Call& call, const CommandContext& ctx) {
  auto rid = rid_argument("install", call.args);
  if (!rid) return fail(rid.error());
  return updater(ctx).install(*rid);
}

Answer updater_download_and_install(const Call& call, const CommandContext& ctx) {
  auto rid = rid_argument("download_and_install", call.args);
  if (!rid) return fail(rid.error());
  return updater(ctx).download_and_install(*rid);
}

Answer resources_close(const Call& call, const CommandContext& ctx) {
  auto rid = rid_argument("close", call.args);
  if (!rid) return fail(rid.error());
  // The id is validated before the updater's presence is tested, so a malformed rid fails as such.
  // A well-formed rid with no updater is reported as an invalid resource.
  return ctx.updater ? updater(ctx).close(*rid) : fail(invalid_rid(*rid));
}

}  // namespace shell
