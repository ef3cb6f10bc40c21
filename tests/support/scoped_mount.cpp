/*
 * Mounts a file system in the constructor and takes it off in the destructor, for tests that need
 * a full, read-only, coarse-clocked or busy target. A constructor does not throw when the mount is
 * refused: it stores the reason and leaves the mounted flag false, so a caller has to ask before
 * relying on it. The flag also decides whether the destructor unmounts, so a mount that was there
 * before is left alone.
 */
#include "support/scoped_mount.h"

#include "support/tools.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

ScopedTmpfs::ScopedTmpfs(const std::filesystem::path& folder, uint64_t nBytes) : m_folder(folder), m_nBytes(nBytes)
{
    std::filesystem::create_directories(folder);
    const std::string strOptions = "size=" + std::to_string(nBytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, strOptions.c_str()) != 0)
    {
        m_strError = "cannot mount a tmpfs on " + folder.string() + ": " + std::strerror(errno);
        return;
    }
    m_bMounted = true;
}

ScopedTmpfs::~ScopedTmpfs()
{
    if (m_bMounted)
    {
        ::umount2(m_folder.c_str(), MNT_DETACH);
    }
}

bool ScopedTmpfs::SetReadOnly(bool bReadOnly)
{
    // The size is passed again with the remount, and so are the nosuid and nodev flags below, so
    // that only the read-only state changes.
    const std::string strOptions = "size=" + std::to_string(m_nBytes);
    const unsigned long nFlags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (bReadOnly ? MS_RDONLY : 0);
    if (::mount("tmpfs", m_folder.c_str(), "tmpfs", nFlags, strOptions.c_str()) != 0)
    {
        m_strError = "cannot remount " + m_folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

uint64_t ScopedTmpfs::FreeBytes() const
{
    struct statvfs vfs
    {
    };
    if (::statvfs(m_folder.c_str(), &vfs) != 0)
    {
        // A failed query also gives 0, the same as a full disk.
        return 0;
    }
    // f_bavail counts blocks of f_frsize bytes that an unprivileged user may still take: 256
    // blocks of 4096 bytes are 1048576. Widening first keeps the product in 64 bits.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

ScopedSecondsFs::ScopedSecondsFs(const std::filesystem::path& image, const std::filesystem::path& folder)
    : m_folder(folder)
{
    std::filesystem::create_directories(folder);
    std::string strOutput;
    // 128-byte inodes hold no extra time fields: every time is whole seconds.
    if (RunTool("truncate -s 32M '" + image.string() + "' && mkfs.ext4 -q -F -I 128 '" + image.string() + "'",
                &strOutput) != 0)
    {
        m_strError = "cannot make an ext4 image: " + strOutput;
        return;
    }
    // The image must hold a file system by now. It stays on disk after the unmount, so removing it
    // is up to the owner of its folder.
    if (RunTool("mount -o loop '" + image.string() + "' '" + folder.string() + "'", &strOutput) != 0)
    {
        m_strError = "cannot mount a loop device on " + folder.string() + ": " + strOutput;
        return;
    }
    m_bMounted = true;
}

ScopedSecondsFs::~ScopedSecondsFs()
{
    // MNT_DETACH takes the mount out of the tree at once, even while a file on it is still open,
    // where a plain unmount would fail with EBUSY.
    if (m_bMounted)
    {
        ::umount2(m_folder.c_str(), MNT_DETACH);
    }
}

ScopedBindMount::ScopedBindMount(const std::filesystem::path& source, const std::filesystem::path& target)
    : m_target(target)
{
    // Both paths must exist already, as a bind mount creates neither. The target's own contents
    // are hidden, not changed, and show again after the unmount.
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    {
        m_strError = "cannot bind " + source.string() + " over " + target.string() + ": " + std::strerror(errno);
        return;
    }
    m_bMounted = true;
}

ScopedBindMount::~ScopedBindMount()
{
    if (m_bMounted)
    {
        ::umount2(m_target.c_str(), MNT_DETACH);
    }
}
