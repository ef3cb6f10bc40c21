#pragma once

// Layer "sign" (update/sign): publisher keys, the signed release file, SHA-256 (libsodium). It uses the files
// layer only.

#include <array>
#include <cstdint>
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

// Reads a secret key file written by GenerateReleaseKey. False with strError set (naming the file) when it is
// missing, unreadable, readable by others than its owner (as ssh refuses a private key others can read), or not a
// key (key is zeroed then).
bool ReadReleaseSecretKey(const std::filesystem::path& file, CReleaseSecretKey& key, std::string& strError);

// The most bytes a secret key file has: its header, the seed's hex digits and the white space around them.
constexpr std::size_t kMaxSecretKeyFileBytes = 512;

// Whether the start of a file (at least its first kSecretKeyHeaderBytes bytes) is that of a secret key file,
// whatever the file is called: the pack run never publishes one.
bool LooksLikeReleaseSecretKey(std::string_view start);
// The bytes LooksLikeReleaseSecretKey needs to tell.
constexpr std::size_t kSecretKeyHeaderBytes = 32;

// Whether the file at path is a secret key file (see LooksLikeReleaseSecretKey); files too short or too long to
// be one are told by their size alone. False when it cannot be read.
bool IsReleaseSecretKeyFile(const std::filesystem::path& path, uint64_t nSize);
