#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// The platform layer: the one place where the files layer meets the system (POSIX or Win32, chosen by the build;
// the sources are in posix/ and win32/). Every failure returns false (or -1) with errno set to the system's
// reason, Win32 errors mapped to the errno that means the same, so the messages built on errno read alike.

// What a name on disk is.
enum class EFileType
{
    Missing,
    Regular,
    Folder,
    Link, // only when the link itself is asked about
    Fifo,
    Socket,
    Device,
    Other,
};

// What the system tells of a file or folder.
struct CFileInfo
{
    EFileType eType = EFileType::Missing;
    uint64_t nSize = 0;
    int64_t nModifiedNs = 0; // nanoseconds since 1970 where the file system keeps them
    int64_t nChangedNs = 0;  // status change (POSIX ctime); on Windows the last change of the file's record
    int64_t nAccessedNs = 0;
    int64_t nCreatedNs = 0;    // Windows' creation time; POSIX has none and reports the status change time
    uint32_t nPermissions = 0; // POSIX mode bits 07777; on Windows the owner's bits, write unless read-only
    bool bReadOnly = false;    // the owner may not write it (POSIX), the read-only attribute (Windows)
    bool bHidden = false;      // the hidden attribute (Windows); POSIX has none, the name starting with a dot is
    uint64_t nVolume = 0;      // which file it is: device and inode (POSIX), volume serial and file index (Windows)
    uint64_t nFileIndex = 0;
    uint32_t nLinks = 0;

    bool SameFileAs(const CFileInfo& other) const { return nVolume == other.nVolume && nFileIndex == other.nFileIndex; }
};

// How CNativeFile::Open opens a file.
enum ENativeOpen : unsigned
{
    kOpenRead = 0x01,
    kOpenWrite = 0x02,
    kOpenCreate = 0x04,      // made when missing
    kOpenExclusive = 0x08,   // with kOpenCreate: fails (EEXIST) when the name is taken
    kOpenTruncate = 0x10,    // emptied when opened
    kOpenAppend = 0x20,      // every write goes to the end
    kOpenNoFollow = 0x40,    // a link at the name is refused: see below
    kOpenNonBlocking = 0x80, // a FIFO does not block the open (POSIX)
};

// With kOpenNoFollow, a link in the file's place fails the open with errno ELOOP, so that nothing is read or
// written through it: a symbolic link (POSIX), a reparse point that stands for another name (Windows: a symbolic
// link or a junction; data reparse points such as cloud or deduplicated files open as files). Opened to write an
// existing file (not kOpenExclusive), a file that has another name too (a hard link) is refused as well, before
// kOpenTruncate empties it. A new file (kOpenCreate | kOpenExclusive) costs nothing more to open this way.

// One open file, owned: closed when the object goes. Not inherited by programs the process starts. Used by one
// thread at a time.
class CNativeFile
{
public:
    CNativeFile() = default;
    ~CNativeFile() { Reset(); }
    CNativeFile(CNativeFile&& other) noexcept : m_nHandle(other.m_nHandle) { other.m_nHandle = kInvalid; }
    CNativeFile& operator=(CNativeFile&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_nHandle = other.m_nHandle;
            other.m_nHandle = kInvalid;
        }
        return *this;
    }
    CNativeFile(const CNativeFile&) = delete;
    CNativeFile& operator=(const CNativeFile&) = delete;

    // Opens path with flags (ENativeOpen); a new file gets nPermissions (the umask applies; on Windows only the
    // owner's write bit counts: without it the file is read-only). A file another program holds open without
    // sharing it is waited for a short while first (Windows). False, errno set, on failure.
    bool Open(const std::filesystem::path& path, unsigned nFlags, uint32_t nPermissions = 0666);
    bool IsOpen() const { return m_nHandle != kInvalid; }
    // Closes the file without asking how; nothing when none is open.
    void Reset();
    // Closes the file; false, errno set, when the close reported an error.
    bool Close();

    // Reads up to n bytes at the current position; -1, errno set, on failure; 0 at the end.
    int64_t ReadSome(void* p, std::size_t n);
    // Reads n bytes at nOffset, short only at the end of the file. On a failure after some bytes were read their
    // count is returned (errno set); -1 when none were.
    int64_t ReadAt(void* p, std::size_t n, uint64_t nOffset) const;
    // Writes all n bytes at the current position (the end with kOpenAppend) or at nOffset.
    bool WriteAll(const void* p, std::size_t n);
    bool WriteAllAt(const void* p, std::size_t n, uint64_t nOffset);

    bool Stat(CFileInfo& info) const;
    bool Size(uint64_t& nSize) const;
    bool Truncate(uint64_t nSize);
    // Sets the access and modification times, seconds since 1970.
    bool SetTimes(int64_t nAccessed, int64_t nModified);
    // Sets the permission bits (POSIX); on Windows the owner's write bit sets or clears the read-only attribute.
    bool SetPermissions(uint32_t nPermissions);
    // Puts the file's data on disk.
    bool Flush();
    // Closes a file just written whose data a FlushVolumes of its folder puts on disk later. Where the system has
    // no such flush for a program without administrator rights (Windows), the file's own data are flushed first.
    bool CloseForVolumeFlush();
    // Tells the system the file is read from nOffset to the end in order; a hint only.
    void AdviseSequential(uint64_t nOffset);
    // Takes an exclusive lock on the whole file without waiting: false with errno EWOULDBLOCK when another
    // holder has it.
    bool TryLockExclusive();

private:
    // Windows' folder lock opens its file in a way of its own.
    friend bool LockFolder(const std::filesystem::path& folder, CNativeFile& holder);
    // A folder held open looks names up through its descriptor.
    friend class CFolderHandle;
    // A program the run starts takes the lock over by its handle.
    friend intptr_t FolderLockHandle(const CNativeFile& holder);
    friend bool AdoptFolderLock(const std::filesystem::path& folder, intptr_t nHandle, CNativeFile& holder);

    static constexpr intptr_t kInvalid = -1;
    intptr_t m_nHandle = kInvalid; // a descriptor (POSIX) or a HANDLE (Windows)
};

// A byte buffer whose contents start undefined: a 64 KiB chunk buffer need not be zeroed before it is filled.
class CByteBuffer
{
public:
    CByteBuffer() = default;
    explicit CByteBuffer(std::size_t nSize) { Grow(nSize); }

    unsigned char* data() { return m_p.get(); }
    const unsigned char* data() const { return m_p.get(); }
    std::size_t size() const { return m_nSize; }
    // Makes the buffer at least nSize bytes long; the contents are lost when it grows.
    void Grow(std::size_t nSize)
    {
        if (nSize > m_nSize)
        {
            m_p = std::make_unique_for_overwrite<unsigned char[]>(nSize);
            m_nSize = nSize;
        }
    }

private:
    std::unique_ptr<unsigned char[]> m_p;
    std::size_t m_nSize = 0;
};
