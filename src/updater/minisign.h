// Minisign public keys and signatures, and checking a file against them
// (Ed25519 through libsodium). Both come as the base64 of their whole file
// text, the way the update manifest and the build carry them.
//
//   public key file:  untrusted comment line, then base64("Ed" | key id[8] | key[32])
//   signature file:   untrusted comment line, then base64(algorithm[2] | key id[8] | signature[64]),
//                     "trusted comment: <text>", then base64(global signature[64])
//
// Releases are signed prehashed only (algorithm "ED": the signature covers
// the BLAKE2b-512 hash of the file), so that is the one algorithm accepted.
// The legacy "Ed" signs the file's bytes themselves; since the global
// signature does not cover the algorithm, a prehashed signature relabelled
// "Ed" would verify the 64 bytes of a package's hash as if they were a
// package. The global signature covers the signature and the trusted comment,
// so neither can be changed on its own.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

// A prehashed ("ED") signature.
struct Signature {
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The public key from the base64 of its file text.
errors::Result<PublicKey> parse_public_key(std::string_view base64_file);

// The signature from the base64 of its file text; any algorithm but the
// prehashed one is refused.
errors::Result<Signature> parse_signature(std::string_view base64_file);

// All that can be checked without the file: the signature is by this key and
// its trusted comment is the signed one.
errors::Result<void> check_signature(const PublicKey& key, const Signature& signature);

// Checks a file as its bytes stream past: only its hash is kept, whatever
// its size.
class Verifier {
 public:
  // Fails when check_signature does.
  static errors::Result<Verifier> start(const PublicKey& key, const Signature& signature);

  // The next bytes of the file.
  void update(std::string_view bytes);
  // Whether the bytes given were the signed file.
  errors::Result<void> finish();

 private:
  Verifier(const PublicKey& key, const Signature& signature);

  PublicKey key_;
  Signature signature_;
  crypto_generichash_state hash_{};
};

// The whole check of the file read from the open descriptor from its start.
errors::Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace minisign
