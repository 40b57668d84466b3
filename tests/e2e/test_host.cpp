// The product's shell for tests and benchmarks. "--automation" (what WebKitWebDriver passes) lets
// the driver take over the window; "--report-first-paint" prints one line when the entry page's
// first frame is drawn. The product binary itself reads no arguments and allows neither.
#include <cstdio>
#include <cstring>

#include "lib/run.h"

int main(int argc, char** argv) {
  lib::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.allow_automation = true;
    if (std::strcmp(argv[i], "--report-first-paint") == 0)
      options.on_first_paint = [] {
        std::puts("first-paint");
        std::fflush(stdout);
      };
  }
  lib::run_shell(options);
}
