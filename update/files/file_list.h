#pragma once

#include "update/files/file_entry.h"

#include <atomic>
#include <stop_token>
#include <string>
#include <vector>

// Whether a name matches a Win32 file mask: '*' any run, '?' one character, letter case ignored, and "*.*"
// matching every name, with or without a dot.
bool MatchFileMask(const std::string& strMask, const std::string& strName);

// A growable list of entries filled by a recursive folder scan.
class CFileList
{
public:
    enum SortMode
    {
        sortAppend = 0,
        sortSizeAscending = 2,
        sortSizeDescending = 3,
        sortPathAscending = 4,
        sortPathDescending = 5,
    };

    virtual ~CFileList() = default;

    // Inserts a copy at the place nSortMode chooses and returns its index.
    virtual int Add(const CFileEntry& entry, int nSortMode);

    // Something the scan found and did not add, as the scan names it (strFolder + names).
    struct CPassedOver
    {
        std::string strPath;
        std::string strWhy; // "a link that leads nowhere", "a FIFO", ...
        bool bFault;        // a folder that could not be read: what it holds is missing from the list
    };

    // A link the scan did not follow: it leads to a place inside the scanned folder, which the scan reaches (or,
    // with its file gone, its archive stands) under that place's own path. Both as the scan names them.
    struct CLinkInside
    {
        std::string strPath;
        std::string strTarget; // ".\\" for the scanned folder itself
    };

    // Adds the entries of strFolder (ending in a backslash) and, when bRecursive, of every folder below it,
    // linked folders included; returns how many this call added. A folder that leads back to one being scanned
    // (device and inode) is not entered again: its path, as the scan names it (strFolder + names, without a
    // final backslash), is appended to pLoops when given. A stop request on stop ends the scan; pCount (may be
    // null) counts the entries added. Names that are neither files nor folders (links that lead nowhere, FIFOs,
    // sockets, devices) and folders that cannot be read are appended to pPassedOver. With pLinksInside, a link
    // (to a file or a folder, directly or through other links) that leads to a place inside strFolder is neither
    // added nor entered but appended there, so that every file is found once, under its own path; a link that
    // leads back to a folder it lies in is a loop as above, and links that lead out of strFolder are followed.
    int Scan(const std::string& strFolder, const std::string& strMask, bool bRecursive, int nSortMode,
             bool bIncludeFolders, std::stop_token stop, std::atomic<long>* pCount,
             std::vector<std::string>* pLoops = nullptr, std::vector<CPassedOver>* pPassedOver = nullptr,
             std::vector<CLinkInside>* pLinksInside = nullptr);

    int GetSize() const { return static_cast<int>(m_entries.size()); }
    CFileEntry& operator[](int i) { return m_entries[static_cast<std::size_t>(i)]; }
    const CFileEntry& operator[](int i) const { return m_entries[static_cast<std::size_t>(i)]; }

private:
    std::vector<CFileEntry> m_entries;
};
