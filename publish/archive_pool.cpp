#include "publish/archive_pool.h"

#include "update/files/program_files.h"
#include "update/files/win_path.h"
#include "update/sign/sha256.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

std::string PackFailureReason(int nErrno)
{
    switch (nErrno)
    {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return std::string("the disk is full (") + std::strerror(nErrno) + ")";
    case EACCES:
    case EPERM:
        return "permission denied";
    default:
        return std::strerror(nErrno);
    }
}

std::optional<CWrittenArchive> WriteArchive(const CArchiveJob& job, CArchiveCallback& callback, std::string* pReason)
{
    const auto fail = [pReason](std::string strReason)
    {
        if (pReason != nullptr)
        {
            *pReason = std::move(strReason);
        }
        return std::nullopt;
    };
    try
    {
        auto pFile = std::make_unique<CZipFile>();
        // The scan spelled the source as it is on disk, and the archive is named after it: nothing to look up.
        if (!pFile->OpenReplacing(NativeWinPath(job.strSource + kArchiveSuffix), job.strSource + kArchiveSuffix,
                                  nullptr))
        {
            return fail("cannot create its archive: " + PackFailureReason(errno));
        }
        CSha256 sha256;
        CPackArchive::CReadSource read;
        read.onData = [&sha256](const unsigned char* pData, std::size_t nData) { sha256.Add(pData, nData); };
        {
            CPackArchive archive;
            archive.CreateOnFile(*pFile);
            archive.SetProgressCallback(&callback, CArchiveCallback::cbAll);
            if (!archive.AddFile(job.strSource, job.strRelative, -1, 7, 65536, &read))
            {
                return fail(read.nErrno != 0 ? "cannot read the file: " + PackFailureReason(read.nErrno)
                                             : std::string("it is no longer a regular file"));
            }
            if (read.nBytes != job.nSize || read.opened != read.read)
            {
                return fail("the file changed while it was packed");
            }
            archive.Close();
        }
        const CSha256::Digest digest = sha256.Finish();
        return CWrittenArchive{read.dwChecksum, ToHex(digest.data(), digest.size()), std::move(pFile), read.read};
    }
    catch (const CFileException& e)
    {
        return fail(e.m_cause == CFileException::diskFull ? "the disk is full (" + std::string(e.what()) + ")"
                                                          : std::string(e.what()));
    }
    catch (const std::exception& e)
    {
        // CZipException or a failure below it: the caller reports it as one line, this as its detail.
        return fail(e.what());
    }
}

// The progress of an archive a helper writes, kept in its slot for the taking thread; ends the archive once
// the run stops or the pool ends.
class CArchivePool::CHelperProgress : public CArchiveCallback
{
public:
    CHelperProgress(CArchivePool& pool, Slot& slot) : m_pool(pool), m_slot(slot) {}

    bool OnProgress(int /*nChunk*/) override
    {
        if (m_pool.m_bStop.load() || m_pool.m_bCancel.load())
        {
            return false;
        }
        const std::lock_guard<std::mutex> lock(m_pool.m_mutex);
        m_slot.nTotal = m_nTotalWork;
        m_slot.nDone = m_nWorkDone;
        return true;
    }

private:
    CArchivePool& m_pool;
    Slot& m_slot;
};

CArchivePool::CArchivePool(std::vector<CArchiveJob> jobs, unsigned nThreads, const std::atomic<bool>& bStop)
    : m_jobs(std::move(jobs)), m_nAhead(2 * static_cast<std::size_t>(std::max(nThreads, 1u))), m_bStop(bStop),
      m_slots(m_jobs.size())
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
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bCancel.store(true);
    }
    m_jobReady.notify_all();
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
        m_jobReady.wait(lock, [this] { return m_bCancel.load() || m_nNext >= m_jobs.size() || CanBeginNext(); });
        if (m_bCancel.load() || m_nNext >= m_jobs.size())
        {
            return;
        }
        const std::size_t nIndex = m_nNext++;
        Slot& slot = m_slots[nIndex];
        lock.unlock();

        std::optional<CWrittenArchive> archive;
        std::string strReason;
        try
        {
            CHelperProgress progress(*this, slot);
            archive = WriteArchive(m_jobs[nIndex], progress, &strReason);
        }
        catch (...)
        {
            // No exception leaves the thread: the archive counts as failed, and the run reports it in turn.
            archive.reset();
        }

        lock.lock();
        slot.archive = std::move(archive);
        slot.strReason = std::move(strReason);
        slot.bWritten = true;
        m_jobWritten.notify_all();
    }
}

std::optional<CWrittenArchive> CArchivePool::Take(std::size_t nIndex, CArchiveCallback& callback,
                                                  const ProgressFn& onProgress, std::string* pReason)
{
    if (nIndex >= m_jobs.size())
    {
        return std::nullopt;
    }
    if (m_helpers.empty())
    {
        return WriteArchive(m_jobs[nIndex], callback, pReason);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Jobs before nIndex are taken: the helpers may run further ahead.
    m_nTaking = nIndex;
    m_jobReady.notify_all();
    Slot& slot = m_slots[nIndex];

    // A helper writes it. The file bar follows it at a pace the window can take.
    constexpr auto kReportEvery = std::chrono::milliseconds(50);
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
        if (m_bStop.load())
        {
            return std::nullopt;
        }
        m_jobWritten.wait_for(lock, kReportEvery);
        if (!slot.bWritten && slot.nTotal != 0)
        {
            report();
        }
    }
    if (slot.archive)
    {
        report();
    }
    else if (pReason != nullptr)
    {
        *pReason = slot.strReason;
    }
    std::optional<CWrittenArchive> archive = std::move(slot.archive);
    slot.archive.reset();
    return archive;
}
