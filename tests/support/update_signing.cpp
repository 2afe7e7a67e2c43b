/*
 * Builds minisign public keys and signature files with libsodium, and alters finished signatures
 * without the secret key. Signing makes two signatures: one over the data or its hash, and a
 * global one over that signature followed by the trusted comment. The files are text with base64
 * lines inside, and the whole text is encoded in base64 once more; the two with_ functions undo
 * that outer layer, replace one piece and encode it again.
 */
#include "support/update_signing.h"

#include <fmt/format.h>
#include <sodium.h>

#include <stdexcept>

namespace test_support {
namespace {

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string detached_signature(std::string_view message, const std::string& secret) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytes_of(message),
                       message.size(), bytes_of(secret));
  return signature;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // The macro counts a terminating zero: 3 bytes give 5, of which 4 characters are kept.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes_of(bytes), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

std::string base64_decode(std::string_view text) {
  // Base64 never decodes to more bytes than it has characters, so this is room enough; the real
  // length is set at the end.
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  // With no end pointer and no characters to ignore, anything left over after the base64, even a
  // newline, is an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  bytes.resize(length);
  return bytes;
}

TestSigningKey::TestSigningKey() : key_id_(8, '\0'), public_(32, '\0'), secret_(64, '\0') {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  randombytes_buf(key_id_.data(), key_id_.size());
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_.data()),
                      reinterpret_cast<unsigned char*>(secret_.data()));
}

std::string TestSigningKey::public_key() const {
  // The comment names the key id as minisign does: a little-endian number in hex.
  std::string id_hex;
  // Goes from the last byte to the first: the bytes 01 02 up to 08 print as 0807060504030201.
  for (auto byte = key_id_.rbegin(); byte != key_id_.rend(); ++byte) {
    id_hex += fmt::format("{:02X}", static_cast<unsigned char>(*byte));
  }
  // The key line holds 2 + 8 + 32 = 42 bytes, 56 characters in base64; with the 55 characters of
  // the comment and two newlines the file has 113 bytes, hence 152 characters outside.
  std::string file = "untrusted comment: minisign public key " + id_hex + "\n" +
                     base64_encode("Ed" + key_id_ + public_) + "\n";
  return base64_encode(file);
}

std::string blake2b_512(std::string_view data) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), bytes_of(data), data.size(),
                     nullptr, 0);
  return digest;
}

std::string TestSigningKey::sign(std::string_view data, SignatureAlgorithm algorithm,
                                 std::string_view trusted_comment) const {
  const bool prehashed = algorithm == SignatureAlgorithm::prehashed;
  std::string algorithm_name = prehashed ? "ED" : "Ed";
  std::string message = prehashed ? blake2b_512(data) : std::string(data);
  std::string signature = detached_signature(message, secret_);
  // Covers the signature bytes and the comment's text without its "trusted comment: " prefix.
  std::string global = detached_signature(signature + std::string(trusted_comment), secret_);
  std::string file = "untrusted comment: signature from a test key\n" +
                     base64_encode(algorithm_name + key_id_ + signature) + "\ntrusted comment: " +
                     std::string(trusted_comment) + "\n" + base64_encode(global) + "\n";
  return base64_encode(file);
}

std::string with_algorithm_label(std::string_view signature, std::string_view label) {
  std::string file = base64_decode(signature);
  // The signature is the second line, between the first two newlines. It is decoded before the
  // change because the label's 16 bits do not end on a base64 character.
  size_t start = file.find('\n') + 1;
  size_t end = file.find('\n', start);
  std::string line = base64_decode(file.substr(start, end - start));
  line.replace(0, 2, label);
  file.replace(start, end - start, base64_encode(line));
  return base64_encode(file);
}

std::string with_trusted_comment(std::string_view signature, std::string_view comment) {
  std::string file = base64_decode(signature);
  // The search starts at the first newline because "untrusted comment: " on the first line
  // contains the same words.
  size_t start = file.find("trusted comment: ", file.find('\n'));
  size_t end = file.find('\n', start);
  file.replace(start, end - start, "trusted comment: " + std::string(comment));
  return base64_encode(file);
}

}  // namespace test_support
