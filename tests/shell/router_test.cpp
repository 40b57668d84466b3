/*
 * Exercises Router over a table of test-only commands, one for each argument reader and run mode.
 * Names must match exactly. Inline commands answer within invoke on the calling thread, tasks
 * answer from another thread, and argument errors become the standard "invalid args" text while
 * body failures pass through unchanged. Serial tasks run one at a time in posted order. Each
 * call's answers are captured by a CapturingReply that the test waits on for at most
 * test_util::kPatience; edit_log is global state shared by the edit command and the serial test.
 */
#include "shell/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agents/records.h"
#include "fake_service/test_util.h"
#include "support/text.h"

namespace shell {
namespace {

using nlohmann::json;

// Captures the one answer of a call, from whichever thread sends it.
class CapturingReply final : public Reply {
public:
  // Every answer is kept, not only the first, so count() can reveal a second send. The sending
  // thread is recorded for the inline and task thread checks.
  void send(Answer answer) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    thread_ = std::this_thread::get_id();
    cv_.notify_all();
  }
  // On timeout the expectation fails and a "no answer" failure is returned, so a caller's value()
  // or error() still has an Answer to read.
  Answer wait() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, test_util::kPatience, [&] { return !answers_.empty(); }));
    return answers_.empty() ? support::fail("no answer") : answers_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
  std::thread::id thread_;
};

// Each call gets its own CapturingReply; bytes_payload keeps the Call default unless the caller
// sets it.
Call make_call(std::string name, json args) {
  Call call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.reply = std::make_shared<CapturingReply>();
  return call;
}

// The cast holds only for replies made by make_call.
CapturingReply& reply_of(const std::shared_ptr<Reply>& reply) { return static_cast<CapturingReply&>(*reply); }

// Commands of this test only: one of each argument kind.
Answer say(const Call& call) {
  auto name = args::text(call, "name");
  if (!name) return support::fail(name.error());
  return support::json_quote("hello " + *name);
}

Answer wait_a_bit(const Call& call) {
  // A wrong type is the outer failure; an absent or null key is an empty inner optional, so {}
  // answers "null" and {"timeoutMs":0} answers "0".
  auto timeout = args::optional_unsigned(call, "timeoutMs");
  if (!timeout) return support::fail(timeout.error());
  return timeout->has_value() ? std::to_string(**timeout) : std::string("null");
}

Answer restore(const Call& call) {
  auto agent = args::text(call, "agentId");
  if (!agent) return support::fail(agent.error());
  auto target = args::optional_text(call, "target");
  if (!target) return support::fail(target.error());
  return support::json_quote(*agent + "/" + target->value_or("<absent>"));
}

Answer forward(const Call& call) {
  auto payload = args::value(call, "payload");
  if (!payload) return support::fail(payload.error());
  // Any JSON value is accepted, null included, and dumping it with sorted keys turns {"b":1,"a":2}
  // into {"a":2,"b":1}.
  return payload->dump();
}

Answer smoke(const Call& call) {
  auto raw = args::record(call, "options");
  if (!raw) return support::fail(raw.error());
  auto options = agents::decode_smoke_options(**raw);
  // The decoder's error is wrapped with the key and command name, so it reads like the errors of
  // the argument readers.
  if (!options) return support::fail(args::invalid_args("options", call.name, options.error()));
  return support::json_quote(options->model);
}

Answer fail_always(const Call&) { return support::fail("Could not read x: boom"); }

// A serial command that notes which calls ran, whether two ever ran at once, and that waits while
// the test holds the gate.
struct EditLog {
  std::mutex mutex;
  std::condition_variable cv;
  bool gate_open = true;
  // `running` counts edits in progress, held ones included, and `most_at_once` is its highest
  // value; `order` lists names as each edit finishes.
  int running = 0;
  int most_at_once = 0;
  std::vector<std::string> order;
} edit_log;

Answer edit(const Call& call) {
  auto name = args::text(call, "name");
  if (!name) return support::fail(name.error());
  {
    std::unique_lock lock(edit_log.mutex);
    // The count rises before the gate wait, so edits held at the gate count as running and any
    // overlap would show.
    edit_log.most_at_once = std::max(edit_log.most_at_once, ++edit_log.running);
    // The wait is bounded, so a gate that is never reopened cannot hang the test.
    edit_log.cv.wait_for(lock, test_util::kPatience, [] { return edit_log.gate_open; });
  }
  // The short sleep widens the window in which two edits would overlap if the router let them.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lock(edit_log.mutex);
  edit_log.order.push_back(*name);
  --edit_log.running;
  return std::string("null");
}

// The empty third field is the permission, which commands_test requires to be empty for names
// without the plugin form.
constexpr Command kTestCommands[] = {
    {"say", RunMode::Task, "", answer<say>},
    {"wait_a_bit", RunMode::Task, "", answer<wait_a_bit>},
    {"restore", RunMode::Inline, "", answer<restore>},
    {"forward", RunMode::Task, "", answer<forward>},
    {"smoke", RunMode::Task, "", answer<smoke>},
    {"fail", RunMode::Task, "", answer<fail_always>},
    {"edit", RunMode::SerialTask, "", answer<edit>},
};

Router test_router() { return Router(kTestCommands); }

// invoke must accept the call, and an error answer is reported as a failure, so this helper suits
// only calls expected to succeed; SCOPED_TRACE tags any failure with the call.
Answer run(const Router& router, const std::string& name, json args, bool bytes = false) {
  SCOPED_TRACE(name + " " + args.dump());
  Call call = make_call(name, std::move(args));
  call.bytes_payload = bytes;
  auto reply = call.reply;
  EXPECT_TRUE(router.invoke(std::move(call))) << name;
  Answer answer = reply_of(reply).wait();
  if (!answer.ok()) ADD_FAILURE() << name << ": " << answer.error();
  return answer;
}

TEST(Router, NamesMatchWholeAndCaseSensitive) {
  const Router router = test_router();
  // The rejected names differ from "say" by case, a leading or trailing space, a shorter prefix,
  // an extra letter, or are empty.
  for (const char* name : {"Say", "say ", " say", "sa", "sayx", ""}) {
    Call call = make_call(name, json::object());
    auto reply = call.reply;
    EXPECT_FALSE(router.invoke(std::move(call))) << name;
    EXPECT_EQ(reply_of(reply).count(), 0u) << "an unmatched call is left for the shell to answer";
  }
}

TEST(Router, InlineCommandsAnswerInsideTheCallOnItsThread) {
  const Router router = test_router();
  Call call = make_call("restore", {{"agentId", "claude-cli"}});
  auto reply = call.reply;
  ASSERT_TRUE(router.invoke(std::move(call)));
  // A count of one straight after invoke returns, before any wait, shows the answer was sent
  // inside the call.
  ASSERT_EQ(reply_of(reply).count(), 1u);
  EXPECT_EQ(reply_of(reply).thread(), std::this_thread::get_id());
  EXPECT_EQ(reply_of(reply).wait().value(), "\"claude-cli/<absent>\"");
}

TEST(Router, TasksRunOffTheCallingThread) {
  const Router router = test_router();
  Call call = make_call("say", {{"name", "a"}});
  auto reply = call.reply;
  ASSERT_TRUE(router.invoke(std::move(call)));
  EXPECT_EQ(reply_of(reply).wait().value(), "\"hello a\"");
  // The thread is read after wait(), since a task's thread is set only when its answer arrives.
  EXPECT_NE(reply_of(reply).thread(), std::this_thread::get_id());
}

TEST(Router, ArgumentFailures) {
  const Router router = test_router();
  struct Case {
    std::string name;
    json args;
    bool bytes;
    std::string expected;
  } cases[] = {
      {"say", json::object(), false, "invalid args `name` for command `say`: command say missing required key name"},
      {"say", {{"name", nullptr}}, false, "invalid args `name` for command `say`: invalid type: null, expected a string"},
      {"say", {{"name", 2}}, false, "invalid args `name` for command `say`: invalid type: integer `2`, expected a string"},
      {"say", {{"name", {1}}}, false, "invalid args `name` for command `say`: invalid type: sequence, expected a string"},
      {"say", json::object(), true,
       "invalid args `name` for command `say`: command say expected a value for key name but the IPC call used a bytes "
       "payload"},
      {"wait_a_bit", {{"timeoutMs", -1}}, false,
       "invalid args `timeoutMs` for command `wait_a_bit`: invalid value: integer `-1`, expected u64"},
      {"wait_a_bit", {{"timeoutMs", "5"}}, false,
       "invalid args `timeoutMs` for command `wait_a_bit`: invalid type: string \"5\", expected u64"},
      {"wait_a_bit", {{"timeoutMs", 1.5}}, false,
       "invalid args `timeoutMs` for command `wait_a_bit`: invalid type: floating point `1.5`, expected u64"},
      {"restore", {{"agentId", "x"}, {"target", 3}}, false,
       "invalid args `target` for command `restore`: invalid type: integer `3`, expected a string"},
      {"forward", json::object(), false,
       "invalid args `payload` for command `forward`: command forward missing required key payload"},
      {"smoke", {{"options", "x"}}, false,
       "invalid args `options` for command `smoke`: invalid type: string \"x\", expected struct SmokeOptions"},
      {"smoke", {{"options", {{"apiKey", 2}, {"model", 3}}}}, false,
       "invalid args `options` for command `smoke`: invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    Call call = make_call(c.name, c.args);
    call.bytes_payload = c.bytes;
    auto reply = call.reply;
    ASSERT_TRUE(router.invoke(std::move(call)));
    const Answer answer = reply_of(reply).wait();
    ASSERT_FALSE(answer.ok()) << c.expected;
    EXPECT_EQ(answer.error(), c.expected);
  }
}

TEST(Router, OptionalAndAnyValueArguments) {
  const Router router = test_router();
  EXPECT_EQ(run(router, "wait_a_bit", json::object()).value(), "null");
  EXPECT_EQ(run(router, "wait_a_bit", {{"timeoutMs", nullptr}}).value(), "null");
  EXPECT_EQ(run(router, "wait_a_bit", {{"timeoutMs", 0}}).value(), "0");
  EXPECT_EQ(run(router, "restore", {{"agentId", "a"}, {"target", nullptr}}).value(), "\"a/<absent>\"");
  // Keys no reader asks for, such as "extra", are ignored.
  EXPECT_EQ(run(router, "restore", {{"agentId", "a"}, {"target", "wsl"}, {"extra", {1, 2}}}).value(), "\"a/wsl\"");
  EXPECT_EQ(run(router, "forward", {{"payload", nullptr}}).value(), "null");
  EXPECT_EQ(run(router, "forward", {{"payload", {{"b", 1}, {"a", 2}}}}).value(), R"({"a":2,"b":1})");
}

TEST(Router, ABodyFailureIsTheAnswerUnchanged) {
  const Router router = test_router();
  Call call = make_call("fail", json::object());
  auto reply = call.reply;
  ASSERT_TRUE(router.invoke(std::move(call)));
  EXPECT_EQ(reply_of(reply).wait().error(), "Could not read x: boom");
}

TEST(Router, CallsRunSideBySide) {
  const Router router = test_router();
  std::vector<std::shared_ptr<Reply>> replies;
  // All 16 calls are posted before any answer is awaited, and each answer is then matched to its
  // own name.
  for (int i = 0; i < 16; ++i) {
    Call call = make_call("say", {{"name", std::to_string(i)}});
    replies.push_back(call.reply);
    ASSERT_TRUE(router.invoke(std::move(call)));
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(reply_of(replies[i]).wait().value(), "\"hello " + std::to_string(i) + "\"");
}

TEST(Router, SerialTasksRunOneAtATimeInTheOrderPostedWhileOtherTasksGoOn) {
  const Router router = test_router();
  {
    std::lock_guard lock(edit_log.mutex);
    // The gate is closed before posting, so the first edit blocks and every later one waits behind
    // it.
    edit_log.gate_open = false;
  }
  std::vector<std::string> posted;
  std::vector<std::shared_ptr<Reply>> replies;
  for (int i = 0; i < 24; ++i) {
    posted.push_back("edit-" + std::to_string(i));
    Call call = make_call("edit", {{"name", posted.back()}});
    replies.push_back(call.reply);
    ASSERT_TRUE(router.invoke(std::move(call)));
  }
  // The first edit is held at the gate: a plain task is answered all the same.
  EXPECT_EQ(run(router, "say", {{"name", "meanwhile"}}).value(), "\"hello meanwhile\"");
  {
    std::lock_guard lock(edit_log.mutex);
    // No edit has finished while the plain task above was answered, so the serial queue did not
    // hold back other tasks.
    EXPECT_TRUE(edit_log.order.empty());
    edit_log.gate_open = true;
  }
  // Notified after the lock is released, so woken edits can take it at once.
  edit_log.cv.notify_all();
  for (const auto& reply : replies) EXPECT_EQ(reply_of(reply).wait().value(), "null");
  std::lock_guard lock(edit_log.mutex);
  // Finishing order equal to posted order and never more than one running show the 24 edits ran
  // singly and in sequence.
  EXPECT_EQ(edit_log.order, posted);
  EXPECT_EQ(edit_log.most_at_once, 1);
}

}  // namespace
}  // namespace shell
