#pragma once

// Layer "net" (update/net): HTTP transfers over libcurl, or WinHTTP in the Windows build -- a small text into
// memory, a resource into a local file with resume. It uses the files layer only; progress goes to a sink of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

class CFolderListingCache;

// Where a transfer reports how far it has come. Called on the thread that runs the transfer.
class CTransferProgress
{
public:
    virtual ~CTransferProgress() = default;
    // The resource's length, and the bytes of it already held (more than 0 when a partial file is continued).
    virtual void OnTransferStart(uint64_t nLength, uint64_t nHeld) = 0;
    // The bytes held after each piece received.
    virtual void OnTransferPos(uint64_t nHeld) = 0;
};

// The user agent of every request: the application name.

// Where a transfer reports and what bounds it: its progress (null: none), the stop request that ends the
// transfer as a failure (a token without a source: never stopped), and a cap on the connect timeout (0: none),
// for a fetch someone is waiting for, such as the mirror list before the window shows.
struct CTransferTarget
{
    CTransferProgress* pProgress = nullptr;
    std::stop_token stop{};
    long nConnectTimeoutCapMs = 0;
    // Asked at the head, before a body goes into a local file, with the bytes it would write there: false ends
    // the transfer at the head (CDownloadInfo::bNotAdmitted), writing nothing. Empty: every body is admitted.
    std::function<bool(uint64_t nBytes)> admitLocalFile{};
    // Sent as the URL's query after the URL is normalised (the path's own '?' is a byte of a name): a value no
    // request asked with before makes a request that no cache on the way can answer from its store. Empty: none.
    std::string strQuery{};
    // The bytes a body going into a local file leaves free on its disk (0: no such bound). One that would leave
    // less is refused at its head, writing nothing, and one that others' writes leave too little room for is ended
    // as it arrives, keeping what arrived: either way CDownloadInfo::nLocalErrno is ENOSPC.
    uint64_t nKeepFree = 0;
};

// Both run synchronously on the calling thread, which also makes the progress calls: the resource's length
// and 0 (or the length already held locally), then the bytes held after every piece received. Backslashes in the URL
// are sent as '/'. A stop request ends either within a second. Any number of threads may call them at once; a call
// goes over a connection that an earlier one left open to the same server, when there is one.

// What kept a transfer from its resource when it is none of the status, a deadline, a size or a lost
// connection: told apart so that the error detail can name it.
enum class ETransferFault
{
    None,
    NoLength,             // a 2xx body without a Content-Length: it ends where the connection closes
    Chunked,              // a 2xx body in chunks (Transfer-Encoding), without a Content-Length
    Encoded,              // a 2xx body in a Content-Encoding the request never asked for (strFaultWhat names it)
    UntrustedCertificate, // https: the server's certificate did not verify
    SecureChannel,        // https: no secure connection could be set up with the server (the TLS handshake failed)
    RedirectLoop,         // more redirects than a transfer follows
    ProxyUnreachable,     // the proxy named for the URL (strFaultWhat) refused the connection or did not answer
};

// What one transfer did, for the caller's report and its trust in the local file.
struct CDownloadInfo
{
    uint64_t nLength = 0;         // the resource's length, when the server told it
    uint64_t nHeldBefore = 0;     // the bytes of the local file that a range request continued
    bool bFetchedWhole = false;   // every byte of the local file arrived in this call
    int nLocalErrno = 0;          // why the local file could not be created or written (0: it could)
    std::string strLocalFile;     // the file nLocalErrno is about when it is not the local file: its side file
    bool bAnswered = false;       // the server sent a response (false: it could not be reached, or stayed silent)
    long nStatus = 0;             // the HTTP status of the final response (0: none came)
    bool bTooSlow = false;        // the server missed the transfer's deadline (http_timeouts.h)
    bool bConnectionLost = false; // the connection was refused, reset or closed early
    bool bTooLarge = false;       // the server announced more than the caller allows
    bool bNotAdmitted = false;    // the target's admitLocalFile declined the body
    std::optional<uint64_t> nRetryAfterSeconds; // what a 503 or 429 asked the client to wait
    ETransferFault eFault = ETransferFault::None;
    std::string strFaultWhat; // the encoding or the proxy the fault names
};

// What one transfer did: every transfer below returns one.
struct CDownload
{
    bool bComplete = false;          // the resource arrived whole: into body, or the local file holds all of it
    std::optional<std::string> body; // the resource's bytes, when they arrived into memory
    CDownloadInfo info;              // what the server did
};

// GET of a small text resource into body (a NUL byte ends the text its piece adds). Not complete on any failure:
// no connection, a status outside 2xx, no Content-Length, a body shorter than announced, a stall, a stop request,
// a body announced longer than nMaxBytes when that is not 0 (nothing of it is read).
CDownload DownloadText(const std::string& strUrl, const CTransferTarget& target = {}, uint64_t nMaxBytes = 0);

// GET of a small resource into body, byte for byte (NUL bytes included); not complete on the failures of
// DownloadText.
CDownload DownloadBody(const std::string& strUrl, const CTransferTarget& target = {}, uint64_t nMaxBytes = 0);

// GET of a resource into strLocalPath (a Windows-style path), continuing a partial local file by a range
// request. Complete when the local file holds the whole resource; otherwise the local file keeps only bytes
// that belong to the resource. The validator (ETag or Last-Modified) of the response a download began
// with, and the resource's length, are kept in a side file beside the local file; a partial file is continued
// only under If-Range with that validator, and one without it is fetched afresh. A local file as long as the
// length its side file records arrived whole before (a run stopped or killed before it was used): it is
// complete without a request. A server that ignores the range or finds the version changed sends the whole
// resource, which then replaces the local file; one that refuses the range is asked again without it. A local
// file at least as long as the resource, asked for without a range, counts as complete without reading
// anything: the caller verifies what it unpacks. A resource announced longer than nMaxLength (0: no limit) is
// not read (a local file longer than it is no part of it and goes), and a body is never written past it. A link
// standing at the local file's name or its side file's is refused (nLocalErrno ELOOP); nothing is written
// through one.
CDownload DownloadToFile(const std::string& strUrl, const std::string& strLocalPath, const CTransferTarget& target = {},
                         uint64_t nMaxLength = 0);

// GET of an archive of which nothing is held locally, on one request: a body of at most nMaxInMemory bytes
// arrives into body, a longer one goes on into strLocalPath on the same response, as DownloadToFile would have
// begun it (resumable by a later DownloadToFile): complete without body then. strLocalPath is the caller's own
// name, taken as spelt: nothing is looked up for it. A body announced longer than
// nMaxLength (0: no limit) is not read: info.bTooLarge tells.
CDownload DownloadToMemoryOrFile(const std::string& strUrl, uint64_t nMaxInMemory, const std::string& strLocalPath,
                                 const CTransferTarget& target = {}, uint64_t nMaxLength = 0);

// The side file that holds the validator a download into strLocalPath began under (a native path).
std::string ResumeValidatorPath(const std::string& strLocalPath);

// Removes a local file of DownloadToFile and its side file (a complete one keeps its side file until then).
// False when the file could not be removed. pListings,
// when given, is the lookup's folder listing cache, and a file its listing of the folder does not hold (nor its
// side file) is taken as gone.
bool DiscardDownload(const std::string& strLocalPath, CFolderListingCache* pListings = nullptr);
