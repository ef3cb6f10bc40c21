#pragma once

// The zstd compression context both kinds of patch are made with (one frame, or one frame per segment); for the
// patch layer's own files only.

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// True when nResult, zstd's answer to a step, is no error; otherwise strWhy says what zstd said.
bool CheckZstd(std::size_t nResult, std::string& strWhy);

struct CPatchContextFree
{
    void operator()(ZSTD_CCtx* p) const { ZSTD_freeCCtx(p); }
};
using CPatchContext = std::unique_ptr<ZSTD_CCtx, CPatchContextFree>;

// A context for one patch frame of nTargetSize bytes: level nLevel with long-distance matching, a window of
// 2^nWindowLog, a checksum, and prefix (when not empty) as the reference the frame refers to, which must outlive
// the context's use. Nothing, with strWhy set, when zstd refuses a setting or has no memory.
CPatchContext NewPatchContext(std::string_view prefix, uint64_t nTargetSize, int nLevel, int nWindowLog,
                              std::string& strWhy);
