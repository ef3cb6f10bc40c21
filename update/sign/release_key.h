#pragma once

// Layer "sign" (update/sign): publisher keys, the signed release file, SHA-256 (libsodium). It uses the files
// layer only.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

// A publisher's Ed25519 public key: what players trust. Written as 64 hex digits.
struct CReleasePublicKey
{
    std::array<unsigned char, 32> bytes{};
};

// A publisher's Ed25519 secret key. Never logged or shown; kept in a file only its owner may read.
class CReleaseSecretKey
{
public:
    CReleaseSecretKey() = default;
    ~CReleaseSecretKey();
    CReleaseSecretKey(const CReleaseSecretKey&) = delete;
    CReleaseSecretKey& operator=(const CReleaseSecretKey&) = delete;

    std::array<unsigned char, 64> bytes{};
};

// Parses a public key from its 64 hex digits (white space around them ignored).
bool ParsePublicKey(std::string_view text, CReleasePublicKey& key);
std::string FormatPublicKey(const CReleasePublicKey& key);

// Makes a new key pair and writes the secret key to file, which must not exist yet (created with owner-only
// permissions, never overwritten). The file holds the key's seed only; the public key is derived from it.
// False with strError set on any failure; nothing is left behind then, and an existing file is left as it was.
bool GenerateReleaseKey(const std::filesystem::path& file, CReleasePublicKey& publicKey, std::string& strError);

// Reads a secret key file written by GenerateReleaseKey. False with strError set when it is missing,
// unreadable or not a key (key is zeroed then).
bool ReadReleaseSecretKey(const std::filesystem::path& file, CReleaseSecretKey& key, std::string& strError);
