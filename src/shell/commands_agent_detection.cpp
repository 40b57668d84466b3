#include "agents/detection.h"
#include "agents/env_conflicts.h"
#include "agents/installers.h"
#include "agents/records.h"
#include "agents/relaunch.h"
#include "shell/command_groups.h"

namespace shell {

namespace {

using support::fail;

template <typename T>
Answer json_answer(support::Result<T> result) {
  if (!result) return fail(result.error());
  return support::to_json(*result);
}

Answer null_answer(const support::Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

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

// The branch for relaunch_codex, started as a task like every other asynchronous command.
Answer dispatch_relaunch_codex(const Call&) { return null_answer(agents::relaunch_codex()); }

}  // namespace

std::vector<Command> agent_detection_commands() {
  return {
      {"detect_codex", RunMode::Task, detect_codex},
      {"detect_agent", RunMode::Task, detect_agent},
      {"relaunch_codex", RunMode::Task, dispatch_relaunch_codex},
      {"relaunch_agent", RunMode::Task, relaunch_agent},
      {"open_codex_install", RunMode::Task, open_codex_install},
      {"open_agent_install", RunMode::Task, open_agent_install},
      {"detect_agent_env_conflicts", RunMode::Inline, detect_agent_env_conflicts},
  };
}

}  // namespace shell
