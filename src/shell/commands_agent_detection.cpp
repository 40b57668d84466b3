/*
 * Maps agent detection, installer and relaunch commands onto the agents library. Four of them read
 * a required agentId text argument. Most then funnel the library's Result or Status through two
 * helpers that turn success into JSON or the literal null and failure into fail.
 */
#include "shell/commands_agent_detection.h"

#include "agents/detection.h"
#include "agents/env_conflicts.h"
#include "agents/installers.h"
#include "agents/records.h"
#include "agents/relaunch.h"

namespace shell {

using support::fail;

namespace {

// Shared by every command here that returns data on a fallible path; the error text is passed on
// unwrapped.
template <typename T>
Answer json_answer(support::Result<T> result) {
  if (!result) return fail(result.error());
  return support::to_json(*result);
}

Answer null_answer(const support::Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

}  // namespace

// The result of detect_codex is serialized directly, with no failure branch in this command.
Answer detect_codex(const Call&) { return support::to_json(agents::detect_codex()); }

Answer detect_agent(const Call& call) {
  auto id = args::text(call, "agentId");
  if (!id) return fail(id.error());
  return json_answer(agents::detect_native_agent(*id));
}

Answer relaunch_agent(const Call& call) {
  auto id = args::text(call, "agentId");
  if (!id) return fail(id.error());
  return null_answer(agents::relaunch_agent(*id));
}

Answer open_codex_install(const Call&) { return json_answer(agents::open_codex_desktop_download()); }

Answer open_agent_install(const Call& call) {
  auto id = args::text(call, "agentId");
  if (!id) return fail(id.error());
  return json_answer(agents::open_agent_install(*id));
}

Answer detect_agent_env_conflicts(const Call& call) {
  auto id = args::text(call, "agentId");
  if (!id) return fail(id.error());
  return json_answer(agents::detect_agent_env_conflicts(*id));
}

Answer relaunch_codex(const Call&) { return null_answer(agents::relaunch_codex()); }

}  // namespace shell
