/*
 * Compresses the target into one zstd frame against a reference held in memory, with the target
 * and the frame passing through buffers of fixed size. The window is chosen and the context
 * prepared before the first read, so a pair that is too large fails with nothing read or written.
 * Each turn of the outer loop then checks for a stop, fills the input buffer, and compresses and
 * writes until zstd has taken it. A later failure can leave part of a patch in out.
 */
#include "update/patch/patch_maker.h"

#include "update/patch/patch_context.h"
#include "update/patch/patch_window.h"

#include <cerrno>
#include <cstring>
#include <zstd.h>

std::optional<uint64_t> MakePatch(std::string_view reference, CNativeFile& target, uint64_t nTargetSize,
                                  CNativeFile& out, std::stop_token stop, std::string& strWhy,
                                  const CPatchBytesSeen* pSeen)
{
    const std::optional<int> windowLog = PatchWindowLog(reference.size(), nTargetSize);
    if (!windowLog)
    {
        strWhy = "the two versions are too large together for a patch";
        return std::nullopt;
    }
    const CPatchContext context = NewPatchContext(reference, nTargetSize, kPatchLevel, *windowLog, strWhy);
    if (!context)
    {
        return std::nullopt;
    }
    ZSTD_CCtx* pContext = context.get();

    const std::size_t nInSize = ZSTD_CStreamInSize();
    const std::size_t nOutSize = ZSTD_CStreamOutSize();
    CByteBuffer in(nInSize);
    CByteBuffer outBuffer(nOutSize);
    uint64_t nRead = 0;
    uint64_t nWritten = 0;
    for (;;)
    {
        if (stop.stop_requested())
        {
            strWhy = "stopped";
            return std::nullopt;
        }
        // For an empty target this is 0; the pass still runs with bLast set, so zstd ends a
        // complete frame without content.
        const std::size_t nWant = static_cast<std::size_t>(std::min<uint64_t>(nInSize, nTargetSize - nRead));
        std::size_t nGot = 0;
        while (nGot < nWant)
        {
            const int64_t n = target.ReadSome(in.data() + nGot, nWant - nGot);
            if (n < 0)
            {
                strWhy = std::string("cannot read the file: ") + std::strerror(errno);
                return std::nullopt;
            }
            if (n == 0)
            {
                strWhy = "the file became shorter while its patch was made";
                return std::nullopt;
            }
            nGot += static_cast<std::size_t>(n);
        }
        nRead += nGot;
        if (pSeen != nullptr && pSeen->onTarget)
        {
            pSeen->onTarget(in.data(), nGot);
        }
        const bool bLast = nRead == nTargetSize;
        ZSTD_inBuffer input{in.data(), nGot, 0};
        for (;;)
        {
            ZSTD_outBuffer output{outBuffer.data(), nOutSize, 0};
            const std::size_t nLeft =
                ZSTD_compressStream2(pContext, &output, &input, bLast ? ZSTD_e_end : ZSTD_e_continue);
            if (!CheckZstd(nLeft, strWhy))
            {
                return std::nullopt;
            }
            if (output.pos != 0 && !out.WriteAll(outBuffer.data(), output.pos))
            {
                strWhy = std::string("cannot write the patch: ") + std::strerror(errno);
                return std::nullopt;
            }
            if (pSeen != nullptr && pSeen->onPatch && output.pos != 0)
            {
                pSeen->onPatch(outBuffer.data(), output.pos);
            }
            nWritten += output.pos;
            // Before the last piece nLeft is only a hint, and the piece is done once zstd has
            // taken it all, though output may still wait inside zstd. With ZSTD_e_end nLeft counts
            // what is still to be flushed, so the frame is complete only at 0.
            if (bLast ? nLeft == 0 : input.pos == input.size)
            {
                break;
            }
        }
        if (bLast)
        {
            return nWritten;
        }
    }
}
