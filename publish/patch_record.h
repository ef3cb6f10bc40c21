#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The publisher's record of the patches in a folder (kPatchRecordFileName, in its top folder): what the pack run
// that made each patch knew of it and the index cannot say, namely the SHA-256 of the version it starts from, of
// the version it makes and of its own bytes. Players never read it; a later pack run keeps a patch of an earlier
// run only while the record proves it still makes the very file listed now (the 32-bit checksum and the size
// cannot tell two versions apart that differ by swapped blocks). A text of lines ending in "\n":
//
//   ZentorUpdate patch record 1
//   patch <earlier checksum, 8 hex digits> <earlier SHA-256> <new SHA-256> <patch SHA-256> <path>
//   ...
//
// lines in the byte order of their paths, then of their earlier checksums; SHA-256s 64 lower-case hex digits.

struct CPatchProof
{
    std::string strOldSha256;   // of the version the patch starts from
    std::string strNewSha256;   // of the version it makes
    std::string strPatchSha256; // of the patch file itself
    bool operator==(const CPatchProof&) const = default;
};

// By the path as patch.dat lists it and the earlier checksum (which names the patch file).
using PatchRecord = std::map<std::pair<std::string, uint32_t>, CPatchProof>;

// The record a text holds; nothing when any line is malformed or out of order: a record that cannot be read
// proves nothing, and no patch of an earlier run is kept.
std::optional<PatchRecord> ReadPatchRecord(std::string_view text);

// The text of a record, which ReadPatchRecord reads back as the same record.
std::string WritePatchRecord(const PatchRecord& record);
