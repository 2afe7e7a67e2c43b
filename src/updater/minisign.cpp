/*
 * Decodes minisign key and signature texts into fixed-size structs and verifies data against them
 * in two stages. The first stage needs no file: it compares key ids and verifies the global
 * signature over the signature and its trusted comment. The second hashes the file piece by piece
 * and verifies the signature over that hash. A Verifier comes only from start, which runs the
 * first stage; then update takes the bytes in file order, and finish gives the verdict. Nothing
 * about the file is established until finish succeeds.
 */
#include "updater/minisign.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Threads arriving together wait for the one initialisation. sodium_init returns 1 when the
// library was already set up, so only a negative result is a failure.
void init_sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no safe randomness or CPU set-up: nothing can be checked
  });
}

// Strict base64 (the standard alphabet with padding): nothing may be left over.
std::optional<std::string> decode_base64(std::string_view text) {
  // Four characters decode to three bytes; the extra 3 leave room for an incomplete last group.
  // The 56 characters of a key line get 45 bytes here, of which 42 are used.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a character outside the alphabet and still returns 0,
  // so end must be compared with the end of the text to catch trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a file text; a final line break ends the last line, and a
// carriage return before a line break is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A text of "a\nb\n" gives two
  // lines, "a\n\n" gives "a" and an empty line, and an empty text gives none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads N bytes whatever the length of the source, so callers must check the size first.
template <size_t N>
void copy_into(std::array<uint8_t, N>& target, std::string_view bytes) {
  std::memcpy(target.data(), bytes.data(), N);
}

}  // namespace

errors::Result<PublicKey> parse_public_key(std::string_view base64_file) {
  init_sodium_once();
  auto fail = [](std::string_view reason) {
    return errors::fail("invalid update public key: " + std::string(reason));
  };
  auto file = decode_base64(base64_file);
  if (!file) return fail("not base64");
  auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("not a minisign public key file");
  }
  auto key_line = decode_base64(lines[1]);
  // Algorithm, key id and key: 42 bytes. The exact size makes the copies below stay in range, with
  // the id at bytes 2 to 9 and the key at 10 to 41.
  if (!key_line || key_line->size() != 2 + 8 + 32) return fail("the key line is not a minisign key");
  if (!key_line->starts_with("Ed")) return fail("the key is not an Ed25519 key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*key_line).substr(2, 8));
  copy_into(key.key, std::string_view(*key_line).substr(10, 32));
  return key;
}

errors::Result<Signature> parse_signature(std::string_view base64_file) {
  init_sodium_once();
  auto fail = [](std::string_view reason) {
    return errors::fail("invalid update signature: " + std::string(reason));
  };
  auto file = decode_base64(base64_file);
  if (!file) return fail("not base64");
  auto lines = split_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("not a minisign signature file");
  }
  auto signature_line = decode_base64(lines[1]);
  if (!signature_line || signature_line->size() != 2 + 8 + 64) {
    return fail("the signature line is not a minisign signature");
  }
  // Case matters: "ED" marks a prehashed signature, whereas the key file's own mark is "Ed".
  if (!signature_line->starts_with("ED")) {
    return fail("only prehashed (\"ED\") signatures are accepted");
  }
  Signature signature;
  copy_into(signature.key_id, std::string_view(*signature_line).substr(2, 8));
  copy_into(signature.signature, std::string_view(*signature_line).substr(10, 64));
  // Copied into a string, because the line is a view into the decoded file, which ends with this
  // function.
  signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("the global signature is not a signature");
  copy_into(signature.global_signature, *global);
  return signature;
}

errors::Result<void> check_signature(const PublicKey& key, const Signature& signature) {
  init_sodium_once();
  // The id is only a label and proves nothing; comparing it first gives a clearer error than a
  // failed verification would.
  if (signature.key_id != key.key_id) {
    return errors::fail("the update was signed with another key than this program trusts");
  }
  // The global signature covers the 64 raw signature bytes followed directly by the comment text,
  // without its prefix: a comment of 10 bytes makes a message of 74.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return errors::fail("the update signature's trusted comment has been altered");
  }
  return {};
}

Verifier::Verifier(const PublicKey& key, const Signature& signature) : key_(key), signature_(signature) {
  // No key, and the full 64 bytes of output. BLAKE2b mixes the output length into the hash, so
  // finish must ask for the same length.
  crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

errors::Result<Verifier> Verifier::start(const PublicKey& key, const Signature& signature) {
  if (auto checked = check_signature(key, signature); !checked) return std::unexpected(checked.error());
  return Verifier(key, signature);
}

void Verifier::update(std::string_view bytes) {
  crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Call once, after the last update: taking the digest ends the hash state.
errors::Result<void> Verifier::finish() {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&hash_, digest.data(), digest.size());
  if (crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(), key_.key.data()) != 0) {
    return errors::fail("the update package does not match its signature");
  }
  return {};
}

errors::Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  auto verifier = Verifier::start(key, signature);
  if (!verifier) return std::unexpected(verifier.error());
  // The descriptor must be seekable; a pipe fails here. Afterwards its offset stands where reading
  // stopped, not at the start.
  if (::lseek(fd, 0, SEEK_SET) != 0) return errors::fail(errors::from_errno(errno));
  std::vector<char> buffer(64 * 1024);
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errors::fail(errors::from_errno(errno));
    if (got == 0) break;
    verifier->update(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  return verifier->finish();
}

}  // namespace minisign
