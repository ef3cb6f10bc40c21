#pragma once

#include "update/files/native_file.h"
#include "update/patch/segmented_patch.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct ZSTD_DCtx_s;

// Applies a patch (MakePatch, or MakeSegmentedPatch) to its reference as the patch's bytes arrive, in pieces of any
// length, writing the new file to a descriptor. A patch of one frame holds the whole reference in memory, which its
// window bounds (kMaxPatchWindowLog); a segmented one holds one segment's reference and window at a time (at most
// kSegmentReferenceBytes + kSegmentBytes), whatever the files' sizes. Every failure is the patch's (it is damaged,
// made for another reference, or larger than allowed), the reference's (it cannot be read) or the output's (errno
// set); the caller then drops what was written. Used by one thread.
class CPatchApplier
{
public:
    // Sees the new file's bytes in order, after they have been written.
    using DataFn = std::function<void(const unsigned char* pData, std::size_t nSize)>;

    // reference (in memory) must stay unchanged until the last call; the new file goes to out from its current
    // position, and is refused as soon as it grows past nMaxSize bytes.
    CPatchApplier(std::string_view reference, CNativeFile& out, uint64_t nMaxSize, DataFn onData = {});
    // The same with the reference read from nReferenceSize bytes of a file where the patch needs them.
    CPatchApplier(const CNativeFile& reference, uint64_t nReferenceSize, CNativeFile& out, uint64_t nMaxSize,
                  DataFn onData = {});
    ~CPatchApplier();
    CPatchApplier(const CPatchApplier&) = delete;
    CPatchApplier& operator=(const CPatchApplier&) = delete;

    // The next bytes of the patch. False, with Why() set, once the patch has failed; later calls do nothing.
    bool Feed(const void* pData, std::size_t nSize);
    // After the patch's last byte: true when it held exactly one complete frame, or a table of segments and each
    // segment's frame, and the new file is written.
    bool Finish();

    uint64_t Written() const { return m_nWritten; }
    const std::string& Why() const { return m_strWhy; }

private:
    enum class EStage
    {
        Start, // the first four bytes tell a frame from a table of segments
        Table, // the table of segments arrives
        Frame, // a frame, the only one or a segment's
        Done,  // nothing may follow
    };

    bool Fail(std::string strWhy);
    bool Begin();
    bool BeginSegment();
    bool ReadReference(uint64_t nOffset, unsigned char* p, std::size_t nSize);
    bool Drain(const void* pData, std::size_t nSize);
    bool EndFrame();

    ZSTD_DCtx_s* m_pContext = nullptr;
    std::string_view m_memory;
    const CNativeFile* m_pReference = nullptr;
    uint64_t m_nReferenceSize;
    CNativeFile& m_out;
    uint64_t m_nMaxSize;
    DataFn m_onData;
    std::unique_ptr<unsigned char[]> m_pOut;
    std::size_t m_nOutSize = 0;
    uint64_t m_nWritten = 0;
    EStage m_eStage = EStage::Start;
    std::string m_strHead; // the bytes of the start, until they tell what the patch is
    bool m_bSegmented = false;
    CSegmentTable m_table;
    std::size_t m_nSegment = 0;
    uint64_t m_nFrameLeft = 0;      // of a segment's frame
    uint64_t m_nSegmentWritten = 0; // of the segment's bytes
    bool m_bFrameDone = false;
    std::unique_ptr<unsigned char[]> m_pReferenceBuffer; // a reference read from the file
    bool m_bFailed = false;
    std::string m_strWhy;
};
