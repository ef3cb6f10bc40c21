/*
 * Moves one archive through its modes: closed, then reading or creating, and closed again by
 * Close. The open methods hand the path, the bytes or the caller's file to the reader or the
 * writer and set the mode only after that call has returned, so an exception there leaves the
 * archive closed. The entry getters pick their list by the mode. Progress runs through
 * CActionProgress, which forwards to the callback registered for the action's bit and turns a
 * refusal into an exception.
 */
#include "update/zip/pack_archive.h"

#include "update/files/win_path.h"
#include "update/zip/pack_archive_impl.h"
#include "update/zip/zip_entry_name.h"

// Finds a callback only for a kind that is exactly one bit: cbExtract is 8, which equals 1 << 3,
// so slot 3 is read. A combined mask such as 9 equals no single bit and gives null, which
// CActionProgress takes as no reporting.
CArchiveCallback* CPackArchive::Impl::CallbackFor(int nKind) const
{
    for (int nBit = 0; nBit < kActionKinds; ++nBit)
    {
        if (nKind == (1 << nBit))
        {
            return m_apCallbacks[static_cast<std::size_t>(nBit)];
        }
    }
    return nullptr;
}

CActionProgress::CActionProgress(CArchiveCallback* pCallback, int nKind, const std::string& strNameInArchive,
                                 const std::string& strExternalPath, uint64_t nTotal, std::string strArchivePath)
    : m_pCallback(pCallback), m_strArchivePath(std::move(strArchivePath))
{
    if (m_pCallback != nullptr)
    {
        m_pCallback->m_nActionKind = nKind;
        m_pCallback->BeginAction(strNameInArchive, strExternalPath);
        // Has to follow BeginAction, whose base version sets the total and the work done back to
        // 0.
        m_pCallback->SetTotalWork(nTotal);
    }
}

void CActionProgress::Step(uint64_t nChunk)
{
    if (m_pCallback != nullptr && !m_pCallback->AddProgress(nChunk))
    {
        throw CZipException(CZipException::abortedAction, m_strArchivePath, "the action was aborted");
    }
}

void CActionProgress::End()
{
    if (m_pCallback != nullptr)
    {
        m_pCallback->EndAction();
    }
}

CPackArchive::CPackArchive() : m_pImpl(std::make_unique<Impl>()) {}

// A created archive that was never closed keeps what was written so far, without a central directory.
CPackArchive::~CPackArchive() = default;

void CPackArchive::OpenForReading(const std::string& strPath)
{
    Impl& impl = *m_pImpl;
    // A second open is ignored without an error and the archive stays on its first source;
    // CreateOnFile throws in the same case.
    if (impl.m_mode != Impl::Mode::closed)
    {
        return;
    }
    impl.m_reader.Open(strPath, ResolveWinPath(strPath));
    impl.m_strArchivePath = strPath;
    impl.m_mode = Impl::Mode::reading;
}

void CPackArchive::OpenForReadingMemory(const std::string& strName, std::string bytes)
{
    Impl& impl = *m_pImpl;
    if (impl.m_mode != Impl::Mode::closed)
    {
        return;
    }
    impl.m_reader.OpenMemory(strName, std::move(bytes));
    impl.m_strArchivePath = strName;
    impl.m_mode = Impl::Mode::reading;
}

void CPackArchive::CreateOnFile(CZipFile& file)
{
    Impl& impl = *m_pImpl;
    if (impl.m_mode != Impl::Mode::closed)
    {
        throw CZipException(CZipException::generic, impl.m_strArchivePath, "the archive is already open");
    }
    impl.m_writer.Start(file.File(), file.GetFilePath());
    impl.m_strArchivePath = file.GetFilePath();
    impl.m_mode = Impl::Mode::creating;
}

int CPackArchive::GetEntryCount() const
{
    const Impl& impl = *m_pImpl;
    switch (impl.m_mode)
    {
    case Impl::Mode::reading:
        return static_cast<int>(impl.m_reader.Entries().size());
    case Impl::Mode::creating:
        return static_cast<int>(impl.m_writer.Entries().size());
    case Impl::Mode::closed:
        break;
    }
    return 0;
}

std::string CPackArchive::GetEntryName(uint16_t nIndex) const
{
    const Impl& impl = *m_pImpl;
    const std::vector<CZipEntryInfo>* pEntries = nullptr;
    if (impl.m_mode == Impl::Mode::reading)
    {
        pEntries = &impl.m_reader.Entries();
    }
    else if (impl.m_mode == Impl::Mode::creating)
    {
        pEntries = &impl.m_writer.Entries();
    }
    // A closed archive has no list, so it answers like an index past the end.
    if (pEntries == nullptr || nIndex >= pEntries->size())
    {
        return {};
    }
    return FromArchiveName((*pEntries)[nIndex].strName);
}

void CPackArchive::SetProgressCallback(CArchiveCallback* pCallback, int nMask)
{
    for (int nBit = 0; nBit < Impl::kActionKinds; ++nBit)
    {
        // Only the slots named in the mask change: 9 sets slots 0 and 3 and leaves the others as
        // they were. A null pCallback clears the slots it names.
        if (nMask & (1 << nBit))
        {
            m_pImpl->m_apCallbacks[static_cast<std::size_t>(nBit)] = pCallback;
        }
    }
}

void CPackArchive::Close()
{
    Impl& impl = *m_pImpl;
    const Impl::Mode mode = impl.m_mode;
    // Set before any work, so a Close that throws still leaves the archive closed and a second
    // Close does nothing.
    impl.m_mode = Impl::Mode::closed;
    if (mode == Impl::Mode::reading)
    {
        impl.m_reader.Close();
        return;
    }
    if (mode != Impl::Mode::creating)
    {
        return;
    }

    const uint64_t nEntries = impl.m_writer.Entries().size();
    CActionProgress progress(impl.CallbackFor(CArchiveCallback::cbSave), CArchiveCallback::cbSave, std::string(),
                             impl.m_strArchivePath, nEntries, impl.m_strArchivePath);
    // Reported in steps: the first header, then every 256 headers, then what remains.
    uint64_t nReported = 0;
    impl.m_writer.Finish(
        [&](std::size_t nWritten)
        {
            // nWritten counts from 1. With 600 entries this reports at headers 1, 257 and 513, in
            // steps of 1, 256 and 256, which makes 513; the 87 left are reported after Finish. An
            // archive without entries reports no step.
            if ((nWritten - 1) % 256 == 0)
            {
                const uint64_t nStep = nWritten == 1 ? 1 : 256;
                progress.Step(nStep);
                nReported += nStep;
            }
        });
    if (nReported < nEntries)
    {
        progress.Step(nEntries - nReported);
    }
    progress.End();
}
