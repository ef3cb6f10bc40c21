#pragma once

#include <string>

// The program's own names: the files it keeps in an install or publisher folder, and the addresses it asks a
// mirror for. Every other part of the program spells them through these.

// The manifest a mirror serves and the pack run writes, in the top folder.
constexpr const char* kManifestFileName = "patch.dat";
// The signed release beside the manifest.
constexpr const char* kReleaseFileName = "release.dat";
// The file a run locks in its folder.
constexpr const char* kFolderLockName = ".zentorupdate.lock";
// The install folder's record of the release number it last accepted: a later run refuses an older release.
constexpr const char* kAcceptedReleaseFileName = ".zentorupdate.release";
// The player's settings in the install folder.
constexpr const char* kSettingsFileName = "updater.ini";
// What a file's archive adds to the file's name, beside it on the mirror.
constexpr const char* kArchiveSuffix = ".pack";

// "http://<host>/<name>": a file of the mirror's top folder, such as the manifest.
std::string MirrorFileUrl(const std::string& strHost, const std::string& strName);
// "http://<host>/<manifest path>.pack": the archive of a listed file.
std::string ArchiveUrl(const std::string& strHost, const std::string& strPath);
