#include "update/net/http_transfer.h"

#include "update/files/win_path.h"
#include "update/net/http_get.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace
{

// Text is read in pieces of this size; a NUL byte ends its piece's contribution to the text.
constexpr std::size_t kTextChunk = 4096;
// The largest piece a file transfer writes, and so the bar's step. Measured on loopback, 64 KiB pieces
// fetch large archives 1.3 to 1.45 times as fast as 16 KiB ones (fewer system calls, and fewer
// progress steps, each of which waits for the window).
constexpr std::size_t kFileChunk = 65536;

bool IsSuccess(long nStatus)
{
    return nStatus >= 200 && nStatus < 300;
}

class CTextReceiver : public CHttpReceiver
{
public:
    explicit CTextReceiver(CTransferProgress* pProgress) : m_pProgress(pProgress) {}

    bool OnHead(const CHttpResponseHead& head) override
    {
        if (!IsSuccess(head.nStatus) || !head.nContentLength)
        {
            return false;
        }
        const uint64_t nLength = *head.nContentLength;
        if (nLength <= kTextReserveMax)
        {
            m_strText.reserve(static_cast<std::size_t>(nLength));
        }
        if (m_pProgress != nullptr)
        {
            m_pProgress->OnTransferStart(nLength, 0);
        }
        return true;
    }

    bool OnBody(const char* pData, std::size_t nSize) override
    {
        while (nSize > 0)
        {
            const std::size_t nOffset = static_cast<std::size_t>(m_nReceived % kTextChunk);
            const std::size_t nTake = nSize < kTextChunk - nOffset ? nSize : kTextChunk - nOffset;
            if (nOffset == 0)
            {
                m_bChunkEnded = false;
            }
            if (!m_bChunkEnded)
            {
                const void* pNul = std::memchr(pData, '\0', nTake);
                const std::size_t nKeep =
                    pNul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(pNul) - pData) : nTake;
                m_strText.append(pData, nKeep);
                m_bChunkEnded = pNul != nullptr;
            }
            m_nReceived += nTake;
            pData += nTake;
            nSize -= nTake;
        }
        if (m_pProgress != nullptr)
        {
            m_pProgress->OnTransferPos(m_nReceived);
        }
        return true;
    }

    std::string TakeText() { return std::move(m_strText); }

private:
    static constexpr uint64_t kTextReserveMax = 64u << 20;

    CTransferProgress* m_pProgress;
    std::string m_strText;
    uint64_t m_nReceived = 0;
    bool m_bChunkEnded = false;
};

// Receives a resource into the local file. nLocal is the length of the local file before the call (absent
// when there is none); bRanged tells whether the request asked for the bytes from nLocal on.
class CFileReceiver : public CHttpReceiver
{
public:
    enum class EOutcome
    {
        Failed,
        Complete,
        AskWithoutRange,
    };

    CFileReceiver(fs::path path, std::optional<uint64_t> nLocal, bool bRanged, CTransferProgress* pProgress)
        : m_path(std::move(path)), m_nLocal(nLocal), m_bRanged(bRanged), m_pProgress(pProgress)
    {
    }

    bool OnHead(const CHttpResponseHead& head) override
    {
        if (m_bRanged && head.nStatus == 416)
        {
            m_eOutcome = EOutcome::AskWithoutRange;
            return false;
        }
        if (!IsSuccess(head.nStatus) || !head.nContentLength)
        {
            return false;
        }
        if (head.nStatus == 206)
        {
            return m_bRanged && StartAppending(head);
        }
        // The whole resource, whether asked for or sent in place of a range.
        const uint64_t nLength = *head.nContentLength;
        if (m_nLocal && *m_nLocal >= nLength)
        {
            ShowRange(nLength, nLength);
            m_eOutcome = EOutcome::Complete;
            return false;
        }
        if (!m_nLocal && !Open(std::ios::trunc))
        {
            return false;
        }
        // An existing partial file is replaced only once the first byte of its replacement is here.
        m_bReplacePending = m_nLocal.has_value();
        m_nPosition = 0;
        ShowRange(nLength, 0);
        return true;
    }

    bool OnBody(const char* pData, std::size_t nSize) override
    {
        if (m_bReplacePending)
        {
            if (!Open(std::ios::trunc))
            {
                return false;
            }
            m_bReplacePending = false;
        }
        m_out.write(pData, static_cast<std::streamsize>(nSize));
        if (!m_out)
        {
            return false;
        }
        m_nPosition += nSize;
        if (m_pProgress != nullptr)
        {
            m_pProgress->OnTransferPos(m_nPosition);
        }
        return true;
    }

    // After the body has arrived whole: the file is written out.
    bool Finish()
    {
        if (m_bReplacePending) // an empty resource in place of a non-empty partial file
        {
            if (!Open(std::ios::trunc))
            {
                return false;
            }
            m_bReplacePending = false;
        }
        if (m_out.is_open())
        {
            m_out.close();
            if (!m_out)
            {
                return false;
            }
        }
        m_eOutcome = EOutcome::Complete;
        return true;
    }

    EOutcome Outcome() const { return m_eOutcome; }

private:
    bool StartAppending(const CHttpResponseHead& head)
    {
        // Only the rest of this very resource, from exactly where the local file ends, may be appended.
        const uint64_t nFrom = m_nLocal.value_or(0);
        if (!head.contentRange || head.contentRange->nFirst != nFrom ||
            head.contentRange->nLast + 1 != head.contentRange->nTotal ||
            *head.nContentLength != head.contentRange->nTotal - nFrom)
        {
            return false;
        }
        if (!Open(std::ios::app))
        {
            return false;
        }
        m_nPosition = nFrom;
        ShowRange(head.contentRange->nTotal, nFrom);
        return true;
    }

    bool Open(std::ios::openmode mode)
    {
        std::error_code ec;
        if (m_path.has_parent_path())
        {
            fs::create_directories(m_path.parent_path(), ec);
        }
        m_out.open(m_path, std::ios::binary | std::ios::out | mode);
        return m_out.is_open();
    }

    void ShowRange(uint64_t nLength, uint64_t nPos)
    {
        if (m_pProgress != nullptr)
        {
            m_pProgress->OnTransferStart(nLength, nPos);
        }
    }

    fs::path m_path;
    std::optional<uint64_t> m_nLocal;
    bool m_bRanged;
    CTransferProgress* m_pProgress;
    std::ofstream m_out;
    bool m_bReplacePending = false;
    uint64_t m_nPosition = 0;
    EOutcome m_eOutcome = EOutcome::Failed;
};

// One GET into the local file; see CFileReceiver.
CFileReceiver::EOutcome FetchIntoFile(const std::string& strUrl, const fs::path& path, std::optional<uint64_t> nLocal,
                                      bool bRanged, const CTransferTarget& target)
{
    CFileReceiver receiver(path, nLocal, bRanged, target.pProgress);
    CHttpGetRequest request;
    request.strUrl = strUrl;
    if (bRanged)
    {
        request.strRange = "bytes=" + std::to_string(*nLocal) + "-";
    }
    request.nBufferSize = kFileChunk;
    request.pStop = target.pStop;
    const EHttpGetResult result = HttpGet(request, receiver);
    if (result == EHttpGetResult::Complete)
    {
        return receiver.Finish() ? CFileReceiver::EOutcome::Complete : CFileReceiver::EOutcome::Failed;
    }
    if (result == EHttpGetResult::EndedAtHead)
    {
        return receiver.Outcome();
    }
    return CFileReceiver::EOutcome::Failed;
}

} // namespace

std::string DownloadToString(const std::string& strUrl, const CTransferTarget& target)
{
    try
    {
        CTextReceiver receiver(target.pProgress);
        CHttpGetRequest request;
        request.strUrl = strUrl;
        request.nBufferSize = kTextChunk;
        request.pStop = target.pStop;
        if (HttpGet(request, receiver) != EHttpGetResult::Complete)
        {
            return {};
        }
        return receiver.TakeText();
    }
    catch (...)
    {
        return {};
    }
}

int DownloadToFile(const std::string& strUrl, const std::string& strLocalPath, const CTransferTarget& target)
{
    try
    {
        const fs::path path = ResolveWinPath(strLocalPath);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        std::optional<uint64_t> nLocal;
        if (fs::is_regular_file(status))
        {
            const uintmax_t nSize = fs::file_size(path, ec);
            if (ec)
            {
                return -1;
            }
            nLocal = static_cast<uint64_t>(nSize);
        }
        else if (fs::exists(status))
        {
            return -1; // a folder or device by that name is not ours to overwrite
        }

        const bool bRanged = nLocal && *nLocal > 0;
        CFileReceiver::EOutcome outcome = FetchIntoFile(strUrl, path, nLocal, bRanged, target);
        if (outcome == CFileReceiver::EOutcome::AskWithoutRange)
        {
            // The server cannot serve from the local length: learn the resource's length from a plain request.
            outcome = FetchIntoFile(strUrl, path, nLocal, false, target);
        }
        return outcome == CFileReceiver::EOutcome::Complete ? 0 : -1;
    }
    catch (...)
    {
        return -1;
    }
}
