#include "publish/archive_pool.h"

#include "update/files/program_files.h"
#include "update/sign/sha256.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

std::optional<CWrittenArchive> WriteArchive(const CArchiveJob& job, CArchiveCallback& callback)
{
    try
    {
        auto pFile = std::make_unique<CZipFile>();
        if (!pFile->OpenReplacing(job.strSource + kArchiveSuffix, nullptr))
        {
            return std::nullopt;
        }
        CSha256 sha256;
        CPackArchive::CReadSource read;
        read.onData = [&sha256](const unsigned char* pData, std::size_t nData) { sha256.Add(pData, nData); };
        {
            CPackArchive archive;
            archive.CreateOnFile(*pFile);
            archive.SetProgressCallback(&callback, CArchiveCallback::cbAll);
            if (!archive.AddFile(job.strSource, job.strRelative, -1, 7, 65536, &read) || read.nBytes != job.nSize)
            {
                return std::nullopt;
            }
            archive.Close();
        }
        const CSha256::Digest digest = sha256.Finish();
        return CWrittenArchive{read.dwChecksum, ToHex(digest.data(), digest.size()), std::move(pFile)};
    }
    catch (const std::exception&)
    {
        // CZipException, CFileException or a failure below them: the caller reports it as one line.
    }
    return std::nullopt;
}

// The progress of an archive a helper writes, kept in its slot for the taking thread; ends the archive once
// the run stops or the pool ends.
class CArchivePool::CHelperProgress : public CArchiveCallback
{
public:
    CHelperProgress(CArchivePool& pool, Slot& slot) : m_pool(pool), m_slot(slot) {}

    bool OnProgress(int /*nChunk*/) override
    {
        if (m_pool.m_cancel.stop_requested())
        {
            return false;
        }
        const std::lock_guard<std::mutex> lock(m_pool.m_mutex);
        m_slot.nTotal = m_nTotalWork;
        m_slot.nDone = m_nWorkDone;
        m_pool.m_jobWritten.notify_all();
        return true;
    }

private:
    CArchivePool& m_pool;
    Slot& m_slot;
};

CArchivePool::CArchivePool(std::vector<CArchiveJob> jobs, unsigned nThreads, std::stop_token stop)
    : m_jobs(std::move(jobs)), m_nAhead(2 * static_cast<std::size_t>(std::max(nThreads, 1u))), m_stop(std::move(stop)),
      m_onStop(m_stop, [this] { m_cancel.request_stop(); }), m_slots(m_jobs.size())
{
    // One thread needs no helper: the taking thread writes every archive itself, as it takes it.
    const std::size_t nHelpers = nThreads <= 1 ? 0 : std::min<std::size_t>(nThreads, m_jobs.size());
    for (std::size_t i = 0; i < nHelpers; ++i)
    {
        try
        {
            m_helpers.emplace_back([this] { RunHelper(); });
        }
        catch (const std::system_error&)
        {
            // Fewer helpers; with none, the taking thread writes every archive.
            break;
        }
    }
}

CArchivePool::~CArchivePool()
{
    m_cancel.request_stop();
    for (std::thread& helper : m_helpers)
    {
        helper.join();
    }
}

bool CArchivePool::CanBeginNext() const
{
    return m_nNext < m_jobs.size() && m_nNext < m_nTaking + m_nAhead;
}

void CArchivePool::RunHelper()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_jobReady.wait(lock, m_cancel.get_token(), [this] { return m_nNext >= m_jobs.size() || CanBeginNext(); });
        if (m_cancel.stop_requested() || m_nNext >= m_jobs.size())
        {
            return;
        }
        const std::size_t nIndex = m_nNext++;
        Slot& slot = m_slots[nIndex];
        lock.unlock();

        std::optional<CWrittenArchive> archive;
        try
        {
            CHelperProgress progress(*this, slot);
            archive = WriteArchive(m_jobs[nIndex], progress);
        }
        catch (...)
        {
            // No exception leaves the thread: the archive counts as failed, and the run reports it in turn.
            archive.reset();
        }

        lock.lock();
        slot.archive = std::move(archive);
        slot.bWritten = true;
        m_jobWritten.notify_all();
    }
}

std::optional<CWrittenArchive> CArchivePool::Take(std::size_t nIndex, CArchiveCallback& callback,
                                                  const ProgressFn& onProgress)
{
    if (nIndex >= m_jobs.size())
    {
        return std::nullopt;
    }
    if (m_helpers.empty())
    {
        return WriteArchive(m_jobs[nIndex], callback);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Jobs before nIndex are taken: the helpers may run further ahead.
    m_nTaking = nIndex;
    m_jobReady.notify_all();
    Slot& slot = m_slots[nIndex];

    // A helper writes it; the file bar follows its progress.
    uint64_t nShownTotal = 0;
    uint64_t nShownDone = 0;
    bool bShown = false;
    const auto report = [&]
    {
        const uint64_t nTotal = slot.nTotal;
        const uint64_t nDone = slot.nDone;
        if (bShown && nTotal == nShownTotal && nDone == nShownDone)
        {
            return;
        }
        bShown = true;
        nShownTotal = nTotal;
        nShownDone = nDone;
        lock.unlock();
        onProgress(nTotal, nDone);
        lock.lock();
    };
    while (!slot.bWritten)
    {
        const bool bWoken = m_jobWritten.wait(
            lock, m_stop,
            [&] {
                return slot.bWritten ||
                       (slot.nTotal != 0 && (!bShown || slot.nTotal != nShownTotal || slot.nDone != nShownDone));
            });
        if (!bWoken)
        {
            return std::nullopt;
        }
        if (!slot.bWritten)
        {
            report();
        }
    }
    if (slot.archive)
    {
        report();
    }
    std::optional<CWrittenArchive> archive = std::move(slot.archive);
    slot.archive.reset();
    return archive;
}
