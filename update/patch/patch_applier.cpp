/*
 * Rebuilds a file from a zstd patch that arrives in pieces, using the earlier version as the
 * decompression prefix. Feed drives a state machine: the first four bytes decide between a single
 * frame over the whole reference and a segment table followed by one frame per segment. Begin or
 * BeginSegment prepares the zstd context, Drain turns input into output, and EndFrame moves to the
 * next segment. The first failure sticks, and Feed and Finish then return false. Finish must
 * follow the last Feed, since only it detects a patch that stops early.
 */
#include "update/patch/patch_applier.h"

#include "update/patch/patch_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <zstd.h>

// Nothing is thrown for a zstd setup failure: it is recorded through Fail, and the first Feed
// returns false. The reference view and the output file are not owned, so both must outlive this
// object.
CPatchApplier::CPatchApplier(std::string_view reference, CNativeFile& out, uint64_t nMaxSize, DataFn onData)
    : m_pContext(ZSTD_createDCtx()), m_memory(reference), m_nReferenceSize(reference.size()), m_out(out),
      m_nMaxSize(nMaxSize), m_onData(std::move(onData))
{
    if (m_pContext == nullptr)
    {
        Fail("out of memory");
        return;
    }
    // A frame that asks for a larger window than any patch is made with is refused before zstd allocates it.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(m_pContext, ZSTD_d_windowLogMax, kMaxPatchWindowLog)))
    {
        Fail("the patch cannot be applied: zstd refused its settings");
        return;
    }
    m_nOutSize = ZSTD_DStreamOutSize();
    m_pOut = std::make_unique_for_overwrite<unsigned char[]>(m_nOutSize);
}

// Delegates with an empty view, then sets m_pReference; that pointer being non-null is what makes
// ReadReference go to the file instead of memory.
CPatchApplier::CPatchApplier(const CNativeFile& reference, uint64_t nReferenceSize, CNativeFile& out, uint64_t nMaxSize,
                             DataFn onData)
    : CPatchApplier(std::string_view(), out, nMaxSize, std::move(onData))
{
    m_pReference = &reference;
    m_nReferenceSize = nReferenceSize;
}

CPatchApplier::~CPatchApplier()
{
    // zstd accepts a null context here, so this also holds after a failed creation.
    ZSTD_freeDCtx(m_pContext);
}

// Keeps only the first reason, because later failures tend to be consequences of it. The constant
// false lets callers write return Fail(...).
bool CPatchApplier::Fail(std::string strWhy)
{
    if (!m_bFailed)
    {
        m_bFailed = true;
        m_strWhy = std::move(strWhy);
    }
    return false;
}

// The range must lie within the reference, since the memory path copies without checking it. From
// a file, a short read counts as failure just like an error.
bool CPatchApplier::ReadReference(uint64_t nOffset, unsigned char* p, std::size_t nSize)
{
    if (m_pReference == nullptr)
    {
        std::memcpy(p, m_memory.data() + nOffset, nSize);
        return true;
    }
    if (m_pReference->ReadAt(p, nSize, nOffset) != static_cast<int64_t>(nSize))
    {
        return Fail(std::string("cannot read the earlier version: ") +
                    (errno != 0 ? std::strerror(errno) : "it became shorter"));
    }
    return true;
}

bool CPatchApplier::Begin()
{
    // A patch of one frame refers to the whole earlier version, which its window must span.
    if (m_nReferenceSize > (uint64_t{1} << kMaxPatchWindowLog))
    {
        return Fail("the patch is one frame, and its earlier version is too large for one");
    }
    const unsigned char* pPrefix = reinterpret_cast<const unsigned char*>(m_memory.data());
    if (m_pReference != nullptr)
    {
        const auto nSize = static_cast<std::size_t>(m_nReferenceSize);
        // zstd refers to a prefix without copying it, so the buffer is a member and must stay
        // unchanged until the frame ends.
        m_pReferenceBuffer = std::make_unique_for_overwrite<unsigned char[]>(std::max<std::size_t>(nSize, 1));
        if (!ReadReference(0, m_pReferenceBuffer.get(), nSize))
        {
            return false;
        }
        pPrefix = m_pReferenceBuffer.get();
    }
    // The frame may reach back over the earlier version and what it makes, and no further: a window it declares
    // beyond that (which zstd would allocate) is refused.
    const std::optional<int> windowLog = PatchWindowLog(m_nReferenceSize, m_nMaxSize);
    if (ZSTD_isError(ZSTD_DCtx_setParameter(m_pContext, ZSTD_d_windowLogMax, windowLog.value_or(kMaxPatchWindowLog))) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(m_pContext, pPrefix, static_cast<std::size_t>(m_nReferenceSize))))
    {
        return Fail("the patch cannot be applied: zstd refused its settings");
    }
    m_eStage = EStage::Frame;
    return true;
}

bool CPatchApplier::BeginSegment()
{
    // Reached after the last segment, or at once if the table lists none.
    if (m_nSegment == m_table.segments.size())
    {
        m_eStage = EStage::Done;
        return true;
    }
    const CPatchSegment& segment = m_table.segments[m_nSegment];
    const unsigned char* pPrefix = nullptr;
    // A single range in memory is already contiguous, so it serves as the prefix in place, without
    // a copy.
    if (m_pReference == nullptr && segment.ranges.size() == 1)
    {
        pPrefix = reinterpret_cast<const unsigned char*>(m_memory.data() + segment.ranges[0].nOffset);
    }
    else
    {
        // Several ranges are joined back to back in table order: ranges of 100 and 50 bytes land
        // at offsets 0 and 100 and form a 150-byte prefix. The buffer can be overwritten here
        // because the frame that used it has ended.
        std::size_t nAt = 0;
        for (const CReferenceRange& range : segment.ranges)
        {
            if (!ReadReference(range.nOffset, m_pReferenceBuffer.get() + nAt, static_cast<std::size_t>(range.nSize)))
            {
                return false;
            }
            nAt += static_cast<std::size_t>(range.nSize);
        }
        pPrefix = m_pReferenceBuffer.get();
    }
    const auto nPrefix = static_cast<std::size_t>(segment.ReferenceSize());
    // A segment's frame reaches back over its reference and the segment, and no further.
    const std::optional<int> windowLog = PatchWindowLog(nPrefix, segment.nSize);
    // The session reset keeps the context's parameters but readies it for a new frame, where the
    // window limit may be changed. A prefix serves one frame only, so a segment without a
    // reference skips refPrefix and gets none.
    if (ZSTD_isError(ZSTD_DCtx_reset(m_pContext, ZSTD_reset_session_only)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(m_pContext, ZSTD_d_windowLogMax, windowLog.value_or(kMaxPatchWindowLog))) ||
        (nPrefix != 0 && ZSTD_isError(ZSTD_DCtx_refPrefix(m_pContext, pPrefix, nPrefix))))
    {
        return Fail("the patch cannot be applied: zstd refused its settings");
    }
    m_nFrameLeft = segment.nFrameSize;
    m_nSegmentWritten = 0;
    m_bFrameDone = false;
    m_eStage = EStage::Frame;
    return true;
}

// Called once all the bytes the table gives a frame are consumed. The frame must have ended by
// then and made exactly the segment's size; too much output was already refused in Drain.
bool CPatchApplier::EndFrame()
{
    if (!m_bFrameDone || m_nSegmentWritten != m_table.segments[m_nSegment].nSize)
    {
        return Fail("the patch is damaged: a segment's frame does not make that segment");
    }
    ++m_nSegment;
    return BeginSegment();
}

bool CPatchApplier::Drain(const void* pData, std::size_t nSize)
{
    // Catches surplus bytes that come in a later call. If a frame ends at byte 48 of the 50 it was
    // given and the input was split right there, the first call succeeds and the next one stops
    // here.
    if (m_bFrameDone)
    {
        return Fail("the patch goes on after its end");
    }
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
            // Comparing with what is left avoids overflow, as m_nWritten never exceeds m_nMaxSize.
            // With a limit of 1000 and 900 written, 101 more bytes are refused before they reach
            // the file.
            if (output.pos > m_nMaxSize - m_nWritten)
            {
                return Fail("the patch makes a file larger than " + std::to_string(m_nMaxSize) + " bytes");
            }
            // A segment makes its own bytes and no more.
            if (m_bSegmented && output.pos > m_table.segments[m_nSegment].nSize - m_nSegmentWritten)
            {
                return Fail("the patch is damaged: a segment's frame makes more than that segment");
            }
            if (!m_out.WriteAll(m_pOut.get(), output.pos))
            {
                return Fail(std::string("cannot write the patched file: ") + std::strerror(errno));
            }
            m_nWritten += output.pos;
            m_nSegmentWritten += output.pos;
            // The callback sees the bytes in file order, after they are written. The buffer is
            // reused on the next pass, so the pointer is good only during the call.
            if (m_onData)
            {
                m_onData(m_pOut.get(), output.pos);
            }
        }
        // Zero from zstd means the frame is fully decoded and flushed. For a segment the stage
        // stays at Frame, and Feed calls EndFrame.
        if (nResult == 0)
        {
            // One frame, and nothing after it within its place: a patch is never followed by other bytes, nor a
            // segment's frame by more than its table gives it.
            m_bFrameDone = true;
            if (input.pos != input.size)
            {
                return Fail("the patch goes on after its end");
            }
            if (!m_bSegmented)
            {
                m_eStage = EStage::Done;
            }
            return true;
        }
        // zstd has taken every input byte and holds no more output for now.
        if (input.pos == input.size && output.pos < output.size)
        {
            // A full output buffer instead sends the loop round again, even with no input left,
            // because zstd may still hold more.
            return true;
        }
    }
}

// Pieces may be split anywhere, even inside the magic or the table, because unfinished parts are
// kept between calls. An empty piece changes nothing.
bool CPatchApplier::Feed(const void* pData, std::size_t nSize)
{
    if (m_bFailed)
    {
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(pData);
    while (nSize != 0)
    {
        switch (m_eStage)
        {
        case EStage::Start:
        {
            // With pieces of 3 and 10 bytes, the first call stores 3 and returns; the second takes
            // 1 and leaves 9 for the next stage.
            const std::size_t nTake = std::min<std::size_t>(nSize, 4 - m_strHead.size());
            m_strHead.append(reinterpret_cast<const char*>(p), nTake);
            p += nTake;
            nSize -= nTake;
            if (m_strHead.size() < 4)
            {
                return true;
            }
            // The magic is little-endian, so the loop starts from the last byte: 28 B5 2F FD, an
            // ordinary zstd frame, gives 0xFD2FB528.
            uint32_t dwMagic = 0;
            for (int i = 3; i >= 0; --i)
            {
                dwMagic = (dwMagic << 8) | static_cast<unsigned char>(m_strHead[static_cast<std::size_t>(i)]);
            }
            if (dwMagic == kSegmentTableMagic)
            {
                m_bSegmented = true;
                m_eStage = EStage::Table;
                break;
            }
            if (!Begin())
            {
                return false;
            }
            // These four bytes belong to the frame itself and were already taken from the input,
            // so zstd must get them before the rest.
            const std::string strHead = std::move(m_strHead);
            m_strHead.clear();
            if (!Drain(strHead.data(), strHead.size()))
            {
                return false;
            }
            break;
        }
        case EStage::Table:
        {
            // The table's length is known once its frame header is in.
            std::size_t nWanted = 8;
            if (m_strHead.size() >= 8)
            {
                uint32_t dwLength = 0;
                for (int i = 7; i >= 4; --i)
                {
                    dwLength = (dwLength << 8) | static_cast<unsigned char>(m_strHead[static_cast<std::size_t>(i)]);
                }
                // A length of 100 makes 108 bytes wanted in all. The cap bounds what is buffered,
                // whatever length the patch declares.
                nWanted = 8 + std::min<std::size_t>(dwLength, kMaxSegmentTableBytes + 1);
            }
            const std::size_t nTake = std::min(nSize, nWanted - m_strHead.size());
            m_strHead.append(reinterpret_cast<const char*>(p), nTake);
            p += nTake;
            nSize -= nTake;
            std::size_t nFrameBytes = 0;
            std::string strWhy;
            const ETableRead read = ReadSegmentTable(m_strHead, m_table, nFrameBytes, strWhy);
            if (read == ETableRead::Malformed)
            {
                return Fail("the patch is damaged: " + strWhy);
            }
            if (read == ETableRead::Read)
            {
                if (m_table.nReferenceSize != m_nReferenceSize)
                {
                    return Fail("the patch is made from another earlier version");
                }
                // Refuses on the declared size before anything is written; Drain still counts the
                // bytes really made.
                if (m_table.nTargetSize > m_nMaxSize)
                {
                    return Fail("the patch makes a file larger than " + std::to_string(m_nMaxSize) + " bytes");
                }
                uint64_t nLargest = 0;
                for (const CPatchSegment& segment : m_table.segments)
                {
                    nLargest = std::max(nLargest, segment.ReferenceSize());
                }
                // One buffer sized for the largest segment reference serves them all: references
                // of 3, 10 and 5 MB need 10 MB.
                m_pReferenceBuffer =
                    std::make_unique_for_overwrite<unsigned char[]>(std::max<std::size_t>(nLargest, 1));
                m_strHead.clear();
                m_strHead.shrink_to_fit();
                if (!BeginSegment())
                {
                    return false;
                }
            }
            break;
        }
        case EStage::Frame:
        {
            // Input is cut at the frame's edge: with 50 bytes left in the frame and 80 given, 50
            // go to this frame and 30 to the next segment.
            const std::size_t nTake =
                m_bSegmented ? static_cast<std::size_t>(std::min<uint64_t>(nSize, m_nFrameLeft)) : nSize;
            if (!Drain(p, nTake))
            {
                return false;
            }
            p += nTake;
            nSize -= nTake;
            if (m_bSegmented)
            {
                m_nFrameLeft -= nTake;
                // Ending the frame as soon as its last byte is in lets the last segment reach Done
                // without another Feed, which Finish relies on.
                if (m_nFrameLeft == 0 && !EndFrame())
                {
                    return false;
                }
            }
            break;
        }
        case EStage::Done:
            return Fail("the patch goes on after its end");
        }
    }
    return true;
}

// Reaching Done is the only proof that the patch was complete, so output already written must not
// be used until this returns true.
bool CPatchApplier::Finish()
{
    if (m_bFailed)
    {
        return false;
    }
    if (m_eStage != EStage::Done)
    {
        return Fail("the patch ends early");
    }
    return true;
}
