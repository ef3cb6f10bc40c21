#pragma once

#include "update/files/native_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct ZSTD_DCtx_s;

// Applies a patch (MakePatch) to its reference as the patch's bytes arrive, in pieces of any length, writing the
// new file to a descriptor: memory stays at the reference, zstd's window (bounded by kMaxPatchWindowLog) and one
// output buffer, whatever the files' sizes. Every failure is the patch's (it is damaged, made for another
// reference, or larger than allowed) or the output's (errno set); the caller then drops what was written. Used by
// one thread.
class CPatchApplier
{
public:
    // Sees the new file's bytes in order, after they have been written.
    using DataFn = std::function<void(const unsigned char* pData, std::size_t nSize)>;

    // reference must stay unchanged until the last call; the new file goes to out from its current position,
    // and is refused as soon as it grows past nMaxSize bytes.
    CPatchApplier(std::string_view reference, CNativeFile& out, uint64_t nMaxSize, DataFn onData = {});
    ~CPatchApplier();
    CPatchApplier(const CPatchApplier&) = delete;
    CPatchApplier& operator=(const CPatchApplier&) = delete;

    // The next bytes of the patch. False, with Why() set, once the patch has failed; later calls do nothing.
    bool Feed(const void* pData, std::size_t nSize);
    // After the patch's last byte: true when it held exactly one complete frame and the new file is written.
    bool Finish();

    uint64_t Written() const { return m_nWritten; }
    const std::string& Why() const { return m_strWhy; }

private:
    bool Fail(std::string strWhy);
    bool Drain(const void* pData, std::size_t nSize);

    ZSTD_DCtx_s* m_pContext = nullptr;
    CNativeFile& m_out;
    uint64_t m_nMaxSize;
    DataFn m_onData;
    std::unique_ptr<unsigned char[]> m_pOut;
    std::size_t m_nOutSize = 0;
    uint64_t m_nWritten = 0;
    bool m_bFrameDone = false;
    bool m_bFailed = false;
    std::string m_strWhy;
};
