#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CFolderListingCache;

// A manifest path as compared with another: ASCII letters lower-cased, every separator a backslash.
std::string ComparablePath(std::string_view strPath);

// The local archive of a manifest path, in the install folder itself: the file's name, a short hash of the
// whole path (letter case and separator kind aside) so that files of the same name in different folders never
// share one, and ".pack"; a file name too long for the name and its resume side file to fit 255 bytes is cut.
// The same path always gets the same name, so a later start continues or finds it.
std::string LocalArchiveName(const std::string& strPath);

// The local archive of one file, and its lifetime. A transfer that ends early leaves it for the next start to
// resume. Once its file is unpacked, a large one is kept until the file has taken its place, so that a start
// stopped or killed before then unpacks it again; a small one goes at once: fetching it again costs less than
// removing it after the batch has gone to disk. One that is complete and does not install is discarded.
class CLocalArchive
{
public:
    explicit CLocalArchive(std::string strName) : m_strName(std::move(strName)) {}

    // Archives smaller than this go as soon as their file is unpacked.
    static constexpr uint64_t kKeptBytes = 1ull << 20;

    // ".\\<name>", as the transfer and the lookup take it.
    const std::string& Name() const { return m_strName; }

    // The bytes of it on disk now; 0 when there is none. The name is the run's own: it is looked up as spelt.
    uint64_t HeldBytes() const;
    // Whether it is kept until its unpacked file has taken its place (a large one), rather than removed now.
    bool KeptUntilInPlace() const;
    // Removes it and its resume side file; false when it could not be removed.
    bool Discard(CFolderListingCache* pListings = nullptr) const;

private:
    std::string m_strName;
};
