// Unpacks .pack archives for bench/unpack.sh through the ZIP reader, or through the minizip reader it replaced:
// every entry read to its end (inflated, CRC-32 checked) and written to a file of its own below the destination
// folder, or, with "-" as the folder, only read.
//
//   unpack_tool ours|minizip <dest folder|-> <archive>...

#include "minizip_zip_reader.h"
#include "update/zip/zip_reader.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

template <typename TReader> void UnpackOne(const fs::path& archive, const std::string& strDest, std::size_t nArchive)
{
    static std::vector<char> buffer(65536);
    TReader reader;
    reader.Open(archive.string(), archive);
    for (std::size_t i = 0; i < reader.Entries().size(); ++i)
    {
        reader.OpenEntry(i);
        std::FILE* pOut = nullptr;
        if (strDest != "-")
        {
            const fs::path out = fs::path(strDest) / (std::to_string(nArchive) + "_" + std::to_string(i));
            pOut = std::fopen(out.c_str(), "wb");
            if (pOut == nullptr)
            {
                throw std::runtime_error("cannot create " + out.string());
            }
        }
        for (std::size_t n; (n = reader.ReadEntry(buffer.data(), buffer.size())) != 0;)
        {
            if (pOut != nullptr && std::fwrite(buffer.data(), 1, n, pOut) != n)
            {
                throw std::runtime_error("cannot write");
            }
        }
        reader.CloseEntry();
        if (pOut != nullptr && std::fclose(pOut) != 0)
        {
            throw std::runtime_error("cannot write");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "ours") != 0 && std::strcmp(argv[1], "minizip") != 0))
    {
        std::fprintf(stderr, "usage: unpack_tool ours|minizip <dest folder|-> <archive>...\n");
        return 2;
    }
    const bool bOurs = std::strcmp(argv[1], "ours") == 0;
    try
    {
        for (int i = 3; i < argc; ++i)
        {
            if (bOurs)
            {
                UnpackOne<CZipReader>(argv[i], argv[2], static_cast<std::size_t>(i));
            }
            else
            {
                UnpackOne<CMinizipZipReader>(argv[i], argv[2], static_cast<std::size_t>(i));
            }
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
