#pragma once

#include "update/files/native_fs.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Paths of the install folder keep their Windows form (backslashes, ".\\" prefix, names matched without
// regard to letter case); these helpers turn them into native paths at the moment a file is opened.

// Win32 attribute bits as the updater uses them.
constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeHidden = 0x02;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;

// The native path of a Windows-style path relative to the current folder (or absolute when it starts with a
// separator). Each component that exists on disk in another spelling of one Windows name (letter case, trailing
// dots and spaces, bytes that are no UTF-8: WindowsNameKey) is replaced by the name as the file system stores it,
// as Windows would find it; components that do not exist keep the given spelling.
// "." components are dropped. Both separators are accepted. With pListings, each folder is listed at most once
// for the lookups that share it (see CFolderListingCache), and a name a listing shows is not looked up again.
class CFolderListingCache;
std::filesystem::path ResolveWinPath(std::string_view strWinPath, CFolderListingCache* pListings = nullptr);

// Whether the folder of a Windows-style path relative to the current folder, as listings holds its listing (the
// folder is listed now when it is not yet), has an entry of the path's name, letter case ignored. Nothing is
// looked up on disk for the name itself: for names that only the caller could have made since the listing.
bool ListedInFolder(std::string_view strWinPath, CFolderListingCache& listings);

// The native path of a Windows-style path taken as it is spelled, nothing looked up: for paths a folder scan
// made, whose every name is spelled as on disk, and the names of files to be made beside them.
std::filesystem::path NativeWinPath(std::string_view strWinPath);

// One run's view of the folders below the current one, shared by the run's threads: each folder is looked at at
// most once per run, and the view is kept up to date by the run's own changes (NoteAdded, NoteRemoved), so that a
// run of many files in the same folders costs a listing per folder, not a lookup per file. Where names are found
// as spelt only (POSIX) a folder is listed to find a name in another letter case; where the file system finds
// names in any case (Windows) nothing is listed for that, and a folder is only asked whether it is there. Names
// others add in another letter case while the run goes on are not seen until Clear. Any thread.
class CFolderListingCache
{
public:
    CFolderListingCache();
    ~CFolderListingCache();
    CFolderListingCache(const CFolderListingCache&) = delete;
    CFolderListingCache& operator=(const CFolderListingCache&) = delete;

    // Forgets every listing and every folder looked at.
    void Clear();

    // The native path to open a Windows-style path relative to the current folder by, in this run: where names are
    // found as spelt, each component in the letter case its folder lists it in (the given spelling when it lists
    // none); elsewhere the path as given. bMaybeThere is false when the path is known not to be there (a folder on
    // the way is missing, or its folder's listing has no such name): then nothing need be asked about it.
    struct CFound
    {
        std::filesystem::path native;
        bool bMaybeThere = true;
        std::string strFolderKey = {}; // the folder it is in and its name there, for Stat (empty name: not
        std::string strName = {};      // below the current folder, or a folder)
    };
    CFound Find(std::string_view strWinPath);
    // What is at a path Find found, as StatPath tells it: through the folder held open (one open of each folder
    // for the names looked up in it one after the other), or by the whole path. False, errno set, when nothing
    // can be told.
    bool Stat(const CFound& found, CFileInfo& info, bool bFollowLinks = true);

    // What is at a native path the run resolved through this view (Find, ResolveWinPath), as a folder on the way.
    enum class EFolder
    {
        Folder,
        Missing,
        NotAFolder, // a file or anything else stands there
    };
    EFolder FolderAt(const std::filesystem::path& native);

    // What a listing of folder held that a walk of the run's own took (the walk that removes a killed run's
    // temporaries), so that the folder is not listed again; kept only when the folder was not listed yet.
    void Learn(const std::filesystem::path& folder, std::vector<CFolderRecord> records);

    // Whether a name in the folder strWinFolder (Windows-style, relative to the current one) ends in one of
    // suffixes, letter case aside.
    bool AnyNameEndsWith(std::string_view strWinFolder, const std::vector<std::string_view>& suffixes);

    // The run made a folder (bFolder) or a file at native, or removed what was there.
    void NoteAdded(const std::filesystem::path& native, bool bFolder);
    void NoteRemoved(const std::filesystem::path& native);

    struct Impl;
    Impl& State() { return *m_pImpl; }

private:
    std::unique_ptr<Impl> m_pImpl;
};

// The Win32 attributes of a file or folder on disk: archive for a regular file, read-only when the owner may
// not write it (Windows: its read-only attribute), hidden when the name starts with a dot (Windows: its hidden
// attribute), directory for a folder. 0xFFFFFFFF when it cannot be read.
struct CFileInfo;
uint32_t Win32AttributesOf(const std::filesystem::path& path);
uint32_t Win32AttributesOf(const CFileInfo& info);

// Removes the file at a Windows-style path. A file that is already gone counts as removed when
// bMissingIsRemoved, as a failure otherwise.
bool RemoveWinPath(std::string_view strWinPath, bool bMissingIsRemoved, CFolderListingCache* pListings = nullptr);
