#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/reply.h"
#include "support/result.h"

namespace shell {

// One call of a system command as the bridge hands it over.
struct Call {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of an argument object
  ReplyPtr reply;
};

enum class RunMode { Inline, Task };

// A command body: takes its own arguments out of the call and gives the answer.
using CommandBody = std::function<Answer(const Call&)>;

struct Command {
  std::string_view name;
  RunMode mode;
  CommandBody body;
};

// Matches a call's name against the commands, runs inline bodies inside the call and the others as
// tasks off the main loop. Gives false (and leaves the call unanswered) when no name matches.
class Router {
public:
  explicit Router(std::vector<Command> commands) : commands_(std::move(commands)) {}
  bool invoke(Call&& call) const;

private:
  std::vector<Command> commands_;
};

// What the commands may ask of the running application.
struct AppControl {
  std::function<void()> request_restart;
};

// The system's router with every command whose body is built.
Router make_command_router(AppControl control);

// Runs `work` on a new worker thread; it owns everything it captures.
void spawn_task(std::function<void()> work);

// Argument extraction. Failures are the shell's invalid-args message.
namespace args {
support::Result<std::string> text(const Call& call, std::string_view key);
support::Result<std::optional<std::string>> optional_text(const Call& call, std::string_view key);
support::Result<std::optional<std::uint64_t>> optional_unsigned(const Call& call, std::string_view key);
// Any JSON value, null included; the key must be present.
support::Result<nlohmann::json> value(const Call& call, std::string_view key);
// The raw JSON value of a record argument, for the record's own decoder.
support::Result<const nlohmann::json*> record(const Call& call, std::string_view key);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view problem);
}  // namespace args

}  // namespace shell
