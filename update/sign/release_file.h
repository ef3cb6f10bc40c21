#pragma once

#include "update/files/program_files.h"
#include "update/sign/release_key.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The signed release file that mirrors serve beside patch.dat. A text of lines:
//
//   ZentorUpdate release 1
//   number <release number, decimal>
//   manifest <SHA-256 of patch.dat, hex>
//   file <SHA-256 of the file, hex> <size in bytes, decimal> <path as patch.dat lists it>
//   ...
//   signature <Ed25519 signature of every byte above this line, hex>
//
// Lines end in "\n". The release number grows with every signed pack, so a player can refuse an older release.

// The largest release.dat a run reads: a release lists at most as many files as a manifest may (131,072), each
// on a line of at most "file " + 64 hex digits + a 20-digit size + the longest manifest path (259) and their
// separators, beside the header lines and the signature (45.8 MiB). A longer one is refused at its head.
constexpr uint64_t kMaxReleaseFileBytes = 131072ull * (5 + 64 + 1 + 20 + 1 + 259 + 1) + 4096;

struct CReleaseFileEntry
{
    std::string strSha256; // 64 lower-case hex digits
    uint64_t nSize = 0;
    bool operator==(const CReleaseFileEntry&) const = default;
};

struct CRelease
{
    uint64_t nNumber = 0;
    std::string strManifestSha256;
    std::map<std::string, CReleaseFileEntry> files; // by the path as patch.dat lists it
    bool operator==(const CRelease&) const = default;
};

// The release record a pack run writes as release.dat when it signs nothing: the signed form's first lines and
// one more, without a signature line, so a player with a key refuses it as it refuses every unsigned release:
//
//   ZentorUpdate release 1
//   number <release number, decimal>
//   manifest <SHA-256 of patch.dat, hex>
//   files <the number of files patch.dat lists, decimal>
//
// The number follows the signed packs' rule, so a signed pack after it still numbers its release higher.
std::string FormatReleaseRecord(uint64_t nNumber, const std::string& strManifestSha256, uint64_t nFiles);

// What a player without a key can learn from release.dat, from the record or the signed form alike (whose
// signature it cannot check): the manifest it was made for, and how many files that manifest lists. That proves
// a manifest complete, not that it is the publisher's.
struct CReleaseRecord
{
    std::string strManifestSha256;
    uint64_t nFiles = 0;
};
std::optional<CReleaseRecord> ReadReleaseRecord(std::string_view text, std::string& strError);

// The signed text of a release; nothing, with strError set, when the release cannot be written so that
// VerifyRelease reads it back (a hash that is not 64 lower-case hex digits, an empty path or one holding a line end).
std::optional<std::string> SignRelease(const CRelease& release, const CReleaseSecretKey& key, std::string& strError);

// The release a text holds when its signature is valid for key and every line is well formed; nothing otherwise,
// with strError saying which ("the signature does not match the release key", "line 3 is malformed", ...).
std::optional<CRelease> VerifyRelease(std::string_view text, const CReleasePublicKey& key, std::string& strError);
