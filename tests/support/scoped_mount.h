#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A small tmpfs mounted on a folder for the life of the object: a disk that fills up, or one that can be made
// read-only, without touching the machine's own. Mounting needs the right to mount (root, or a user namespace);
// without it IsMounted() is false and Error() says why, for the test to skip with.
class ScopedTmpfs
{
public:
    ScopedTmpfs(const std::filesystem::path& folder, uint64_t nBytes);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool IsMounted() const { return m_bMounted; }
    const std::string& Error() const { return m_strError; }
    // Mounts it again read-only (or writable); false, with Error() set, when the system refuses.
    bool SetReadOnly(bool bReadOnly);
    // The bytes still free on it.
    uint64_t FreeBytes() const;

private:
    std::filesystem::path m_folder;
    uint64_t m_nBytes;
    bool m_bMounted = false;
    std::string m_strError;
};

// An ext4 file system whose inodes are too small for nanoseconds, on a loop device of an image file, mounted on a
// folder for the life of the object: file times in whole seconds, as on a file system with a coarse clock. Needs
// mkfs.ext4 and the right to mount loop devices; without them IsMounted() is false and Error() says why.
class ScopedSecondsFs
{
public:
    ScopedSecondsFs(const std::filesystem::path& image, const std::filesystem::path& folder);
    ~ScopedSecondsFs();
    ScopedSecondsFs(const ScopedSecondsFs&) = delete;
    ScopedSecondsFs& operator=(const ScopedSecondsFs&) = delete;

    bool IsMounted() const { return m_bMounted; }
    const std::string& Error() const { return m_strError; }

private:
    std::filesystem::path m_folder;
    bool m_bMounted = false;
    std::string m_strError;
};

// A file mounted over another for the life of the object (a bind mount): the target cannot be renamed over or
// removed meanwhile (EBUSY), as a program the system holds. Needs the right to mount, as above.
class ScopedBindMount
{
public:
    ScopedBindMount(const std::filesystem::path& source, const std::filesystem::path& target);
    ~ScopedBindMount();
    ScopedBindMount(const ScopedBindMount&) = delete;
    ScopedBindMount& operator=(const ScopedBindMount&) = delete;

    bool IsMounted() const { return m_bMounted; }
    const std::string& Error() const { return m_strError; }

private:
    std::filesystem::path m_target;
    bool m_bMounted = false;
    std::string m_strError;
};
