#pragma once

#include "update/zip/zip_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CZipSource;

// Entries are reached by 16-bit indices: an archive with more is refused.
constexpr std::size_t kZipMaxEntries = 0xFFFF;

// The central directory of an archive, with what it fixes about the layout of the data before it.
struct CZipDirectory
{
    std::vector<CZipEntryInfo> entries;
    // Per entry, where the next record after its local header begins (another local header, or the central
    // directory): the entry's header, data and data descriptor end there at the latest.
    std::vector<uint64_t> limits;
};

// Reads and checks the end record (with its ZIP64 record and locator, when there are) and the central
// directory. Refused (CZipException, badZipFile), naming strPath:
// - no end record whose comment ends exactly at the end of the file: nothing may follow an archive;
// - more than one disk, or end records that disagree;
// - a central directory that does not end exactly where the (ZIP64) end record begins, or that does not hold
//   exactly the number of headers they give, each whole and signed;
// - more than kZipMaxEntries entries; a ZIP64 value a header points to but does not hold; a malformed extra
//   field; a local header offset at or past the central directory, or one that two entries share.
// What only the local headers tell (their agreement with the directory, where the data ends) is checked when
// an entry is opened. A failed read raises CFileException.
CZipDirectory ReadZipDirectory(const CZipSource& source, const std::string& strPath);
