#pragma once

#include <string_view>

#include "support/result.h"

namespace support {

// Checks a minisign signature of `data`.
//
// `public_key` is the standard Base64 text of a whole minisign public-key file (its comment line and
// its key line); `signature` is the standard Base64 text of a whole minisign signature file (untrusted
// comment, signature, trusted comment, global signature). Both the signature of the data (over the
// data itself, or over its BLAKE2b-512 hash for prehashed signatures) and the global signature, which
// binds the trusted comment to it, must be valid for the key, and the signature must name the key's id.
//
// Failures, one line each:
//   "Invalid minisign public key: {}"   the key text is not a minisign public key
//   "Invalid minisign signature: {}"    the signature text is not a minisign signature
//   "The signature was made with key {} but the public key is {}"   (key ids in upper-case hex, 16 digits)
//   "The signature does not match the data"
//   "The trusted comment's signature is invalid"
Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key);

}  // namespace support
