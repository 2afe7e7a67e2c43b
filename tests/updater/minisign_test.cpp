/*
 * Checks how minisign public keys and signatures are parsed and how package bytes are verified
 * against them, both from a whole file and piece by piece. Keys and signatures travel as base64 of
 * a whole minisign file, whose key and signature lines are base64 again, so tests that damage a
 * field first peel off both layers and then wrap them back. Signatures come from in-memory test
 * keys, except in the last test, which exchanges files with the minisign command-line tool and
 * needs it to be installed.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

#include "support/files.h"
#include "support/release_package.h"
#include "support/temp_home.h"
#include "support/update_signing.h"

namespace {

using test_support::TestSigningKey;

const std::string kPackage = "the bytes of an update package\n";

// Runs the whole chain of parsing the key, parsing the signature and verifying the data. The first
// step to fail supplies the error, so callers can compare messages without knowing which step
// refused. The opened file stays owned here and outlives the verify_file call.
errors::Result<void> verify(const std::string& public_key, const std::string& signature,
                            std::string_view data) {
  auto key = minisign::parse_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  auto parsed = minisign::parse_signature(signature);
  if (!parsed) return std::unexpected(parsed.error());
  auto file = test_support::open_bytes(data);
  return minisign::verify_file(*key, *parsed, file.get());
}

TEST(MinisignTest, ATestKeyIsTheSizeOfAKeyFileTheBuildCarries) {
  // 152 base64 characters hold 112 to 114 bytes: a comment line and a key line of 56 characters,
  // with their line ends.
  EXPECT_EQ(TestSigningKey().public_key().size(), 152u);
}

TEST(MinisignTest, SignaturesAreChecked) {
  TestSigningKey key;
  TestSigningKey other;
  std::string flipped = kPackage;
  // Turns the 'y' of "bytes" into 'x'. The length stays the same, so the content alone gives the
  // change away.
  flipped[5] ^= 0x01;
  std::string valid = key.sign(kPackage);
  // Each bad case spoils one input and keeps the others genuine. With the altered comment the
  // package still matches its signature, so the refusal has to come from the check on the comment.
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string error;  // empty: valid
  } cases[] = {
      {"valid", valid, kPackage, ""},
      {"one flipped byte", valid, flipped, "the update package does not match its signature"},
      {"one byte missing", valid, kPackage.substr(1), "the update package does not match its signature"},
      {"empty file", valid, "", "the update package does not match its signature"},
      {"another key", other.sign(kPackage), kPackage,
       "the update was signed with another key than this program trusts"},
      {"altered trusted comment", test_support::with_trusted_comment(valid, "timestamp:1800000000"), kPackage,
       "the update signature's trusted comment has been altered"},
  };
  for (const auto& c : cases) {
    auto result = verify(key.public_key(), c.signature, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, c.error) << c.name;
    }
  }
}

// The label is outside what the global signature covers, so a genuine
// prehashed signature can be relabelled: as legacy it would sign the 64 bytes
// of the package's hash as a file of their own. Only the prehashed label over
// the genuine bytes passes.
TEST(MinisignTest, OnlyAPrehashedSignatureOverTheGenuineBytesPasses) {
  TestSigningKey key;
  const std::string genuine = kPackage;
  const std::string prehashed = key.sign(genuine);
  struct Label {
    const char* name;
    std::string signature;
  } labels[] = {
      {"prehashed", prehashed},
      {"relabelled legacy", test_support::with_algorithm_label(prehashed, "Ed")},
      {"signed legacy", key.sign(genuine, test_support::SignatureAlgorithm::legacy)},
      {"unknown", test_support::with_algorithm_label(prehashed, "Ex")},
  };
  struct Data {
    const char* name;
    std::string bytes;
  } data[] = {
      {"the genuine package", genuine},
      {"its digest", test_support::blake2b_512(genuine)},
      {"other bytes", "other bytes\n"},
  };
  for (const auto& label : labels) {
    for (const auto& datum : data) {
      auto result = verify(key.public_key(), label.signature, datum.bytes);
      std::string row = fmt::format("{} over {}", label.name, datum.name);
      // The names are plain char pointers; without string_view, == would compare addresses instead
      // of text.
      bool passes = std::string_view(label.name) == "prehashed" && std::string_view(datum.name) == "the genuine package";
      EXPECT_EQ(result.has_value(), passes) << row;
      // For the other three labels the message must be the same whatever the bytes are, so the
      // refusal rests on the label. A prehashed signature over wrong bytes just has to fail here.
      if (std::string_view(label.name) != "prehashed") {
        ASSERT_FALSE(result) << row;
        EXPECT_EQ(result.error().message,
                  "invalid update signature: only prehashed (\"ED\") signatures are accepted")
            << row;
      }
    }
  }
}

// A package of any size is checked in one pass, its bytes given in pieces as
// they arrive, with only the hash kept.
TEST(MinisignTest, AVerifierTakesTheFileInPieces) {
  TestSigningKey key;
  // The odd 17 bytes keep the size from being a multiple of the piece sizes below, so each run
  // ends in a short piece: 17 bytes after pieces of 1 MiB or 4096, 145,736 after pieces of
  // 1,000,003.
  std::string package(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which divides none of the piece sizes. Neighbouring full
  // pieces therefore differ, and a swapped pair would change the hash.
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7919 % 251);
  auto public_key = minisign::parse_public_key(key.public_key());
  auto signature = minisign::parse_signature(key.sign(package));
  ASSERT_TRUE(public_key && signature);
  for (size_t piece : {size_t{1} << 20, size_t{4096}, size_t{1000003}}) {
    // Every piece size gets its own verifier, since finish ends a run. The parsed key and
    // signature are used again.
    auto verifier = minisign::Verifier::start(*public_key, *signature);
    ASSERT_TRUE(verifier);
    // substr stops at the end of the package, so the last piece needs no length of its own.
    for (size_t at = 0; at < package.size(); at += piece) verifier->update(std::string_view(package).substr(at, piece));
    EXPECT_TRUE(verifier->finish()) << piece;
  }
  auto verifier = minisign::Verifier::start(*public_key, *signature);
  ASSERT_TRUE(verifier);
  // Wrong bytes cannot be noticed while they arrive; the mismatch comes out at finish.
  verifier->update(std::string_view(package).substr(1));
  EXPECT_FALSE(verifier->finish());

  TestSigningKey other;
  auto foreign = minisign::Verifier::start(*minisign::parse_public_key(other.public_key()), *signature);
  // A signature by another key is refused at start, before any package bytes are given.
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "the update was signed with another key than this program trusts");
}

TEST(MinisignTest, AParsedSignatureSaysItsTrustedComment) {
  TestSigningKey key;
  auto prehashed = minisign::parse_signature(
      key.sign(kPackage, test_support::SignatureAlgorithm::prehashed, "made for 1.0.22"));
  ASSERT_TRUE(prehashed);
  EXPECT_EQ(prehashed->trusted_comment, "made for 1.0.22");
}

TEST(MinisignTest, MalformedKeysAndSignaturesAreRefused) {
  TestSigningKey key;
  auto b64 = test_support::base64_encode;
  std::string key_file = test_support::base64_decode(key.public_key());
  // The key is on the second line. Its 56 characters decode to 42 bytes: 2 for the algorithm, 8
  // for the key id and 32 for the key itself.
  std::string key_line = test_support::base64_decode(key_file.substr(key_file.find('\n') + 1, 56));
  // The cases below cut and patch this line by position, so with another size they would fail for
  // reasons other than the ones they name.
  ASSERT_EQ(key_line.size(), 42u);
  struct KeyCase {
    const char* name;
    std::string text;
  } key_cases[] = {
      {"empty", ""},
      {"not base64", "not base64!"},
      {"trailing garbage", key.public_key() + "AAAA=="},
      {"one line", b64("untrusted comment: x\n")},
      {"no comment line", b64("comment: x\n" + b64(key_line) + "\n")},
      {"short key line", b64("untrusted comment: x\n" + b64(key_line.substr(0, 40)) + "\n")},
      {"other algorithm", b64("untrusted comment: x\n" + b64("EX" + key_line.substr(2)) + "\n")},
      {"a third line", b64("untrusted comment: x\n" + b64(key_line) + "\nmore\n")},
  };
  for (const auto& c : key_cases) {
    auto parsed = minisign::parse_public_key(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_TRUE(parsed.error().message.starts_with("invalid update public key: ")) << c.name;
  }
  // A key file with Windows line ends is still the key.
  EXPECT_TRUE(minisign::parse_public_key(b64("untrusted comment: x\r\n" + b64(key_line) + "\r\n")));

  std::string file = test_support::base64_decode(key.sign(kPackage));
  // Returns one line of the signature file, counted from 0 and without its line end: the untrusted
  // comment, the signature, the trusted comment, then the global signature. It steps past index
  // line ends and reads up to the next, so it suits only lines that exist.
  auto line = [&](int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
  };
  // Decoded, the signature line has 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
  // signature. Cutting it to 70 leaves the signature short.
  std::string signature_line = test_support::base64_decode(line(1));
  struct SignatureCase {
    const char* name;
    std::string text;
  } signature_cases[] = {
      {"not base64", "%%%"},
      {"three lines", b64(line(0) + "\n" + line(1) + "\n" + line(2) + "\n")},
      {"no trusted comment", b64(line(0) + "\n" + line(1) + "\ncomment: x\n" + line(3) + "\n")},
      {"unknown algorithm",
       b64(line(0) + "\n" + b64("Xd" + signature_line.substr(2)) + "\n" + line(2) + "\n" + line(3) + "\n")},
      {"short signature", b64(line(0) + "\n" + b64(signature_line.substr(0, 70)) + "\n" + line(2) + "\n" +
                              line(3) + "\n")},
      {"short global signature", b64(line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + b64("short") + "\n")},
  };
  for (const auto& c : signature_cases) {
    auto parsed = minisign::parse_signature(c.text);
    ASSERT_FALSE(parsed) << c.name;
    // The prefix shows that parsing refused the text; what follows may differ by case.
    EXPECT_TRUE(parsed.error().message.starts_with("invalid update signature: ")) << c.name;
  }
}

// The signing tool releases are made with: its keys and signatures, in both
// algorithms, are what we check.
TEST(MinisignTest, KeysAndSignaturesOfTheMinisignToolAreUnderstood) {
  auto dir = test_support::make_temp_dir("tarnwick-minisign-");
  // The directory change happens in the child shell, so the test's own working directory stays as
  // it is. ASSERT_EQ needs a function returning void, and on failure it leaves just this lambda.
  auto run = [&](const std::string& command) {
    ASSERT_EQ(std::system(fmt::format("cd '{}' && {} >/dev/null 2>&1", dir.string(), command).c_str()), 0)
        << command;
  };
  test_support::write_file(dir / "package", kPackage);
  // -W makes a key without a password, so the tool does not stop to ask for one here or when
  // signing.
  run("minisign -G -W -p test.pub -s test.key");
  run("minisign -S -s test.key -m package -x prehashed.sig -t 'tarnwick 1.0.22 linux-x86_64'");
  // -l asks for the legacy algorithm; the command above, without it, gives a prehashed signature.
  run("minisign -S -l -s test.key -m package -x legacy.sig");
  // The tool writes plain text files; encoding the whole file gives the form that the parsers
  // take.
  std::string public_key = test_support::base64_encode(test_support::read_file(dir / "test.pub"));
  EXPECT_EQ(public_key.size(), 152u);

  std::string flipped = kPackage;
  flipped[0] ^= 0x20;
  std::string signature = test_support::base64_encode(test_support::read_file(dir / "prehashed.sig"));
  auto valid = verify(public_key, signature, kPackage);
  EXPECT_TRUE(valid) << valid.error().message;
  EXPECT_FALSE(verify(public_key, signature, flipped));
  EXPECT_FALSE(verify(public_key, test_support::with_trusted_comment(signature, "other"), kPackage));
  auto prehashed = minisign::parse_signature(signature);
  ASSERT_TRUE(prehashed);
  EXPECT_EQ(prehashed->trusted_comment, "tarnwick 1.0.22 linux-x86_64");
  // The tool's legacy signatures are not what releases are signed with.
  auto legacy = verify(public_key, test_support::base64_encode(test_support::read_file(dir / "legacy.sig")), kPackage);
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().message, "invalid update signature: only prehashed (\"ED\") signatures are accepted");

  // And what we sign, the tool accepts.
  TestSigningKey key;
  // The other direction: one base64 layer comes off, which leaves files in the tool's own format.
  test_support::write_file(dir / "ours.pub", test_support::base64_decode(key.public_key()));
  test_support::write_file(dir / "ours.sig", test_support::base64_decode(key.sign(kPackage)));
  // The tool reports a bad signature through its exit status, which run requires to be 0.
  run("minisign -V -p ours.pub -x ours.sig -m package");
  std::filesystem::remove_all(dir);
}

}  // namespace
