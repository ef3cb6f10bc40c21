// A .pack from a mirror, extracted the way the update run does it, into an empty folder: nothing is created
// outside that folder; every file in it is the last entry that landed there, with that entry's size and CRC-32;
// an entry that fails leaves no file, no temporary file and no folder of its own behind. Memory stays bounded
// whatever sizes the archive declares (the fuzzer's -rss_limit_mb and -malloc_limit_mb watch it).

#include "fuzz_support.h"
#include "update/files/win_path.h"
#include "update/zip/pack_archive.h"
#include "update/zip/zip_entry_name.h"
#include "update/zip/zip_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

// Entries beyond this many are not extracted: they add time, not new paths through the code.
constexpr std::size_t kMaxEntries = 64;

struct CLanded
{
    uint32_t dwCrc = 0;
    uint64_t nSize = 0;
};

const fs::path& Archive()
{
    static const fs::path path = ScratchFolder() / "in.pack";
    return path;
}

const fs::path& Destination()
{
    static const fs::path path = []
    {
        const fs::path out = ScratchFolder() / "out";
        fs::create_directory(out);
        return out;
    }();
    return path;
}

uint32_t Crc32Of(const std::string& strBytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t nDone = 0;
    while (nDone < strBytes.size())
    {
        const std::size_t nTake = std::min<std::size_t>(strBytes.size() - nDone, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(strBytes.data() + nDone), static_cast<uInt>(nTake));
        nDone += nTake;
    }
    return static_cast<uint32_t>(crc);
}

// Every folder from path up to (not including) the destination.
void AddWithParents(fs::path path, std::set<fs::path>& folders)
{
    while (path != Destination() && path.has_parent_path() && path != path.parent_path())
    {
        folders.insert(path);
        path = path.parent_path();
    }
}

// Makes a folder the current one until destruction.
class CCurrentFolder
{
public:
    explicit CCurrentFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~CCurrentFolder() { fs::current_path(m_previous); }
    CCurrentFolder(const CCurrentFolder&) = delete;
    CCurrentFolder& operator=(const CCurrentFolder&) = delete;

private:
    fs::path m_previous;
};

void CheckTree(const std::map<fs::path, CLanded>& files, const std::set<fs::path>& folders)
{
    // Nothing beside the archive and the destination.
    std::set<fs::path> top;
    for (const fs::directory_entry& entry : fs::directory_iterator(ScratchFolder()))
    {
        top.insert(entry.path().filename());
    }
    FUZZ_REQUIRE((top == std::set<fs::path>{"in.pack", "out"}));

    std::set<fs::path> allowedFolders;
    for (const fs::path& folder : folders)
    {
        AddWithParents(folder, allowedFolders);
    }
    for (const auto& [path, landed] : files)
    {
        AddWithParents(path.parent_path(), allowedFolders);
    }

    std::size_t nFiles = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Destination()))
    {
        const fs::file_status status = entry.symlink_status();
        if (fs::is_directory(status))
        {
            FUZZ_REQUIRE(allowedFolders.count(entry.path()) == 1);
            continue;
        }
        FUZZ_REQUIRE(fs::is_regular_file(status));
        const auto it = files.find(entry.path());
        FUZZ_REQUIRE(it != files.end());
        std::string strBytes;
        // Read-only files are still readable by their owner.
        FUZZ_REQUIRE(ReadWholeFile(entry.path(), strBytes));
        FUZZ_REQUIRE(strBytes.size() == it->second.nSize);
        FUZZ_REQUIRE(Crc32Of(strBytes) == it->second.dwCrc);
        ++nFiles;
    }
    FUZZ_REQUIRE(nFiles == files.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    const fs::path& destination = Destination();
    EmptyFolder(destination);
    WriteWholeFile(Archive(), std::string_view(reinterpret_cast<const char*>(pData), nSize));

    // The entries as the central directory declares them: the sizes and CRC-32 an extracted file must have.
    CZipReader directory;
    try
    {
        directory.Open(Archive().string(), Archive());
    }
    catch (const std::exception&)
    {
        return 0;
    }
    const std::vector<CZipEntryInfo> entries = directory.Entries();
    directory.Close();

    CPackArchive pack;
    try
    {
        pack.OpenForReading(Archive().string());
    }
    catch (const std::exception&)
    {
        // The same bytes opened once already.
        FUZZ_REQUIRE(false);
    }
    FUZZ_REQUIRE(static_cast<std::size_t>(pack.GetEntryCount()) == entries.size());

    // The update run extracts into the current folder; the fuzzer's own folder is back before it writes a file.
    const CCurrentFolder inDestination(destination);
    std::map<fs::path, CLanded> files;
    std::set<fs::path> folders;
    for (std::size_t i = 0; i < entries.size() && i < kMaxEntries; ++i)
    {
        const std::string strName = pack.GetEntryName(static_cast<uint16_t>(i));
        FUZZ_REQUIRE(strName == FromArchiveName(entries[i].strName));
        bool bLanded = false;
        try
        {
            bLanded = pack.ExtractEntry(static_cast<uint16_t>(i), ".\\", true, nullptr, 65536);
        }
        catch (const std::exception&)
        {
            continue;
        }
        FUZZ_REQUIRE(bLanded);
        // Where it landed: the name resolved as the extraction resolves it, now that it exists.
        const fs::path landed =
            (destination / ResolveWinPath(".\\" + std::string(StripTrailingSeparators(strName)))).lexically_normal();
        FUZZ_REQUIRE(landed.string().rfind(destination.string() + "/", 0) == 0);
        if (fs::is_directory(fs::symlink_status(landed)))
        {
            folders.insert(landed);
        }
        else
        {
            files[landed] = CLanded{entries[i].dwCrc, entries[i].nUncompressedSize};
        }
    }
    pack.Close();
    CheckTree(files, folders);
    return 0;
}
