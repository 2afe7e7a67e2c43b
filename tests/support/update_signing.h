// A minisign key pair made for one test: the updater is given its public key
// at run time, and it signs packages the way minisign does, in both of the
// signature algorithms. Nothing of it is ever written to the repository.
#pragma once

#include <string>
#include <string_view>

#include "updater/minisign.h"

namespace test_support {

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh key pair with a random key id

  // The public key file in base64 (152 characters), as the build carries it.
  std::string public_key() const;
  // A signature file of `data` in base64, as the manifest carries it.
  std::string sign(std::string_view data,
                   minisign::Algorithm algorithm = minisign::Algorithm::prehashed,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:package") const;

 private:
  std::string key_id_;      // 8 bytes
  std::string public_;      // 32 bytes
  std::string secret_;      // 64 bytes
};

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);  // throws on bad input

// The signature in base64 with its trusted comment replaced and nothing
// signed again: what a forger who changed the comment would have.
std::string with_trusted_comment(std::string_view signature, std::string_view comment);

}  // namespace test_support
