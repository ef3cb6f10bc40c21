#include "support/scoped_mount.h"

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
        return 0;
    }
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

ScopedBindMount::ScopedBindMount(const std::filesystem::path& source, const std::filesystem::path& target)
    : m_target(target)
{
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
