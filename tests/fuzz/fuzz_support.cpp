/*
 * Gives a fuzz target one scratch folder, made on the first request and shared by later calls,
 * plus file helpers that take any path. Failing to make the folder aborts the process and a file
 * that cannot be opened for writing stops the run, while one that cannot be opened for reading is
 * reported to the caller.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

fs::path MakeScratchFolder()
{
    std::error_code ec;
    fs::path base = "/dev/shm";
    if (::access(base.c_str(), W_OK) != 0)
    {
        base = fs::temp_directory_path(ec);
    }
    // mkdtemp overwrites the six X in place, so strPattern holds the real folder name when it is
    // returned.
    std::string strPattern = (base / "varnholt-fuzz-XXXXXX").string();
    if (::mkdtemp(strPattern.data()) == nullptr)
    {
        std::perror("cannot create the scratch folder");
        std::abort();
    }
    return strPattern;
}

void RemoveScratchFolder()
{
    std::error_code ec;
    const fs::path& folder = ScratchFolder();
    // Extracted files can be read-only; the folders stay writable, so remove_all can still take them.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder, ec);
}

} // namespace

const fs::path& ScratchFolder()
{
    static const fs::path folder = []
    {
        fs::path made = MakeScratchFolder();
        std::atexit(RemoveScratchFolder);
        return made;
    }();
    return folder;
}

void EmptyFolder(const fs::path& folder)
{
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an end iterator, so a missing one counts as
    // empty.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
    {
        fs::remove_all(entry.path(), ec);
    }
}

void WriteWholeFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_REQUIRE(out.good());
}

bool ReadWholeFile(const fs::path& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return false;
    }
    // Replaces what bytes held before; an empty file gives an empty string and true.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
