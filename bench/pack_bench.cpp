// Drives the archive layer for bench/pack.sh: packs files into .pack archives or extracts archives, the way the
// pack worker and the update worker call it.
//
//   pack_bench pack <out folder> <file>...       writes <out folder>/<file name>.pack for each file
//   pack_bench extract <dest folder> <pack>...   extracts every entry of each archive below <dest folder>

#include "update/zip/pack_archive.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

class CNoProgress : public CArchiveCallback
{
public:
    bool OnProgress(int) override { return true; }
};

bool PackOne(const fs::path& outFolder, const fs::path& source)
{
    const std::string strName = source.filename().string();
    CZipFile file;
    CFileException error(CFileException::none, "", "");
    if (!file.Open((outFolder / (strName + ".pack")).string(), CZipFile::modeCreate | CZipFile::modeWrite, &error))
    {
        std::fprintf(stderr, "%s\n", error.what());
        return false;
    }
    CNoProgress progress;
    CPackArchive pack;
    pack.CreateOnFile(file);
    pack.SetProgressCallback(&progress, CArchiveCallback::cbAll);
    const bool bAdded = pack.AddFile(source.string(), strName, -1, 7, 65536);
    pack.Close();
    return bAdded;
}

void ExtractOne(const fs::path& archive)
{
    CNoProgress progress;
    CPackArchive pack;
    pack.OpenForReading(archive.string());
    pack.SetProgressCallback(&progress, CArchiveCallback::cbAll);
    for (int i = 0; i < pack.GetEntryCount(); ++i)
    {
        pack.ExtractEntry(static_cast<uint16_t>(i), ".\\", true, nullptr, 65536);
    }
    pack.Close();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "pack") != 0 && std::strcmp(argv[1], "extract") != 0))
    {
        std::fprintf(stderr, "usage: %s pack <out folder> <file>... | extract <dest folder> <pack>...\n", argv[0]);
        return 2;
    }
    try
    {
        const fs::path folder = fs::absolute(argv[2]);
        if (std::strcmp(argv[1], "pack") == 0)
        {
            for (int i = 3; i < argc; ++i)
            {
                if (!PackOne(folder, fs::absolute(argv[i])))
                {
                    std::fprintf(stderr, "cannot pack %s\n", argv[i]);
                    return 1;
                }
            }
            return 0;
        }
        std::vector<fs::path> archives;
        for (int i = 3; i < argc; ++i)
        {
            archives.push_back(fs::absolute(argv[i]));
        }
        fs::create_directories(folder);
        fs::current_path(folder);
        for (const fs::path& archive : archives)
        {
            ExtractOne(archive);
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
