#pragma once

#include "update/zip/archive_callback.h"
#include "update/zip/pack_archive.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    // thread can be started). Helpers abandon their archive soon after bStop is set.
    CArchivePool(std::vector<CArchiveJob> jobs, unsigned nThreads, const std::atomic<bool>& bStop);
    // Ends the helpers (an archive being written is abandoned) and drops every archive not taken.
    ~CArchivePool();
    CArchivePool(const CArchivePool&) = delete;
    CArchivePool& operator=(const CArchivePool&) = delete;

    // The archive of job nIndex; called on the taking thread with nIndex 0, 1, 2, ... in turn. Without helpers
    // writes it here, reporting to callback; otherwise waits for it, passing the helper's progress to
    // onProgress about every 50 ms while it waits and once more at the end. Nothing when the archive cannot be
    // written (*pReason, when given, says why), or at once when bStop is set.
    std::optional<CWrittenArchive> Take(std::size_t nIndex, CArchiveCallback& callback, const ProgressFn& onProgress,
                                        std::string* pReason = nullptr);

private:
    struct Slot
    {
        bool bWritten = false; // by a helper, whether it succeeded or not
        std::optional<CWrittenArchive> archive;
        std::string strReason; // why it could not be written
        uint64_t nTotal = 0;   // progress of the current action, set by a helper
        uint64_t nDone = 0;
    };
    class CHelperProgress;

    void RunHelper();
    // Whether a helper may begin the next job (m_mutex held).
    bool CanBeginNext() const;

    const std::vector<CArchiveJob> m_jobs;
    const std::size_t m_nAhead; // jobs begun and not yet taken, at most
    const std::atomic<bool>& m_bStop;
    std::atomic<bool> m_bCancel{false};

    std::mutex m_mutex;
    std::condition_variable m_jobReady;   // for the helpers: a job may be begun, or they are to end
    std::condition_variable m_jobWritten; // for the taking thread
    std::vector<Slot> m_slots;
    std::size_t m_nNext = 0;   // the first job nobody has begun
    std::size_t m_nTaking = 0; // the job being taken; those before it are taken
    std::vector<std::thread> m_helpers;
};
