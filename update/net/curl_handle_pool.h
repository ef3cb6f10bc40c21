#pragma once

// The libcurl easy handles of the whole process, kept between transfers so that their open connections are
// used again: a run of many archives from one mirror talks over one connection per thread instead of one per
// archive. The handles share one DNS cache and one TLS session cache, so a handle that must connect anew to a
// host another handle has spoken to resumes its TLS session. Each handle keeps its own connections.

#include <cstddef>

using CURL = void; // as curl/curl.h declares it

// The pool holds at most this many idle handles; one given back beyond them is closed.
constexpr std::size_t kMaxIdleCurlHandles = 16;

// An easy handle lent to one thread for one transfer, its options as curl_easy_reset leaves them (its
// connections, the shared caches and curl_global_init stay). Given back on destruction, on the same thread.
class CPooledCurlHandle
{
public:
    // Takes an idle handle, or makes one; Get() is null when libcurl could not make one.
    CPooledCurlHandle();
    ~CPooledCurlHandle();
    CPooledCurlHandle(const CPooledCurlHandle&) = delete;
    CPooledCurlHandle& operator=(const CPooledCurlHandle&) = delete;

    CURL* Get() const { return m_pHandle; }
    // Closes the handle on destruction instead of giving it back: for one whose transfer libcurl did not finish
    // normally, so that nothing of an aborted or malformed exchange is carried into the next transfer.
    void Retire() { m_bRetired = true; }

private:
    CURL* m_pHandle;
    bool m_bRetired = false;
};

// The number of idle handles in the pool now (for tests).
std::size_t IdleCurlHandleCount();
