/*
 * Prepares a zstd compression context for one frame and turns zstd's error codes into text:
 * NewPatchContext passes each setting's result through CheckZstd, and the first refusal ends the
 * chain with its message in strWhy.
 */
#include "update/patch/patch_context.h"

bool CheckZstd(std::size_t nResult, std::string& strWhy)
{
    if (ZSTD_isError(nResult))
    {
        strWhy = std::string("the patch cannot be made: ") + ZSTD_getErrorName(nResult);
        return false;
    }
    return true;
}

CPatchContext NewPatchContext(std::string_view prefix, uint64_t nTargetSize, int nLevel, int nWindowLog,
                              std::string& strWhy)
{
    CPatchContext context(ZSTD_createCCtx());
    if (!context)
    {
        strWhy = "out of memory";
        return nullptr;
    }
    ZSTD_CCtx* pContext = context.get();
    // The pledged size goes into the frame's header, and zstd fails if another amount is fed. The
    // prefix is referred to, not copied, and serves the next frame only.
    if (!CheckZstd(ZSTD_CCtx_setParameter(pContext, ZSTD_c_compressionLevel, nLevel), strWhy) ||
        !CheckZstd(ZSTD_CCtx_setParameter(pContext, ZSTD_c_enableLongDistanceMatching, 1), strWhy) ||
        !CheckZstd(ZSTD_CCtx_setParameter(pContext, ZSTD_c_windowLog, nWindowLog), strWhy) ||
        !CheckZstd(ZSTD_CCtx_setParameter(pContext, ZSTD_c_checksumFlag, 1), strWhy) ||
        !CheckZstd(ZSTD_CCtx_setPledgedSrcSize(pContext, nTargetSize), strWhy) ||
        (!prefix.empty() && !CheckZstd(ZSTD_CCtx_refPrefix(pContext, prefix.data(), prefix.size()), strWhy)))
    {
        return nullptr;
    }
    return context;
}
