/*
 * Checks a minisign signature with libsodium. Both files arrive as Base64 text, which
 * decode_base64 turns into bytes and lines_of splits into lines. read_public_key takes the
 * algorithm tag, key id and Ed25519 key from the key line. verify_minisign then checks the
 * signature file's layout and tag and compares key ids. It verifies the signature over the data or
 * its BLAKE2b hash, then the global signature over the signature bytes followed by the trusted
 * comment. Each check fails with its own message, in that order.
 */
#include "support/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/text.h"

namespace support {
namespace {

constexpr std::string_view kBadKey = "Invalid minisign public key: {}";
constexpr std::string_view kBadSignature = "Invalid minisign signature: {}";
constexpr std::string_view kKeyIdMismatch = "The signature was made with key {} but the public key is {}";
constexpr std::string_view kDataMismatch = "The signature does not match the data";
constexpr std::string_view kBadGlobalSignature = "The trusted comment's signature is invalid";

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

constexpr std::size_t kKeyIdBytes = 8;
using KeyId = std::array<unsigned char, kKeyIdBytes>;

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// Standard Base64 (with padding) to bytes; nullopt unless the whole text decodes. `ignore` lists the
// characters skipped between the Base64 characters.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text, const char* ignore) {
  // Three bytes for every four characters, plus room for a partial group; skipped characters only
  // make this larger than needed.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The whole text must be consumed: stopping early at a character that is not Base64 leaves end
  // short, and that counts as failure.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The lines of a text file, without their line ends ("\n" or "\r\n"); empty lines at the end dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Removes the carriage return of a "\r\n" line end. Text without a final newline still yields
    // its last line through the npos break.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The id as minisign names it: the eight bytes read as a little-endian number, in upper-case hex
// (all 16 digits, so ids line up in messages).
std::string key_id_text(const KeyId& id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  // Walks the bytes from last to first, so the byte at index 7 supplies the leading digits; this
  // is little-endian order.
  for (std::size_t i = id.size(); i-- > 0;) {
    text.push_back(hex[id[i] >> 4]);
    text.push_back(hex[id[i] & 0xF]);
  }
  return text;
}

Result<PublicKey> read_public_key(std::string_view base64) {
  auto fail_key = [](std::string_view why) { return fail(format(kBadKey, {why})); };
  // The whole file is Base64, so line breaks and spaces in it are skipped. The inner key line is
  // decoded later with nothing skipped.
  const auto file = decode_base64(base64, " \t\r\n");
  if (!file) return fail_key("not Base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail_key("expected a comment line and a key line");
  const auto key = decode_base64(lines[1], nullptr);
  // The key line holds two algorithm bytes, the eight-byte key id and the public key.
  if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) return fail_key("malformed key line");
  if ((*key)[0] != 'E' || (*key)[1] != 'd') return fail_key("unsupported signature algorithm");
  PublicKey pk;
  std::copy(key->begin() + 2, key->begin() + 2 + kKeyIdBytes, pk.id.begin());
  std::copy(key->begin() + 2 + kKeyIdBytes, key->end(), pk.key.begin());
  return pk;
}

}  // namespace

Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key) {
  // A negative result means libsodium could not be initialized; calling it again later is allowed.
  if (sodium_init() < 0) return fail(format(kBadSignature, {"the cryptography library could not start"}));
  auto pk = read_public_key(public_key);
  if (!pk) return fail(pk.error());

  auto fail_sig = [](std::string_view why) { return fail(format(kBadSignature, {why})); };
  const auto file = decode_base64(signature, " \t\r\n");
  if (!file) return fail_sig("not Base64 text");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail_sig("expected an untrusted comment, a signature, a trusted comment and a global signature");
  const auto sig = decode_base64(lines[1], nullptr);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return fail_sig("malformed signature line");
  const auto global = decode_base64(lines[3], nullptr);
  if (!global || global->size() != crypto_sign_BYTES) return fail_sig("malformed global signature line");
  // A signature line tagged "ED" signs the BLAKE2b hash of the data, and one tagged "Ed" signs the
  // data itself; any other tag is refused.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return fail_sig("unsupported signature algorithm");

  KeyId id{};
  std::copy(sig->begin() + 2, sig->begin() + 2 + kKeyIdBytes, id.begin());
  // This is checked before any cryptography, so a signature from another key gets the key-id
  // message rather than a data mismatch.
  if (id != pk->id) return fail(format(kKeyIdMismatch, {key_id_text(id), key_id_text(pk->id)}));

  const unsigned char* signature_bytes = sig->data() + 2 + kKeyIdBytes;
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_size = data.size();
  // The 64-byte digest replaces the message pointer and size only for prehashed signatures.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature_bytes, message, message_size, pk->key.data()) != 0)
    return fail(std::string(kDataMismatch));

  // The global signature covers the signature and the trusted comment, so neither can be swapped.
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // The message for the global signature is the 64 signature bytes followed by the trusted comment
  // without its prefix.
  std::vector<unsigned char> signed_comment(signature_bytes, signature_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk->key.data()) != 0)
    return fail(std::string(kBadGlobalSignature));
  return ok_status();
}

}  // namespace support
