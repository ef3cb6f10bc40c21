#pragma once

#include "update/run/work_ahead.h"
#include "update/zip/archive_callback.h"
#include "update/zip/pack_archive.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// One file to be packed into the archive beside it.
struct CArchiveJob
{
    std::string strSource;   // the file's path as the scan stored it (".\\" first); the archive is strSource.pack
    uint64_t nSize = 0;      // its size when the scan found it
    std::string strRelative; // its name in the archive, the manifest and the release file
};

// An archive written completely but not yet in place, and what it holds of its file: the manifest checksum
// and the SHA-256 of the same bytes. Dropping it removes the archive's temporary file.
struct CWrittenArchive
{
    uint32_t dwChecksum = 0;
    std::string strSha256;
    std::unique_ptr<CZipFile> pFile; // open, for CommitInto
    CFileStamp source;               // the source as it was when the archive had read it
};

// Writes the archive of job to a temporary file beside strSource.pack, reporting to callback (which may stop
// it); the archive takes its place only through CommitInto, so a failed or stopped run leaves no partial
// archive. Nothing when anything fails, or when the source no longer holds the nSize bytes the scan found or
// changed while it was read: the manifest and the release file must list the file as the archive holds it.
// *pReason, when given, then says why. Any thread.
std::optional<CWrittenArchive> WriteArchive(const CArchiveJob& job, CArchiveCallback& callback,
                                            std::string* pReason = nullptr);

// Why an archive or a file could not be written or read, for errno nErrno: "the disk is full", "permission
// denied", or the system's text.
std::string PackFailureReason(int nErrno);

// Writes the archives of a list of files on helper threads, ahead of one thread that takes them in the list's
// order: the pack run, which alone reports to the view and puts the archives in place. With one thread there
// is no helper: the taking thread writes each archive itself when it takes it. At most twice as many archives
// as threads are being written or waiting to be taken at a time. Archives are independent: each job has its
// own files, archive writer and deflate stream.
class CArchivePool
{
public:
    // Reports the file bar of an archive a helper writes: the range and position of its current action.
    using ProgressFn = std::function<void(uint64_t nTotal, uint64_t nDone)>;

    // nThreads archives at once: that many helper threads, started here, or none for one thread (or when no
    // thread can be started). Helpers abandon their archive soon after a stop request on stop.
    CArchivePool(std::vector<CArchiveJob> jobs, unsigned nThreads, std::stop_token stop);
    CArchivePool(const CArchivePool&) = delete;
    CArchivePool& operator=(const CArchivePool&) = delete;

    // The archive of job nIndex; called on the taking thread with nIndex 0, 1, 2, ... in turn. When no helper
    // began it, writes it here, reporting to callback; otherwise waits for it, passing the helper's progress to
    // onProgress as it changes. Nothing when the archive cannot be written (*pReason, when given, says why), or
    // at once on a stop request.
    std::optional<CWrittenArchive> Take(std::size_t nIndex, CArchiveCallback& callback, const ProgressFn& onProgress,
                                        std::string* pReason = nullptr);

private:
    struct CWritten
    {
        std::optional<CWrittenArchive> archive; // nothing: it could not be written
        std::string strReason;                  // then why
    };
    class CHelperProgress;

    const std::vector<CArchiveJob> m_jobs;
    // Last: its helpers use the jobs. Its end abandons an archive being written and drops every one not taken.
    CWorkAhead<CWritten> m_ahead;
};
