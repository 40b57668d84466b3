/*
 * Routes the agent configuration commands to the agents library. Options records are decoded
 * first, so a malformed record fails as invalid arguments before any configuration is touched.
 * Each successful result is serialized to JSON.
 */
#include "shell/commands_agent_config.h"

#include "agents/configure.h"
#include "agents/records.h"
#include "agents/smoke.h"

namespace shell {

using support::fail;

// The command keeps its name "install_codex_config" but configures any of the four agents.
Answer install_agent_config(const Call& call) {
  auto raw = args::record(call, "options");
  if (!raw) return fail(raw.error());
  auto options = agents::decode_install_options(**raw);
  if (!options) return fail(args::invalid_args("options", call.name, options.error()));
  auto result = agents::install_agent_config(*options);
  if (!result) return fail(result.error());
  return support::to_json(*result);
}

Answer restore_agent_config(const Call& call) {
  auto agent_id = args::text(call, "agentId");
  if (!agent_id) return fail(agent_id.error());
  // The target may be absent. Only an error reported by optional_text stops the call, and the
  // possibly empty value is passed on as it is.
  auto target = args::optional_text(call, "target");
  if (!target) return fail(target.error());
  auto result = agents::restore_agent_config(*agent_id, *target);
  if (!result) return fail(result.error());
  return support::to_json(*result);
}

// Takes no arguments, and whatever the call carries is ignored.
Answer restore_native_config(const Call&) {
  auto result = agents::restore_native_config();
  if (!result) return fail(result.error());
  return support::to_json(*result);
}

Answer smoke_test(const Call& call) {
  auto raw = args::record(call, "options");
  if (!raw) return fail(raw.error());
  auto options = agents::decode_smoke_options(**raw);
  if (!options) return fail(args::invalid_args("options", call.name, options.error()));
  auto result = agents::smoke_test(*options);
  if (!result) return fail(result.error());
  return support::to_json(*result);
}

}  // namespace shell
