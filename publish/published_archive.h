#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// What an archive already in the folder holds of its file, read from the archive itself: the file was published
// before and its source is gone (packed with -delete), so the archive is what the mirrors serve of it.
struct CPublishedFile
{
    uint32_t dwChecksum = 0; // the manifest checksum of the bytes the archive holds
    std::string strSha256;   // their SHA-256, hex
    uint64_t nSize = 0;
    bool bSecretKey = false; // the bytes are a release secret key
};

enum class EPublishedArchive
{
    Holds,        // the archive holds the one file strRelative, whose bytes are in file
    NotAnArchive, // not a ZIP archive at all: no archive of this program's
    Damaged,      // a ZIP archive that is damaged or holds anything but that one file; strReason says what
};

// Reads the archive at archive (native path), which must hold the one file strRelative (backslashes) and
// nothing else, through every byte (the CRC-32 checked). pBytes, when given, receives those bytes when there are at
// most nMaxBytes of them, and is left empty otherwise. pOtherName, when given, receives the name of the one file
// an archive holds in place of strRelative (Damaged), and is left empty otherwise. Used by one thread.
EPublishedArchive ReadPublishedArchive(const std::filesystem::path& archive, const std::string& strRelative,
                                       CPublishedFile& file, std::string& strReason, std::string* pBytes = nullptr,
                                       uint64_t nMaxBytes = 0, std::string* pOtherName = nullptr);

// Writes the one file the archive at archive holds to target (native path), whole or not at all, executable when
// the archive marks it so. False, with strWhy set, when the archive cannot be read through or the file cannot be
// written.
bool RestoreFromArchive(const std::filesystem::path& archive, const std::filesystem::path& target, std::string& strWhy);
