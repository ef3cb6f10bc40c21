#include "update/net/curl_handle_pool.h"

#include <array>
#include <curl/curl.h>
#include <mutex>
#include <vector>

namespace
{

class CCurlHandlePool
{
public:
    CCurlHandlePool()
    {
        // Before any handle exists: libcurl's global state is made once, here, while every other thread that
        // wants a handle waits for this constructor.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_pShare = curl_share_init();
        if (m_pShare != nullptr &&
            (curl_share_setopt(m_pShare, CURLSHOPT_LOCKFUNC, Lock) != CURLSHE_OK ||
             curl_share_setopt(m_pShare, CURLSHOPT_UNLOCKFUNC, Unlock) != CURLSHE_OK ||
             curl_share_setopt(m_pShare, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
             curl_share_setopt(m_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
             curl_share_setopt(m_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK))
        {
            // Without its locks the share is unsafe across threads: every handle keeps its own caches instead.
            curl_share_cleanup(m_pShare);
            m_pShare = nullptr;
        }
        m_idle.reserve(kMaxIdleCurlHandles);
    }

    CURL* Take()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_idle.empty())
            {
                // The handle given back last: its connection is the likeliest to be open still.
                CURL* pHandle = m_idle.back();
                m_idle.pop_back();
                return pHandle;
            }
        }
        CURL* pHandle = curl_easy_init();
        if (pHandle != nullptr && m_pShare != nullptr)
        {
            // curl_easy_reset keeps the share, so it is set once.
            curl_easy_setopt(pHandle, CURLOPT_SHARE, m_pShare);
        }
        return pHandle;
    }

    void Give(CURL* pHandle)
    {
        // No pointer into the finished transfer (its callbacks' data, its header list) stays in an idle handle.
        curl_easy_reset(pHandle);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_idle.size() < kMaxIdleCurlHandles)
            {
                m_idle.push_back(pHandle);
                return;
            }
        }
        curl_easy_cleanup(pHandle);
    }

    std::size_t IdleCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idle.size();
    }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* pUser)
    {
        static_cast<CCurlHandlePool*>(pUser)->LockOf(data).lock();
    }

    static void Unlock(CURL*, curl_lock_data data, void* pUser)
    {
        static_cast<CCurlHandlePool*>(pUser)->LockOf(data).unlock();
    }

    std::mutex& LockOf(curl_lock_data data)
    {
        const auto nIndex = static_cast<std::size_t>(data);
        return m_shareLocks[nIndex < m_shareLocks.size() ? nIndex : 0];
    }

    CURLSH* m_pShare = nullptr;
    // One lock per kind of shared data (libcurl also locks the share object itself, CURL_LOCK_DATA_SHARE).
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_shareLocks;

    std::mutex m_mutex;
    std::vector<CURL*> m_idle;
};

CCurlHandlePool& Pool()
{
    // Made on first use and never destroyed: a handle may still be lent to a thread while the process exits,
    // and closing the idle ones would gain nothing the end of the process does not do anyway.
    static CCurlHandlePool* const pPool = new CCurlHandlePool();
    return *pPool;
}

} // namespace

CPooledCurlHandle::CPooledCurlHandle() : m_pHandle(Pool().Take()) {}

CPooledCurlHandle::~CPooledCurlHandle()
{
    if (m_pHandle != nullptr && m_bRetired)
    {
        curl_easy_cleanup(m_pHandle);
    }
    else if (m_pHandle != nullptr)
    {
        Pool().Give(m_pHandle);
    }
}

std::size_t IdleCurlHandleCount()
{
    return Pool().IdleCount();
}
