#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quillow::app_updater {

// An Ed25519 public key in minisign's format.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature: over the message itself ("Ed", the legacy form) or
// over its BLAKE2b-512 digest ("ED", prehashed), plus the global signature
// that binds the trusted comment to it.
struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key file's text, that text in Base64 (one line, as builds
// carry it), or the key line alone.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Accepts the signature file's text or that text in Base64 (as update
// manifests carry it).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                 std::span<const std::uint8_t> message);

// The same over a file's bytes as they are on disk now, read in chunks
// (prehashed) or mapped (legacy), never copied whole into memory.
std::expected<void, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                      const std::filesystem::path& file);

}  // namespace quillow::app_updater
