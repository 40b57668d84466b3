#include "shell/router.h"

#include <thread>

#include "shell/command_groups.h"
#include "support/records.h"
#include "support/text.h"

namespace shell {

bool Router::invoke(Call&& call) const {
  for (const Command& command : commands_) {
    if (command.name != call.name) continue;
    if (command.mode == RunMode::Inline) {
      call.reply->send(command.body(call));
    } else {
      spawn_task([body = command.body, call = std::move(call)]() { call.reply->send(body(call)); });
    }
    return true;
  }
  return false;
}

void spawn_task(std::function<void()> work) { std::thread(std::move(work)).detach(); }

namespace args {

using support::fail;
using support::Result;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view problem) {
  return support::format("invalid args `{}` for command `{}`: {}", {key, command, problem});
}

namespace {

// The value under `key`, or the failure for a missing key or a bytes payload.
Result<const nlohmann::json*> lookup(const Call& call, std::string_view key, bool null_is_missing) {
  if (call.bytes_payload)
    return fail(invalid_args(
        key, call.name,
        support::format("command {} expected a value for key {} but the IPC call used a bytes payload", {call.name, key})));
  const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (it == call.args.end() || (null_is_missing && it->is_null()))
    return fail(invalid_args(key, call.name, support::format("command {} missing required key {}", {call.name, key})));
  return &*it;
}

}  // namespace

Result<std::string> text(const Call& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return fail(v.error());
  if (!(*v)->is_string())
    return fail(
        invalid_args(key, call.name, support::invalid_type(support::describe_value(**v), support::kExpectedString)));
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Call& call, std::string_view key) {
  if (!call.bytes_payload && (!call.args.contains(key) || call.args.at(key).is_null()))
    return std::optional<std::string>();
  auto v = text(call, key);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(v).value());
}

Result<std::optional<std::uint64_t>> optional_unsigned(const Call& call, std::string_view key) {
  if (!call.bytes_payload && (!call.args.contains(key) || call.args.at(key).is_null()))
    return std::optional<std::uint64_t>();
  auto v = lookup(call, key, true);
  if (!v) return fail(v.error());
  const nlohmann::json& j = **v;
  if (j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0))
    return std::optional<std::uint64_t>(j.get<std::uint64_t>());
  const char* kind = j.is_number_integer() ? "invalid value" : "invalid type";
  return fail(
      invalid_args(key, call.name, support::format("{}: {}, expected u64", {kind, support::describe_value(j)})));
}

Result<nlohmann::json> value(const Call& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return fail(v.error());
  return **v;
}

Result<const nlohmann::json*> record(const Call& call, std::string_view key) { return lookup(call, key, false); }

}  // namespace args

Router make_command_router(AppControl control) {
  std::vector<Command> table = app_commands(std::move(control));
  for (auto group : {session_commands, account_commands, agent_config_commands, agent_detection_commands})
    for (Command& command : group()) table.push_back(std::move(command));
  return Router(std::move(table));
}

}  // namespace shell
