// Feeds arbitrary bytes to the sign-in callback's request reading, as one read of a connection
// would deliver them, and checks that the outcome is one of the defined ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/login_callback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > account::kCallbackReadLimit) size = account::kCallbackReadLimit;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto request = account::read_callback_request(bytes);
  if (!request.ok()) {
    const std::string_view message = request.error();
    if (message != "Login callback request was malformed." &&
        !message.starts_with("Login callback URL was malformed: "))
      std::abort();
    return 0;
  }
  // A preflight carries nothing; a callback's values are text taken from the query.
  if (request->preflight && (request->code || request->state || request->authToken)) std::abort();
  if (!request->preflight && bytes.find('?') == std::string_view::npos &&
      (request->code || request->state || request->authToken))
    std::abort();
  return 0;
}
