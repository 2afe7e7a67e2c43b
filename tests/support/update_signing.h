// A minisign key pair made for one test: the updater is given its public key
// at run time, and it signs packages the way minisign does, in both of the
// signature algorithms (the updater accepts only the prehashed one). Nothing
// of it is ever written to the repository.
#pragma once

#include <string>
#include <string_view>

#include "updater/minisign.h"

namespace test_support {

enum class SignatureAlgorithm {
  prehashed,  // "ED": over the BLAKE2b-512 hash of the data, what releases use
  legacy,     // "Ed": over the data itself
};

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh key pair with a random key id

  // The public key file in base64 (152 characters), as the build carries it.
  std::string public_key() const;
  // A signature file of `data` in base64, as the manifest carries it.
  std::string sign(std::string_view data,
                   SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed,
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

// The signature in base64 with the two bytes of its algorithm label replaced
// ("Ed", "ED", anything) and nothing signed again: the global signature does
// not cover the label.
std::string with_algorithm_label(std::string_view signature, std::string_view label);

// The BLAKE2b-512 hash of the data: what a prehashed signature signs.
std::string blake2b_512(std::string_view data);

}  // namespace test_support
