#include "update/patch/patch_applier.h"

#include "update/patch/patch_window.h"

#include <cerrno>
#include <cstring>
#include <zstd.h>

CPatchApplier::CPatchApplier(std::string_view reference, CNativeFile& out, uint64_t nMaxSize, DataFn onData)
    : m_pContext(ZSTD_createDCtx()), m_out(out), m_nMaxSize(nMaxSize), m_onData(std::move(onData))
{
    if (m_pContext == nullptr)
    {
        Fail("out of memory");
        return;
    }
    // A frame that asks for a larger window than any patch is made with is refused before zstd allocates it.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(m_pContext, ZSTD_d_windowLogMax, kMaxPatchWindowLog)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(m_pContext, reference.data(), reference.size())))
    {
        Fail("the patch cannot be applied: zstd refused its settings");
        return;
    }
    m_nOutSize = ZSTD_DStreamOutSize();
    m_pOut = std::make_unique_for_overwrite<unsigned char[]>(m_nOutSize);
}

CPatchApplier::~CPatchApplier()
{
    ZSTD_freeDCtx(m_pContext);
}

bool CPatchApplier::Fail(std::string strWhy)
{
    if (!m_bFailed)
    {
        m_bFailed = true;
        m_strWhy = std::move(strWhy);
    }
    return false;
}

bool CPatchApplier::Drain(const void* pData, std::size_t nSize)
{
    ZSTD_inBuffer input{pData, nSize, 0};
    for (;;)
    {
        ZSTD_outBuffer output{m_pOut.get(), m_nOutSize, 0};
        const std::size_t nResult = ZSTD_decompressStream(m_pContext, &output, &input);
        if (ZSTD_isError(nResult))
        {
            return Fail(std::string("the patch is damaged: ") + ZSTD_getErrorName(nResult));
        }
        if (output.pos != 0)
        {
            if (output.pos > m_nMaxSize - m_nWritten)
            {
                return Fail("the patch makes a file larger than " + std::to_string(m_nMaxSize) + " bytes");
            }
            if (!m_out.WriteAll(m_pOut.get(), output.pos))
            {
                return Fail(std::string("cannot write the patched file: ") + std::strerror(errno));
            }
            m_nWritten += output.pos;
            if (m_onData)
            {
                m_onData(m_pOut.get(), output.pos);
            }
        }
        if (nResult == 0)
        {
            // One frame, and nothing after it: a patch is never several frames nor followed by other bytes.
            m_bFrameDone = true;
            if (input.pos != input.size)
            {
                return Fail("the patch goes on after its end");
            }
            return true;
        }
        // zstd has taken every input byte and holds no more output for now.
        if (input.pos == input.size && output.pos < output.size)
        {
            return true;
        }
    }
}

bool CPatchApplier::Feed(const void* pData, std::size_t nSize)
{
    if (m_bFailed)
    {
        return false;
    }
    if (nSize == 0)
    {
        return true;
    }
    if (m_bFrameDone)
    {
        return Fail("the patch goes on after its end");
    }
    return Drain(pData, nSize);
}

bool CPatchApplier::Finish()
{
    if (m_bFailed)
    {
        return false;
    }
    if (!m_bFrameDone)
    {
        return Fail("the patch ends early");
    }
    return true;
}
