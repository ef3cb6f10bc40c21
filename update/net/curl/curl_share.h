#pragma once

// The libcurl state the whole process shares between transfers, so that open connections are used again: a run
// of many archives from one mirror talks over a few kept-alive connections instead of one per archive. Every
// transfer gets an easy handle of its own, attached to one share that holds the connection cache and the TLS
// session cache (a handle that must connect anew to a host resumes its TLS session). An easy handle lent again
// after its transfer carried libcurl state from one exchange into the next (found by fuzzing malformed
// responses: a use after free inside libcurl 7.88), so handles are never reused; connections are, through the
// share, which libcurl keeps consistent under its locks.

using CURL = void; // as curl/curl.h declares it

// A fresh easy handle for one transfer on one thread, attached to the shared caches; closed on destruction.
class CSharedCurlHandle
{
public:
    // Get() is null when libcurl could not make one.
    CSharedCurlHandle();
    ~CSharedCurlHandle();
    CSharedCurlHandle(const CSharedCurlHandle&) = delete;
    CSharedCurlHandle& operator=(const CSharedCurlHandle&) = delete;

    CURL* Get() const { return m_pHandle; }

private:
    CURL* m_pHandle;
};
