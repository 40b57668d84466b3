/*
 * Checks build_config_on_thread, which runs the given builder on a helper thread and returns its
 * configuration. The first test looks at that thread's name and stack size from inside the
 * builder. The second requires that a builder which throws ends the whole process with status 101
 * and a fixed message.
 */
#include "lib/run.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

namespace lib {
namespace {

TEST(Startup, ConfigurationIsBuiltOnANamedThreadWithAnEightMebibyteStack) {
  std::string name;
  std::size_t stack = 0;
  const app_config::AppConfig config = build_config_on_thread([&] {
    // A Linux thread name holds at most 15 characters plus the terminator, so 16 bytes fits any
    // name; "gen-app-config" takes 14.
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return app_config::build_app_config();
  });
  EXPECT_EQ(config.product_name, "Belvo");
  EXPECT_EQ(name, "gen-app-config");
  // 8 × 1024 × 1024 = 8,388,608 bytes is the floor, so a larger stack also passes.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(StartupDeathTest, AFailedConfigurationEndsTheProcessWithStatus101) {
  // EXPECT_EXIT runs the statement in a child process, so the exit it expects ends only that
  // child.
  EXPECT_EXIT(build_config_on_thread([]() -> app_config::AppConfig { throw std::runtime_error("bad version"); }),
              testing::ExitedWithCode(101), "building the generated application configuration failed");
}

}  // namespace
}  // namespace lib
