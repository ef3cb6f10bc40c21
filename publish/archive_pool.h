#pragma once

#include "update/zip/archive_callback.h"
#include "update/zip/pack_archive.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
};

// Writes the archive of job to a temporary file beside strSource.pack, reporting to callback (which may stop
// it); the archive takes its place only through CommitInto, so a failed or stopped run leaves no partial
// archive. Nothing when anything fails, or when the source no longer holds the nSize bytes the scan found: the
// manifest and the release file must list the file as the archive holds it. Any thread.
std::optional<CWrittenArchive> WriteArchive(const CArchiveJob& job, CArchiveCallback& callback);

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
    // Ends the helpers (an archive being written is abandoned) and drops every archive not taken.
    ~CArchivePool();
    CArchivePool(const CArchivePool&) = delete;
    CArchivePool& operator=(const CArchivePool&) = delete;

    // The archive of job nIndex; called on the taking thread with nIndex 0, 1, 2, ... in turn. Without helpers
    // writes it here, reporting to callback; otherwise waits for it, passing the helper's progress to
    // onProgress as it changes while it waits and once more at the end. Nothing when the archive cannot be
    // written, or at once on a stop request.
    std::optional<CWrittenArchive> Take(std::size_t nIndex, CArchiveCallback& callback, const ProgressFn& onProgress);

private:
    struct Slot
    {
        bool bWritten = false; // by a helper, whether it succeeded or not
        std::optional<CWrittenArchive> archive;
        uint64_t nTotal = 0; // progress of the current action, set by a helper
        uint64_t nDone = 0;
    };
    class CHelperProgress;

    void RunHelper();
    // Whether a helper may begin the next job (m_mutex held).
    bool CanBeginNext() const;

    const std::vector<CArchiveJob> m_jobs;
    const std::size_t m_nAhead; // jobs begun and not yet taken, at most
    const std::stop_token m_stop;
    std::stop_source m_cancel; // ends the helpers: the run's stop request or this object's end
    std::stop_callback<std::function<void()>> m_onStop;

    std::mutex m_mutex;
    std::condition_variable_any m_jobReady;   // for the helpers: a job may be begun
    std::condition_variable_any m_jobWritten; // for the taking thread: a job was written or made progress
    std::vector<Slot> m_slots;
    std::size_t m_nNext = 0;   // the first job nobody has begun
    std::size_t m_nTaking = 0; // the job being taken; those before it are taken
    std::vector<std::thread> m_helpers;
};
