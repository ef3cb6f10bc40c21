#include "update/net/curl/curl_share.h"

#include <array>
#include <curl/curl.h>
#include <mutex>

namespace
{

class CCurlShare
{
public:
    CCurlShare()
    {
        // Before any handle exists: libcurl's global state is made once, here, while every other thread that
        // wants a handle waits for this constructor.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_pShare = curl_share_init();
        if (m_pShare != nullptr &&
            (curl_share_setopt(m_pShare, CURLSHOPT_LOCKFUNC, Lock) != CURLSHE_OK ||
             curl_share_setopt(m_pShare, CURLSHOPT_UNLOCKFUNC, Unlock) != CURLSHE_OK ||
             curl_share_setopt(m_pShare, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
             curl_share_setopt(m_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
             curl_share_setopt(m_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK))
        {
            // Without its locks the share is unsafe across threads: every handle keeps its own caches instead.
            curl_share_cleanup(m_pShare);
            m_pShare = nullptr;
        }
    }

    CURL* NewHandle()
    {
        CURL* pHandle = curl_easy_init();
        if (pHandle != nullptr && m_pShare != nullptr)
        {
            curl_easy_setopt(pHandle, CURLOPT_SHARE, m_pShare);
        }
        return pHandle;
    }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* pUser)
    {
        static_cast<CCurlShare*>(pUser)->LockOf(data).lock();
    }

    static void Unlock(CURL*, curl_lock_data data, void* pUser)
    {
        static_cast<CCurlShare*>(pUser)->LockOf(data).unlock();
    }

    std::mutex& LockOf(curl_lock_data data)
    {
        const auto nIndex = static_cast<std::size_t>(data);
        return m_shareLocks[nIndex < m_shareLocks.size() ? nIndex : 0];
    }

    CURLSH* m_pShare = nullptr;
    // One lock per kind of shared data (libcurl also locks the share object itself, CURL_LOCK_DATA_SHARE).
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_shareLocks;
};

CCurlShare& Share()
{
    // Made on first use and never destroyed: a transfer may still run on another thread while the process
    // exits, and closing the cached connections would gain nothing the end of the process does not do anyway.
    static CCurlShare* const pShare = new CCurlShare();
    return *pShare;
}

} // namespace

CSharedCurlHandle::CSharedCurlHandle() : m_pHandle(Share().NewHandle()) {}

CSharedCurlHandle::~CSharedCurlHandle()
{
    if (m_pHandle != nullptr)
    {
        curl_easy_cleanup(m_pHandle);
    }
}
