#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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
// for the lookups that share it (see CFolderListingCache).
class CFolderListingCache;
std::filesystem::path ResolveWinPath(std::string_view strWinPath, CFolderListingCache* pListings = nullptr);

// Whether the folder of a Windows-style path relative to the current folder, as listings holds its listing (the
// folder is listed now when it is not yet), has an entry of the path's name, letter case ignored. Nothing is
// looked up on disk for the name itself: for names that only the caller could have made since the listing.
bool ListedInFolder(std::string_view strWinPath, CFolderListingCache& listings);

// The native path of a Windows-style path taken as it is spelled, nothing looked up: for paths a folder scan
// made, whose every name is spelled as on disk, and the names of files to be made beside them.
std::filesystem::path NativeWinPath(std::string_view strWinPath);

// The folder listings that ResolveWinPath calls given this cache share: each folder is listed at most once to
// look for another letter case of a name that is not on disk as given; names as given are still looked up on
// disk every time. For a run that looks up many missing names in the same folders and adds none of another
// letter case there meanwhile (the update run clears its cache after it puts each batch of files in place).
// Used by one thread at a time.
class CFolderListingCache
{
public:
    CFolderListingCache();
    ~CFolderListingCache();
    CFolderListingCache(const CFolderListingCache&) = delete;
    CFolderListingCache& operator=(const CFolderListingCache&) = delete;

    // Forgets every listing.
    void Clear();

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
