/*
 * Sets up in a folder what a test needs around a client: a pack run, the folder a mirror serves, a
 * single archive, or the files of an install read back. PublishClient goes through the PackFolder
 * overloads, which end in one CPackWorker run. That worker takes no folder from here, so the
 * current folder of the whole process is switched while it runs.
 */
#include "support/published_client.h"

#include "publish/pack_worker.h"
#include "update/files/program_files.h"
#include "update/zip/pack_archive.h"

#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

bool PackFolder(const fs::path& folder, CMainWindowView& view, const fs::path& keyFile, unsigned nThreads)
{
    ScopedCurrentDir cd(folder);
    CPackWorker worker;
    worker.SetReleaseKeyFile(keyFile.empty() ? std::string() : keyFile.string());
    worker.SetThreads(nThreads);
    worker.SetMainWindow(&view);
    return worker.Run();
}

bool PackFolder(const fs::path& folder, const fs::path& keyFile)
{
    CRecordingView view;
    return PackFolder(folder, view, keyFile);
}

bool PublishClient(const fs::path& folder, const ClientFileMap& client, const fs::path& keyFile)
{
    for (const auto& [strPath, strContent] : client)
    {
        WriteFile(folder / strPath, strContent);
    }
    if (!PackFolder(folder, keyFile))
    {
        return false;
    }
    // Reached only after a successful pack; a failed one leaves the client's files in place. Files
    // are removed one by one, so a folder that held them stays, even when empty.
    for (const auto& [strPath, strContent] : client)
    {
        fs::remove(folder / strPath);
    }
    return true;
}

bool WriteArchiveOf(const fs::path& archive, const std::string& strName, const std::string& strContent)
{
    TempDir source;
    WriteFile(source / "file", strContent);
    fs::create_directories(archive.parent_path());
    CZipFile file;
    if (!file.Open(archive.string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr))
    {
        return false;
    }
    CPackArchive pack;
    pack.CreateOnFile(file);
    // The result is kept until both closes have run, the pack before the file it was created on.
    const bool bAdded = pack.AddFile((source / "file").string(), strName);
    pack.Close();
    file.Close();
    return bAdded;
}

ClientFileMap ClientFiles(const fs::path& folder)
{
    ClientFileMap files = TreeContents(folder);
    // The suffix matches at any depth, but the three names are compared with the whole relative
    // path, so a file of the same name in a subfolder stays.
    std::erase_if(files,
                  [](const auto& file)
                  {
                      return file.first.ends_with(kArchiveSuffix) || file.first == kAcceptedReleaseFileName ||
                             file.first == kInstallIndexFileName || file.first == kInstallJournalFileName;
                  });
    return files;
}
