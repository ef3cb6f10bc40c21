#pragma once

#include <cstdint>
#include <string>

// Progress of the archive layer. Both workers derive from it and pass themselves to CPackArchive.
class CArchiveCallback
{
public:
    enum ActionKind
    {
        cbAdd = 1,
        cbExtract = 8,
        cbSave = 128,
        cbAll = 2047,
    };

    virtual ~CArchiveCallback() = default;

    // Called after each processed chunk; false aborts the action (CZipException).
    virtual bool OnProgress(int nChunk) = 0;
    virtual void BeginAction(const std::string& strNameInArchive, const std::string& strExternalPath)
    {
        m_strNameInArchive = strNameInArchive;
        m_strExternalPath = strExternalPath;
        m_nTotalWork = 0;
        m_nWorkDone = 0;
    }
    virtual void SetTotalWork(uint64_t nTotal) { m_nTotalWork = nTotal; }
    virtual void EndAction() {}
    virtual bool AddProgress(uint64_t nChunk)
    {
        m_nWorkDone += nChunk;
        return OnProgress(static_cast<int>(nChunk));
    }

    std::string m_strExternalPath;
    int32_t m_nActionKind = 0;
    uint64_t m_nTotalWork = 0; // bytes, or entries when writing the central directory
    uint64_t m_nWorkDone = 0;
    std::string m_strNameInArchive;
};
