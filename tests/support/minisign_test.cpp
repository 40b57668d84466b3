/*
 * Checks verify_minisign against signatures made by the test helper MinisignKey, over data that
 * holds a NUL and a 0xff byte. One table pairs data, signature and public key with either an empty
 * error, meaning the check must pass, or the exact message expected. The cases cover both
 * signature forms, CRLF line ends, tampering, a wrong key, and malformed Base64 or files.
 * with_line builds the tampered files.
 */
#include "support/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_service/signing.h"

namespace support {
namespace {

using test_util::base64;
using test_util::MinisignKey;

// Replaces the `index`th line (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  // Splits at each newline. Any text after the last newline is dropped, and at() throws if index
  // is past the last line. The result always ends in a newline.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(file.substr(start, nl - start));
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, VerifiesWhatTheRealProgramSignedAndRejectsEverythingElse) {
  const MinisignKey key, other;
  // The explicit length of 20 keeps the embedded NUL and the bytes after it, where the string
  // would otherwise stop.
  const std::string data("the package\n\0\xff bytes", 20);
  const std::string sig_file = key.signature_file(data);
  const std::string legacy_file = key.signature_file(data, true);

  struct Case {
    const char* name;
    std::string data, signature, public_key;
    std::string error;  // "" for a valid signature
  };
  // The same file with every LF turned into CRLF, which must still verify.
  std::string crlf;
  for (char c : sig_file) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // In the with_line calls, index 1 is the signature line and index 2 the trusted comment,
  // following the order that the cut-short message lists.
  const Case cases[] = {
      {"prehashed", data, base64(sig_file), key.public_key(), ""},
      {"legacy", data, base64(legacy_file), key.public_key(), ""},
      {"CRLF line ends", data, base64(crlf), key.public_key(), ""},
      {"tampered data", data + "!", base64(sig_file), key.public_key(), "The signature does not match the data"},
      {"tampered data, legacy", "x" + data.substr(1), base64(legacy_file), key.public_key(),
       "The signature does not match the data"},
      {"another key's signature", data, other.sign(data), key.public_key(),
       "The signature was made with key " + other.key_id() + " but the public key is " + key.key_id()},
      {"tampered trusted comment", data, base64(with_line(sig_file, 2, "trusted comment: timestamp:0")),
       key.public_key(), "The trusted comment's signature is invalid"},
      {"signature not Base64", data, "not base64!", key.public_key(), "Invalid minisign signature: not Base64 text"},
      {"signature file cut short", data, base64(sig_file.substr(0, sig_file.rfind("trusted comment"))),
       key.public_key(),
       "Invalid minisign signature: expected an untrusted comment, a signature, a trusted comment and a global "
       "signature"},
      {"signature line too short", data, base64(with_line(sig_file, 1, base64("EDabcdefgh"))), key.public_key(),
       "Invalid minisign signature: malformed signature line"},
      {"key not Base64", data, base64(sig_file), "%%%", "Invalid minisign public key: not Base64 text"},
      {"key file of one line", data, base64(sig_file), base64("RWQ=\n"),
       "Invalid minisign public key: expected a comment line and a key line"},
      {"key line too short", data, base64(sig_file), base64("untrusted comment: k\nRWQ=\n"),
       "Invalid minisign public key: malformed key line"},
  };
  for (const Case& c : cases) {
    const Status status = verify_minisign(c.data, c.signature, c.public_key);
    // An unexpectedly valid result is shown as "(valid)" instead of reading error() from a
    // success.
    if (c.error.empty())
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error();
    else
      EXPECT_EQ(status.ok() ? std::string("(valid)") : status.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace support
