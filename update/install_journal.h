#pragma once

#include "update/install_index.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The install journal: the files and folders an update run put in place, appended before each batch goes in
// place, so that a run that fails or is killed before it writes the install index still leaves word of what it
// installed (kInstallJournalFileName, in the install folder). The next run that writes the index takes it in and
// removes it. Lines ending in LF:
//
//   ZentorUpdate journal 1
//   folder <device> <inode>
//   file <size> <checksum, 8 hex> <SHA-256 or -> <path>
//   made <device> <inode> <path>
//
// "folder" is the install folder's identity, as in the index. A "file" line claims that the program put a file of
// that size and content at the path; it holds for a file there only while the file still has that size and
// content (the journal records no times: a file may be put in place just after its line). "made" records a folder
// the program created for such a file.

struct CInstallClaim
{
    std::string strPath;     // the manifest path
    uint64_t nSize = 0;      // of the file put in place
    uint32_t dwChecksum = 0; // what it sums to
    std::string strSha256;   // with a release key, its SHA-256; empty without one

    bool operator==(const CInstallClaim&) const = default;
};

struct CInstallJournal
{
    std::vector<CInstallClaim> files;
    std::vector<CIndexFolder> folders;
};

// Appends files and folders to the journal at path for the folder of identity folder, starting the journal when
// there is none; false, errno set, when it cannot be written.
bool AppendInstallJournal(const std::filesystem::path& path, const CIndexStat& folder, const CInstallJournal& add);

// The journal at path, when there is one for the folder of identity folder: every whole line up to the first that
// does not read (a killed run may have cut its last line short). Empty otherwise.
CInstallJournal LoadInstallJournal(const std::filesystem::path& path, const CIndexStat& folder);
