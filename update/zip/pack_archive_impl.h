#pragma once

#include "update/zip/pack_archive.h"
#include "update/zip/zip_reader.h"
#include "update/zip/zip_writer.h"

#include <array>
#include <string>

struct CPackArchive::Impl
{
    enum class Mode
    {
        closed,
        reading,
        creating,
    };

    // One registration per action kind, bits 0 to 10.
    static constexpr int kActionKinds = 11;

    CArchiveCallback* CallbackFor(int nKind) const;

    Mode m_mode = Mode::closed;
    std::array<CArchiveCallback*, kActionKinds> m_apCallbacks{};
    CExtractCheck* m_pExtractCheck = nullptr;
    CReplaceBatch* m_pReplaceBatch = nullptr;
    CFolderListingCache* m_pListings = nullptr;
    CRoomMaker* m_pRoomMaker = nullptr;
    CExtractRoom* m_pRoom = nullptr;
    std::string m_strArchivePath;
    CZipReader m_reader;
    CZipWriter m_writer;
};

// Drives one action's progress through the callback registered for its kind (if any): BeginAction and
// SetTotalWork on construction, AddProgress per step, EndAction at the end. A step the callback refuses
// raises CZipException.
class CActionProgress
{
public:
    CActionProgress(CArchiveCallback* pCallback, int nKind, const std::string& strNameInArchive,
                    const std::string& strExternalPath, uint64_t nTotal, std::string strArchivePath);

    void Step(uint64_t nChunk);
    void End();

private:
    CArchiveCallback* m_pCallback;
    std::string m_strArchivePath;
};
