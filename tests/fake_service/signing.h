#pragma once

// A minisign key pair made at test time with the real `minisign` program, and signatures made with it,
// both as the standard Base64 text of the whole file (the form the updater's settings and manifests use).

#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

#include "fake_service/test_util.h"
#include "support/process.h"

namespace test_util {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

class MinisignKey {
 public:
  MinisignKey() {
    run({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
    const std::string file = read_file(dir_ / "key.pub");
    public_key_ = base64(file);
    const std::string marker = "minisign public key ";
    // minisign leaves out leading zeros there; the verifier names ids with all 16 digits.
    std::string id = file.substr(file.find(marker) + marker.size());
    id = id.substr(0, id.find('\n'));
    key_id_ = std::string(16 - id.size(), '0') + id;
  }

  // The public-key file, Base64 encoded.
  const std::string& public_key() const { return public_key_; }
  // The key's id: 16 upper-case hex digits.
  const std::string& key_id() const { return key_id_; }

  // The signature file of `data` (prehashed, or the legacy kind over the data itself), Base64 encoded.
  std::string sign(std::string_view data, bool legacy = false) const { return base64(signature_file(data, legacy)); }

  // The signature file's text itself.
  std::string signature_file(std::string_view data, bool legacy = false) const {
    const fs::path file = dir_ / "data";
    write_file(file, data);
    std::vector<std::string> args = {"-S",          "-s", (dir_ / "key.sec").string(), "-m",
                                     file.string(), "-x", (dir_ / "data.sig").string()};
    if (legacy) args.insert(args.begin() + 1, "-l");
    run(args);
    return read_file(dir_ / "data.sig");
  }

 private:
  static void run(const std::vector<std::string>& args) {
    auto done = support::run_with_timeout("minisign", args, 60000);
    if (!done) throw std::runtime_error(done.error());
  }

  TempDir dir_;
  std::string public_key_;
  std::string key_id_;
};

}  // namespace test_util
