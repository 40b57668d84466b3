/*
 * Start-up goes to lib::run, which ends the process itself.
 */
#include "lib/run.h"

namespace {
int bin_main() {
  lib::run();
  return 0;
}
}  // namespace

int main() { return bin_main(); }
