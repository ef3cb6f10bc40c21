#include "publish/archive_pool.h"

#include "update/files/local_error.h"
#include "update/files/program_files.h"
#include "update/files/win_path.h"
#include "update/sign/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

std::string PackFailureReason(int nErrno)
{
    // A full disk, a quota or a file size limit, as the platform tells them.
    if (IsDiskFullErrno(nErrno))
    {
        return std::string("the disk is full (") + std::strerror(nErrno) + ")";
    }
    switch (nErrno)
    {
    case EACCES:
    case EPERM:
        return "permission denied";
    default:
        return std::strerror(nErrno);
    }
}

std::optional<CWrittenArchive> WriteArchive(const CArchiveJob& job, CArchiveCallback& callback, std::string* pReason)
{
    // Yields std::nullopt, so a failure records its reason and leaves in one return statement;
    // pFile is dropped on the way out.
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
        // Fed from onData while AddFile reads the source, so the hash needs no second pass over
        // the file.
        CSha256 sha256;
        CPackArchive::CReadSource read;
        read.onData = [&sha256](const unsigned char* pData, std::size_t nData) { sha256.Add(pData, nData); };
        {
            // The writer works on *pFile, so this block closes and destroys it before pFile is
            // handed to the caller.
            CPackArchive archive;
            archive.CreateOnFile(*pFile);
            archive.SetProgressCallback(&callback, CArchiveCallback::cbAll);
            if (!archive.AddFile(job.strSource, job.strRelative, -1, 7, 65536, &read))
            {
                return fail(read.nErrno != 0 ? "cannot read the file: " + PackFailureReason(read.nErrno)
                                             : std::string("it is no longer a regular file"));
            }
            // A file scanned at 1000 bytes that now gives 1200 fails the first test; one rewritten
            // at the same length is caught when its stamps before and after reading differ.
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

// The progress of an archive a helper writes, handed to the taking thread; ends the archive on the helper's
// stop request (the run's, or the pool's end).
class CArchivePool::CHelperProgress : public CArchiveCallback
{
public:
    CHelperProgress(CWorkReporter& reporter, std::stop_token stop) : m_reporter(reporter), m_stop(std::move(stop)) {}

    bool OnProgress(int /*nChunk*/) override
    {
        // A stop takes effect at the next progress call, not in between.
        if (m_stop.stop_requested())
        {
            return false;
        }
        m_reporter.Report(m_nTotalWork, m_nWorkDone);
        return true;
    }

private:
    CWorkReporter& m_reporter;
    std::stop_token m_stop;
};

namespace
{

// One thread needs no helper: the taking thread writes every archive itself, as it takes it.
std::size_t HelperCount(unsigned nThreads, std::size_t nJobs)
{
    // With 8 threads and 3 jobs this gives 3, as a fourth helper would have nothing to write.
    return nThreads <= 1 ? 0 : std::min<std::size_t>(nThreads, nJobs);
}

} // namespace

// Sizes come from m_jobs because jobs has been moved from by then. The window is twice the
// threads: 4 threads give 8, and 0 counts as 1, giving 2.
CArchivePool::CArchivePool(std::vector<CArchiveJob> jobs, unsigned nThreads, std::stop_token stop)
    : m_jobs(std::move(jobs)),
      m_ahead(
          m_jobs.size(), HelperCount(nThreads, m_jobs.size()), 2 * static_cast<std::size_t>(std::max(nThreads, 1u)),
          [this](std::size_t nIndex, CWorkReporter& reporter, std::stop_token helperStop)
          {
              CHelperProgress progress(reporter, std::move(helperStop));
              CWritten written;
              written.archive = WriteArchive(m_jobs[nIndex], progress, &written.strReason);
              // The optional is filled even when the archive is empty, so that the reason reaches
              // Take.
              return std::optional<CWritten>(std::move(written));
          },
          std::move(stop))
{
    if (m_ahead.HelperCount() != 0)
    {
        m_ahead.OfferAll();
    }
}

std::optional<CWrittenArchive> CArchivePool::Take(std::size_t nIndex, CArchiveCallback& callback,
                                                  const ProgressFn& onProgress, std::string* pReason)
{
    if (nIndex >= m_jobs.size())
    {
        return std::nullopt;
    }
    CWorkAhead<CWritten>::CWatch watch;
    // Called without a check, so onProgress must hold a function.
    watch.onProgress = [&onProgress](const CWorkProgress& progress) { onProgress(progress.nTotal, progress.nDone); };
    CWorkAhead<CWritten>::CClaim claim = m_ahead.Claim(nIndex, watch);
    switch (claim.eSource)
    {
    // Both cases read claim.result, so it must be set for either.
    case EWorkSource::Helper:
    case EWorkSource::Cancelled:
        if (!claim.result->archive && pReason != nullptr)
        {
            *pReason = std::move(claim.result->strReason);
        }
        return std::move(claim.result->archive);
    case EWorkSource::Yours:
        return WriteArchive(m_jobs[nIndex], callback, pReason);
    // *pReason stays untouched here, so the caller has to check for a stop before it reports a
    // reason.
    case EWorkSource::Stopped:
        break;
    }
    return std::nullopt;
}
