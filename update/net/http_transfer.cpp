#include "update/net/http_transfer.h"

#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/win_path.h"
#include "update/net/http_get.h"
#include "update/net/http_head.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

// What the GET found of the server's part in a failure, beside what the receiver found at the head.
void TellFault(const CHttpGetFault& fault, CDownloadInfo& info)
{
    info.bTooSlow = fault.bTooSlow;
    info.bConnectionLost = fault.bConnectionLost;
    if (info.eFault == ETransferFault::None)
    {
        info.eFault = fault.eFault;
        info.strFaultWhat = fault.strFaultWhat;
    }
}

// The GET of strUrl for target: its query, stop request and connect timeout cap, pieces of nChunk bytes, faults
// into fault.
CHttpGetRequest RequestFor(const std::string& strUrl, const CTransferTarget& target, std::size_t nChunk,
                           CHttpGetFault& fault)
{
    CHttpGetRequest request;
    request.strUrl = strUrl;
    request.strQuery = target.strQuery;
    request.nBufferSize = nChunk;
    request.stop = target.stop;
    request.nConnectTimeoutCapMs = target.nConnectTimeoutCapMs;
    request.pFault = &fault;
    return request;
}

class CTextReceiver : public CHttpReceiver
{
public:
    // bRaw keeps every byte; otherwise a NUL byte ends its piece's contribution. A body announced longer than
    // nMaxBytes (0: no limit) is not read.
    CTextReceiver(CTransferProgress* pProgress, bool bRaw, uint64_t nMaxBytes = 0)
        : m_pProgress(pProgress), m_bRaw(bRaw), m_nMaxBytes(nMaxBytes)
    {
    }

    bool OnHead(const CHttpResponseHead& head) override
    {
        m_bAnswered = true;
        m_nStatus = head.nStatus;
        m_nRetryAfterSeconds = head.nRetryAfterSeconds;
        if (!IsSuccess(head.nStatus))
        {
            return false;
        }
        m_eFault = UnreadableBody(head);
        if (m_eFault != ETransferFault::None)
        {
            m_strFaultWhat = head.strContentEncoding;
            return false;
        }
        const uint64_t nLength = *head.nContentLength;
        m_nLength = nLength;
        if (m_nMaxBytes != 0 && nLength > m_nMaxBytes)
        {
            m_bTooLarge = true;
            return false;
        }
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
        if (m_bRaw)
        {
            m_strText.append(pData, nSize);
            m_nReceived += nSize;
            nSize = 0;
        }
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
    // What the head told, into info.
    void Tell(CDownloadInfo& info) const
    {
        info.bAnswered = m_bAnswered;
        info.nStatus = m_nStatus;
        info.nRetryAfterSeconds = m_nRetryAfterSeconds;
        info.bTooLarge = m_bTooLarge;
        info.nLength = m_nLength;
        info.eFault = m_eFault;
        info.strFaultWhat = m_strFaultWhat;
    }

private:
    static constexpr uint64_t kTextReserveMax = 64u << 20;

    CTransferProgress* m_pProgress;
    bool m_bRaw;
    uint64_t m_nMaxBytes;
    bool m_bAnswered = false;
    long m_nStatus = 0;
    std::optional<uint64_t> m_nRetryAfterSeconds;
    bool m_bTooLarge = false;
    ETransferFault m_eFault = ETransferFault::None;
    std::string m_strFaultWhat;
    uint64_t m_nLength = 0;
    std::string m_strText;
    uint64_t m_nReceived = 0;
    bool m_bChunkEnded = false;
};

// The validator side file of a local file: what identified the resource's version when its download began.
fs::path ValidatorPath(const fs::path& path)
{
    return path.parent_path() / NativePath("." + Utf8FileName(path) + kResumeSideSuffix);
}

// A value that may stand in an If-Range header: printable, no line breaks, of sane length.
bool IsUsableValidator(const std::string& strValue)
{
    if (strValue.empty() || strValue.size() > 512)
    {
        return false;
    }
    for (const char c : strValue)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        {
            return false;
        }
    }
    return true;
}

// The validator of a response for a later If-Range: a strong ETag, else the Last-Modified date (a weak ETag
// never matches an If-Range); empty when the response has neither.
std::string ValidatorOf(const CHttpResponseHead& head)
{
    if (IsUsableValidator(head.strETag) && !head.strETag.starts_with("W/"))
    {
        return head.strETag;
    }
    if (IsUsableValidator(head.strLastModified))
    {
        return head.strLastModified;
    }
    return {};
}

// What the side file of a local file records: the validator its download began under (empty when the response had
// none, and then nothing is resumed) and the resource's length. "<validator>\n<length>\n"; earlier versions wrote
// the validator alone.
struct CResumeRecord
{
    std::string strValidator;
    std::optional<uint64_t> nLength;
};

CResumeRecord ReadResumeRecord(const fs::path& path)
{
    CNativeFile fd;
    if (!fd.Open(ValidatorPath(path), kOpenRead | kOpenNoFollow | kOpenNonBlocking))
    {
        return {};
    }
    char buffer[560];
    const int64_t n = fd.ReadAt(buffer, sizeof(buffer), 0);
    if (n <= 0)
    {
        return {};
    }
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const std::size_t nLineEnd = text.find('\n');
    CResumeRecord record;
    record.strValidator = std::string(text.substr(0, nLineEnd));
    if (nLineEnd != std::string_view::npos)
    {
        const std::string_view length = text.substr(nLineEnd + 1);
        uint64_t nLength = 0;
        const auto [pEnd, ec] = std::from_chars(length.data(), length.data() + length.size(), nLength);
        if (ec != std::errc() || pEnd == length.data() || std::string_view(pEnd, length.data() + length.size()) != "\n")
        {
            return {};
        }
        record.nLength = nLength;
    }
    if (!record.strValidator.empty() && !IsUsableValidator(record.strValidator))
    {
        return {};
    }
    if (record.strValidator.empty() && !record.nLength)
    {
        return {};
    }
    return record;
}

// A torn or lost side file only makes the next start fetch the resource afresh, so a plain write serves. It is
// made anew (the old one went with the bytes it stood beside), never written through a name that stands there.
void WriteResumeRecord(const fs::path& path, const std::string& strValidator, uint64_t nLength)
{
    const fs::path side = ValidatorPath(path);
    const std::string strText = strValidator + "\n" + std::to_string(nLength) + "\n";
    CNativeFile fd;
    if (!fd.Open(side, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow) ||
        !fd.WriteAll(strText.data(), strText.size()) || !fd.Close())
    {
        fd.Reset();
        RemoveFile(side);
    }
}

void RemoveValidator(const fs::path& path)
{
    RemoveFile(ValidatorPath(path));
}

// Whether a link stands at path's name (a symbolic link; on Windows a reparse point for another name).
bool IsLinkAt(const fs::path& path)
{
    CFileInfo info;
    return StatPath(path, info, false) && info.eType == EFileType::Link;
}

fs::path FolderOfFile(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Receives a resource into the local file. nLocal is the length of the local file before the call (absent
// when there is none); strIfRange is the recorded validator when the request asked for the bytes from nLocal
// on, empty for a plain request.
class CFileReceiver : public CHttpReceiver
{
public:
    // The most a transfer writes before it looks at the disk's free space again.
    static constexpr uint64_t kFreeLookEvery = 1u << 20;
    // A transfer writes its side file once this much has arrived or when it ends early, when there is a validator
    // to resume under, and once it is complete.
    static constexpr uint64_t kValidatorAfterBytes = 1u << 20;

    enum class EOutcome
    {
        Failed,
        Complete,
        AskWithoutRange,
    };

    CFileReceiver(fs::path path, std::optional<uint64_t> nLocal, bool bRanged, const CTransferTarget& target,
                  CDownloadInfo& info, uint64_t nMaxLength = 0)
        : m_path(std::move(path)), m_nLocal(nLocal), m_bRanged(bRanged), m_pProgress(target.pProgress),
          m_admit(target.admitLocalFile), m_nKeepFree(target.nKeepFree), m_info(info), m_nMaxLength(nMaxLength)
    {
    }

    // A transfer that ends early leaves its bytes resumable: the validator they began under goes beside them.
    ~CFileReceiver() override
    {
        if (m_bValidatorPending && m_eOutcome != EOutcome::Complete && m_nPosition > 0 && !m_strValidator.empty())
        {
            m_file.Close();
            WriteResumeRecord(m_path, m_strValidator, m_info.nLength);
        }
    }
    CFileReceiver(const CFileReceiver&) = delete;
    CFileReceiver& operator=(const CFileReceiver&) = delete;

    bool OnHead(const CHttpResponseHead& head) override
    {
        m_info.bAnswered = true;
        m_info.nStatus = head.nStatus;
        m_info.nRetryAfterSeconds = head.nRetryAfterSeconds;
        if (m_bRanged && head.nStatus == 416)
        {
            m_eOutcome = EOutcome::AskWithoutRange;
            return false;
        }
        if (!IsSuccess(head.nStatus))
        {
            return false;
        }
        m_info.eFault = UnreadableBody(head);
        if (m_info.eFault != ETransferFault::None)
        {
            m_info.strFaultWhat = head.strContentEncoding;
            return false;
        }
        const uint64_t nTotal =
            head.nStatus == 206 && head.contentRange ? head.contentRange->nTotal : *head.nContentLength;
        if (m_nMaxLength != 0 && nTotal > m_nMaxLength)
        {
            m_info.nLength = nTotal;
            m_info.bTooLarge = true;
            return false;
        }
        const uint64_t nWrite = head.nStatus == 206                             ? *head.nContentLength
                                : !m_bRanged && m_nLocal && *m_nLocal >= nTotal ? 0
                                                                                : *head.nContentLength;
        if (nWrite != 0 && m_admit && !m_admit(nWrite))
        {
            m_info.nLength = nTotal;
            m_info.bNotAdmitted = true;
            return false;
        }
        // A partial file replaced by the whole resource gives its bytes back.
        if (nWrite != 0 && !HasRoom(nWrite, head.nStatus != 206 ? m_nLocal.value_or(0) : 0))
        {
            m_info.nLength = nTotal;
            return false;
        }
        if (head.nStatus == 206)
        {
            return m_bRanged && StartAppending(head);
        }
        // The whole resource, whether asked for or sent in place of a range (its version changed).
        const uint64_t nLength = *head.nContentLength;
        m_info.nLength = nLength;
        if (!m_bRanged && m_nLocal && *m_nLocal >= nLength)
        {
            ShowRange(nLength, nLength);
            m_eOutcome = EOutcome::Complete;
            return false;
        }
        m_strValidator = ValidatorOf(head);
        if (!m_nLocal && !StartFresh())
        {
            return false;
        }
        // An existing partial file is replaced only once the first byte of its replacement is here.
        m_bReplacePending = m_nLocal.has_value();
        m_nPosition = 0;
        m_bWhole = true;
        ShowRange(nLength, 0);
        return true;
    }

    bool OnBody(const char* pData, std::size_t nSize) override
    {
        if (m_bReplacePending)
        {
            if (!StartFresh())
            {
                return false;
            }
            m_bReplacePending = false;
        }
        if (m_nMaxLength != 0 && m_nPosition + nSize > m_nMaxLength)
        {
            m_info.bTooLarge = true;
            return false;
        }
        if (!KeepsRoomFor(nSize))
        {
            return false;
        }
        if (!m_file.WriteAll(pData, nSize))
        {
            m_info.nLocalErrno = errno;
            return false;
        }
        m_nPosition += nSize;
        if (m_bValidatorPending && m_nPosition >= kValidatorAfterBytes && !m_strValidator.empty())
        {
            // Written while the transfer runs too, so that a run killed midway can continue a large file, and one
            // killed once it is complete finds it complete.
            WriteResumeRecord(m_path, m_strValidator, m_info.nLength);
            m_bValidatorPending = false;
        }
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
            if (!StartFresh())
            {
                return false;
            }
            m_bReplacePending = false;
        }
        if (m_file.IsOpen() && !m_file.Close())
        {
            m_info.nLocalErrno = errno;
            return false;
        }
        if (m_bValidatorPending && m_nPosition > 0)
        {
            // A complete file stays complete for a start that comes before it is used.
            WriteResumeRecord(m_path, m_strValidator, m_info.nLength);
            m_bValidatorPending = false;
        }
        m_eOutcome = EOutcome::Complete;
        m_info.bFetchedWhole = m_bWhole;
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
        m_info.nLength = head.contentRange->nTotal;
        m_info.nHeldBefore = nFrom;
        if (!Open(kOpenAppend))
        {
            return false;
        }
        m_nPosition = nFrom;
        ShowRange(head.contentRange->nTotal, nFrom);
        return true;
    }

    // The local file starts over, and with it the validator it will be resumed under: the old one goes before
    // the old bytes, the new one comes after they are gone, so no validator ever stands beside other bytes.
    bool StartFresh()
    {
        const fs::path side = ValidatorPath(m_path);
        if (IsLinkAt(side))
        {
            m_info.nLocalErrno = ELOOP;
            m_info.strLocalFile = Utf8Path(side);
            return false;
        }
        RemoveValidator(m_path);
        if (!Open(kOpenTruncate))
        {
            return false;
        }
        // Written once there is something to resume: a small file that arrives whole never needs one.
        m_bValidatorPending = true;
        return true;
    }

    bool Open(unsigned nFlags)
    {
        if (m_path.has_parent_path())
        {
            MakeFolders(m_path.parent_path()); // a folder that cannot be made fails the open below
        }
        if (!m_file.Open(m_path, kOpenWrite | kOpenCreate | kOpenNoFollow | kOpenNonBlocking | nFlags))
        {
            m_info.nLocalErrno = errno;
            return false;
        }
        return true;
    }

    // Whether the disk keeps m_nKeepFree beside nWrite more bytes of the body, nFreed of the local file's going
    // first; ENOSPC when it does not. Free space that cannot be told is no reason to refuse.
    bool HasRoom(uint64_t nWrite, uint64_t nFreed)
    {
        if (m_nKeepFree == 0)
        {
            return true;
        }
        uint64_t nFree = 0;
        if (!FreeDiskSpace(FolderOfFile(m_path), nFree))
        {
            m_nUnchecked = UINT64_MAX;
            return true;
        }
        nFree += nFreed;
        if (nFree < m_nKeepFree + nWrite)
        {
            m_info.nLocalErrno = ENOSPC;
            return false;
        }
        // Others write to the disk too: it is looked at again once half the room beyond the reserve is used, and
        // at least every kFreeLookEvery bytes.
        m_nUnchecked = std::min<uint64_t>((nFree - m_nKeepFree) / 2, kFreeLookEvery);
        return true;
    }

    // Before a piece of nSize bytes is written: whether the reserve still stands beside it.
    bool KeepsRoomFor(std::size_t nSize)
    {
        if (m_nKeepFree == 0)
        {
            return true;
        }
        if (nSize > m_nUnchecked)
        {
            if (!HasRoom(nSize, 0))
            {
                return false;
            }
            m_nUnchecked = std::max<uint64_t>(m_nUnchecked, nSize);
        }
        m_nUnchecked -= nSize;
        return true;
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
    const std::function<bool(uint64_t)>& m_admit;
    uint64_t m_nKeepFree;
    uint64_t m_nUnchecked = 0; // what may be written before the free space is looked at again
    CDownloadInfo& m_info;
    uint64_t m_nMaxLength;
    CNativeFile m_file;
    std::string m_strValidator;
    bool m_bValidatorPending = false; // the validator of the new bytes is not written yet
    bool m_bReplacePending = false;
    bool m_bWhole = false;
    uint64_t m_nPosition = 0;
    EOutcome m_eOutcome = EOutcome::Failed;
};

// One GET into the local file; see CFileReceiver. A non-empty strIfRange asks for the bytes from nLocal on,
// for as long as the resource is still the version it names.
CFileReceiver::EOutcome FetchIntoFile(const std::string& strUrl, const fs::path& path, std::optional<uint64_t> nLocal,
                                      const std::string& strIfRange, const CTransferTarget& target, CDownloadInfo& info,
                                      uint64_t nMaxLength)
{
    const bool bRanged = !strIfRange.empty();
    CFileReceiver receiver(path, nLocal, bRanged, target, info, nMaxLength);
    CHttpGetFault fault;
    CHttpGetRequest request = RequestFor(strUrl, target, kFileChunk, fault);
    if (bRanged)
    {
        request.strRange = "bytes=" + std::to_string(*nLocal) + "-";
        request.strIfRange = strIfRange;
    }
    const EHttpGetResult result = HttpGet(request, receiver);
    TellFault(fault, info);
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

CDownload FetchText(const std::string& strUrl, const CTransferTarget& target, bool bRaw, uint64_t nMaxBytes)
{
    CDownload result;
    CDownloadInfo& info = result.info;
    try
    {
        CTextReceiver receiver(target.pProgress, bRaw, nMaxBytes);
        CHttpGetFault fault;
        CHttpGetRequest request = RequestFor(strUrl, target, kTextChunk, fault);
        const EHttpGetResult get = HttpGet(request, receiver);
        receiver.Tell(info);
        TellFault(fault, info);
        if (get == EHttpGetResult::Complete)
        {
            result.body = receiver.TakeText();
            result.bComplete = true;
            info.bFetchedWhole = true;
        }
    }
    catch (...)
    {
        result.bComplete = false;
        result.body.reset();
    }
    return result;
}

// Receives an archive into memory when its head announces at most nMaxInMemory bytes, and into the local file
// otherwise, deciding at the head: the one response serves either way.
class CMemoryOrFileReceiver : public CHttpReceiver
{
public:
    CMemoryOrFileReceiver(uint64_t nMaxInMemory, const fs::path& path, const CTransferTarget& target,
                          CDownloadInfo& info, uint64_t nMaxLength)
        : m_nMaxInMemory(nMaxInMemory), m_text(target.pProgress, true),
          m_file(path, std::nullopt, false, target, info, nMaxLength), m_info(info), m_nMaxLength(nMaxLength)
    {
    }

    bool OnHead(const CHttpResponseHead& head) override
    {
        const bool bSmall = IsSuccess(head.nStatus) && head.nContentLength && *head.nContentLength <= m_nMaxInMemory &&
                            (m_nMaxLength == 0 || *head.nContentLength <= m_nMaxLength);
        m_pActive = bSmall ? static_cast<CHttpReceiver*>(&m_text) : &m_file;
        const bool bRead = m_pActive->OnHead(head);
        if (bSmall)
        {
            m_text.Tell(m_info);
        }
        return bRead;
    }

    bool OnBody(const char* pData, std::size_t nSize) override
    {
        return m_pActive != nullptr && m_pActive->OnBody(pData, nSize);
    }

    bool InMemory() const { return m_pActive == &m_text; }
    std::string TakeText() { return m_text.TakeText(); }
    bool FinishFile() { return m_file.Finish(); }

private:
    uint64_t m_nMaxInMemory;
    CTextReceiver m_text;
    CFileReceiver m_file;
    CDownloadInfo& m_info;
    uint64_t m_nMaxLength;
    CHttpReceiver* m_pActive = nullptr;
};

} // namespace

CDownload DownloadText(const std::string& strUrl, const CTransferTarget& target, uint64_t nMaxBytes)
{
    return FetchText(strUrl, target, false, nMaxBytes);
}

CDownload DownloadBody(const std::string& strUrl, const CTransferTarget& target, uint64_t nMaxBytes)
{
    return FetchText(strUrl, target, true, nMaxBytes);
}

CDownload DownloadToMemoryOrFile(const std::string& strUrl, uint64_t nMaxInMemory, const std::string& strLocalPath,
                                 const CTransferTarget& target, uint64_t nMaxLength)
{
    CDownload result;
    CDownloadInfo& info = result.info;
    try
    {
        const fs::path path = NativeWinPath(strLocalPath);
        CMemoryOrFileReceiver receiver(nMaxInMemory, path, target, info, nMaxLength);
        CHttpGetFault fault;
        CHttpGetRequest request = RequestFor(strUrl, target, kFileChunk, fault);
        const EHttpGetResult get = HttpGet(request, receiver);
        TellFault(fault, info);
        if (get == EHttpGetResult::Complete)
        {
            if (receiver.InMemory())
            {
                result.body = receiver.TakeText();
                info.bFetchedWhole = true;
                result.bComplete = true;
            }
            else if (receiver.FinishFile())
            {
                result.bComplete = true;
            }
        }
    }
    catch (...)
    {
        result.bComplete = false;
        result.body.reset();
    }
    return result;
}

namespace
{

// How much of the resource the local file at path holds already (nothing: there is none). False, with info's local
// error set where there is one, when the transfer cannot go into it: a link in its place or beside it as its side
// file, a folder or device by that name, a longer file that cannot be removed.
bool HeldLocally(const fs::path& path, uint64_t nMaxLength, CDownloadInfo& info, std::optional<uint64_t>& nLocal)
{
    const fs::path side = ValidatorPath(path);
    CFileInfo local;
    if (StatPath(path, local, false))
    {
        if (local.eType == EFileType::Link)
        {
            info.nLocalErrno = ELOOP;
            return false;
        }
        if (local.eType != EFileType::Regular)
        {
            return false; // a folder or device by that name is not ours to overwrite
        }
        nLocal = local.nSize;
    }
    if (IsLinkAt(side))
    {
        info.nLocalErrno = ELOOP;
        info.strLocalFile = Utf8Path(side);
        return false;
    }
    if (nLocal && nMaxLength != 0 && *nLocal > nMaxLength)
    {
        // Longer than the resource may be: none of it is the resource's.
        RemoveValidator(path);
        if (!RemoveFile(path))
        {
            info.nLocalErrno = errno;
            return false;
        }
        nLocal.reset();
    }
    return true;
}

} // namespace

CDownload DownloadToFile(const std::string& strUrl, const std::string& strLocalPath, const CTransferTarget& target,
                         uint64_t nMaxLength)
{
    CDownload result;
    CDownloadInfo& info = result.info;
    try
    {
        const fs::path path = ResolveWinPath(strLocalPath);
        std::optional<uint64_t> nLocal;
        if (!HeldLocally(path, nMaxLength, info, nLocal))
        {
            return result;
        }
        // Without the validator its download began under, a partial file cannot be told from a mix of two
        // versions: it is only continued when the server confirms the version is still the same.
        const CResumeRecord record = nLocal && *nLocal > 0 ? ReadResumeRecord(path) : CResumeRecord();
        if (nLocal && record.nLength == nLocal)
        {
            // It had arrived whole when the run that fetched it ended: nothing is asked for.
            info.nLength = *nLocal;
            info.nHeldBefore = *nLocal;
            if (target.pProgress != nullptr)
            {
                target.pProgress->OnTransferStart(*nLocal, *nLocal);
            }
            result.bComplete = true;
            return result;
        }
        CFileReceiver::EOutcome outcome =
            FetchIntoFile(strUrl, path, nLocal, record.strValidator, target, info, nMaxLength);
        if (outcome == CFileReceiver::EOutcome::AskWithoutRange)
        {
            // The server cannot serve from the local length: learn the resource's length from a plain request.
            outcome = FetchIntoFile(strUrl, path, nLocal, std::string(), target, info, nMaxLength);
        }
        result.bComplete = outcome == CFileReceiver::EOutcome::Complete;
        if (result.bComplete && info.nHeldBefore > 0 && record.nLength != info.nLength)
        {
            // Continued under a record without the length (an earlier version's): it is recorded now, so that a
            // start before the file is used finds it complete.
            RemoveValidator(path);
            WriteResumeRecord(path, record.strValidator, info.nLength);
        }
    }
    catch (...)
    {
        result.bComplete = false;
    }
    return result;
}

bool DiscardDownload(const std::string& strLocalPath, CFolderListingCache* pListings)
{
    try
    {
        // With a listing of its folder, a file that is not there, nor its side file, costs no call at all: an
        // update run asks this for every current file.
        const std::size_t nSlash = strLocalPath.find_last_of("\\/");
        const std::string strSide = strLocalPath.substr(0, nSlash + 1) + "." +
                                    strLocalPath.substr(nSlash == std::string::npos ? 0 : nSlash + 1) +
                                    kResumeSideSuffix;
        if (pListings != nullptr && !ListedInFolder(strLocalPath, *pListings) && !ListedInFolder(strSide, *pListings))
        {
            return true;
        }
        const fs::path path = ResolveWinPath(strLocalPath, pListings);
        RemoveValidator(path);
        // The platform's removal reaches paths beyond MAX_PATH (Windows).
        return RemoveFile(path) || errno == ENOENT;
    }
    catch (...)
    {
        return false;
    }
}

std::string ResumeValidatorPath(const std::string& strLocalPath)
{
    return Utf8Path(ValidatorPath(ResolveWinPath(strLocalPath)));
}
