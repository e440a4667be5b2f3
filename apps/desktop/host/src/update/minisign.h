// Minisign signatures checked with libsodium: the public key, the signature file with its trusted
// comment, and the two Ed25519 checks (the file, or its BLAKE2b-512 hash for prehashed signatures;
// then the global signature that binds the trusted comment to it).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace k27::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The key as the build settings keep it: Base64 of the key file, the key file itself, or only its
// key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// A signature file's text, or Base64 of it (as update manifests carry it).
std::expected<Signature, std::string> parse_signature(std::string_view text);
// Both checks; the reason when either fails or the signature is by another key.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data);
// A "name:value" field of a trusted comment, whose fields are separated by blanks or tabs.
std::optional<std::string> comment_field(std::string_view trusted_comment, std::string_view name);

}  // namespace k27::update
