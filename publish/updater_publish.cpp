/*
 * Sorts a manifest path into one of three outcomes: not an updater program name, published when
 * the run signs, or skipped, with a note added if the caller gave a list.
 */
#include "publish/updater_publish.h"

#include "update/files/updater_files.h"

bool IsUpdaterFilePath(const std::string& strRelative)
{
    return IsUpdaterProgramName(strRelative);
}

EUpdaterFile PublishedUpdaterFile(const std::string& strRelative, bool bSigned, std::vector<std::string>* pNotes)
{
    if (!IsUpdaterFilePath(strRelative))
    {
        return EUpdaterFile::NotOne;
    }
    if (bSigned)
    {
        return EUpdaterFile::Published;
    }
    if (pNotes != nullptr)
    {
        pNotes->push_back("Skipping the updater's own file (published only with -sign): " + strRelative);
    }
    return EUpdaterFile::Skipped;
}
