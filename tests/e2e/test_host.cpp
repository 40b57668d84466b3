// The product's shell for tests and benchmarks. "--automation" (what WebKitWebDriver passes) lets
// the driver take over the window; "--report-drawn SELECTOR" prints "drawn" once an element matching
// SELECTOR is in the page and a frame showing it has been drawn; "--updater-endpoint URL", "--updater-pubkey BASE64" and "--updater-target PATH"
// point the updater at a test manifest, a test key and a file to install over. The product binary
// itself reads no arguments and allows none of this.
#include <cstdio>
#include <cstring>

#include "lib/run.h"

int main(int argc, char** argv) {
  lib::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.allow_automation = true;
    if (i + 1 < argc) {
      if (std::strcmp(argv[i], "--report-drawn") == 0) {
        options.drawn_selector = argv[++i];
        options.on_drawn = [] {
          std::puts("drawn");
          std::fflush(stdout);
        };
      } else if (std::strcmp(argv[i], "--updater-endpoint") == 0)
        options.updater.endpoint = argv[++i];
      else if (std::strcmp(argv[i], "--updater-pubkey") == 0)
        options.updater.pubkey = argv[++i];
      else if (std::strcmp(argv[i], "--updater-target") == 0)
        options.updater.target = argv[++i];
    }
  }
  lib::run_shell(options);
}
