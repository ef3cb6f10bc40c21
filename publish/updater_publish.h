#pragma once

#include <string>
#include <vector>

// Whether a pack run publishes a file as the updater's own program file: one of IsUpdaterProgramName's names at
// the top of the folder, and only when the run signs the release (players then take it only as the release lists
// it). Nothing for any other file. Without -sign the file is passed over, with the status line "Skipping the
// updater's own file (published only with -sign): <path>" added to pNotes.
enum class EUpdaterFile
{
    NotOne,    // no updater file: the other rules decide
    Published, // listed and packed like a client file
    Skipped,   // passed over
};
EUpdaterFile PublishedUpdaterFile(const std::string& strRelative, bool bSigned, std::vector<std::string>* pNotes);

// Whether a manifest path is one of the updater's program files the pack run publishes (at the top of the folder).
// They get no patch: players that know nothing of them read a patch index that names one as damaged, and take no
// patch at all.
bool IsUpdaterFilePath(const std::string& strRelative);
