// The update signature check on arbitrary signature and key files: it never crashes and never
// accepts one (a valid Ed25519 signature cannot turn up by chance). The input is split at the first two zero bytes into
// the data, the signature file and the public-key file; both files are Base64-encoded as the
// manifest and the configuration carry them, so the parser behind the decoding sees arbitrary text.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/minisign.h"

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::size_t first = input.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  if (second == std::string_view::npos) {
    // No structure: the whole input as a raw Base64 text on each side.
    (void)support::verify_minisign("data", input, input);
    return 0;
  }
  const std::string_view data = input.substr(0, first);
  const std::string_view signature = input.substr(first + 1, second - first - 1);
  const std::string_view key = input.substr(second + 1);
  const support::Status verified = support::verify_minisign(data, base64(signature), base64(key));
  if (verified) std::abort();
  return 0;
}
