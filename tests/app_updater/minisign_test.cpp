/*
 * Checks the parsing and verification of minisign keys and signatures, mostly against material
 * produced by the minisign program itself. The fixture makes a key pair and a package for a test,
 * which then parses key and signature text into values and hands them to the verifier with the
 * package file or its bytes. A last test needs neither and feeds malformed text to the two
 * parsers.
 */
#include "minisign_tool.h"

#include <app_updater/minisign.h>

#include <gtest/gtest.h>

namespace quillow::app_updater {
namespace {

using testing::MinisignTool;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = dir_.path() / "quillow.bin";
    // The package is 200,003 bytes long, so a verifier that hashed just the first part of it would
    // not match a signature made over the whole.
    testing::write_file(package_, std::string(200000, 'q') + "end");
  }
  // The span borrows the string's storage, so the string has to outlive it; the caller passes a
  // named local.
  std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  // Constructing this member generates the key pair, so the fixture cannot be built where the
  // minisign program does not run.
  MinisignTool tool_;
  testing::TempDir dir_;
  std::filesystem::path package_;
};

TEST_F(Minisign, signatures_made_by_the_tool_verify_in_every_accepted_form) {
  for (bool legacy : {false, true}) {
    auto sig_text = tool_.sign(package_, "timestamp:1 file:quillow.bin", legacy);
    for (const auto& key_form : {tool_.public_key_text(), tool_.public_key_base64()}) {
      auto key = parse_minisign_public_key(key_form);
      ASSERT_TRUE(key) << key.error();
      for (const auto& sig_form : {sig_text, testing::base64(sig_text)}) {
        auto sig = parse_minisign_signature(sig_form);
        ASSERT_TRUE(sig) << sig.error();
        // A legacy signature covers the file itself and the newer kind covers a hash of it, so the
        // parser has to tell the verifier which one it read.
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:quillow.bin");
        auto on_file = verify_minisign_file(*key, *sig, package_);
        EXPECT_TRUE(on_file) << (on_file ? "" : on_file.error());
        auto content = testing::read_file(package_);
        EXPECT_TRUE(verify_minisign(*key, *sig, bytes(content)));
      }
    }
  }
}

TEST_F(Minisign, a_trusted_comment_keeps_its_trailing_blanks) {
  auto key = *parse_minisign_public_key(tool_.public_key_text());
  for (const std::string comment :
       {"timestamp:1 file:pkg", "timestamp:1 file:pkg ", "timestamp:1 file:pkg\t", "timestamp:1 \t file:pkg \t "}) {
    auto sig_text = tool_.sign(package_, comment);
    std::string crlf;
    // Turns "pkg \n" into "pkg \r\n": the parser has to drop the carriage return yet keep the
    // blank before it, because the comment's exact bytes are signed.
    for (char c : sig_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& sig_form : {sig_text, testing::base64(sig_text), crlf}) {
      auto sig = parse_minisign_signature(sig_form);
      ASSERT_TRUE(sig) << sig.error();
      EXPECT_EQ(sig->trusted_comment, comment);
      auto verified = verify_minisign_file(key, *sig, package_);
      EXPECT_TRUE(verified) << "[" << comment << "] " << (verified ? "" : verified.error());
    }
  }
}

TEST_F(Minisign, any_flipped_byte_fails_verification) {
  auto key = *parse_minisign_public_key(tool_.public_key_text());
  auto sig = *parse_minisign_signature(tool_.sign(package_));

  auto content = testing::read_file(package_);
  // XOR with 1 turns the 'q' into a 'p'; the same operation below turns it back.
  content[1000] ^= 1;
  testing::write_file(package_, content);
  EXPECT_EQ(verify_minisign_file(key, sig, package_).error(),
            "The update package's signature does not match the package.");
  content[1000] ^= 1;
  testing::write_file(package_, content);
  // Passing again on the restored file shows that the one byte caused the refusal, and gives the
  // cases below a matching starting point.
  ASSERT_TRUE(verify_minisign_file(key, sig, package_));

  auto bad_sig = sig;
  bad_sig.signature[7] ^= 1;
  EXPECT_FALSE(verify_minisign_file(key, bad_sig, package_));

  auto bad_comment = sig;
  // The package still matches its own signature here. The second signature, which covers the
  // comment, is what fails, hence the different message.
  bad_comment.trusted_comment += "x";
  EXPECT_EQ(verify_minisign_file(key, bad_comment, package_).error(),
            "The update signature's trusted comment does not match its signature.");

  auto bad_key = key;
  bad_key.key[3] ^= 1;
  EXPECT_FALSE(verify_minisign_file(bad_key, sig, package_));

  // A second tool makes an unrelated key pair, and the refusal has to name the key and not the
  // package.
  MinisignTool other;
  auto other_key = *parse_minisign_public_key(other.public_key_text());
  EXPECT_EQ(verify_minisign_file(other_key, sig, package_).error(),
            "The update was signed with a different key than the one this build trusts.");
}

TEST(MinisignParse, malformed_keys_and_signatures_are_refused_with_a_reason) {
  for (const char* text : {"", "not base64 !!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK",
                           "RWQ=", "untrusted comment: x\nRWT0YOl4ykTZjK+tJXNH11KVdV8bFmoMgsVIty/2HpoW\n"}) {
    auto key = parse_minisign_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_TRUE(key.error().starts_with("Invalid update public key: ")) << key.error();
  }
  for (const char* text : {"", "untrusted comment: a\nRUT0\ntrusted comment: b\nAAAA\n",
                           "untrusted comment: a\nonly two lines\n", "garbage"}) {
    auto sig = parse_minisign_signature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_TRUE(sig.error().starts_with("Invalid update signature: ")) << sig.error();
  }
}

}  // namespace
}  // namespace quillow::app_updater
