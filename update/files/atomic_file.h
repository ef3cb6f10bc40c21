#pragma once

#include "update/files/native_file.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What stands where a file is to go and leaves when the file takes its place (a file and a folder that trade places
// between two releases): a file where one of the file's folders goes, or a folder, with everything in it, where the
// file itself goes. The caller has decided that all of it may go.
struct CMakeRoom
{
    struct CRemoval
    {
        std::filesystem::path path;
        bool bFolder = false;
    };
    std::filesystem::path blocker; // what stands in the way
    // What goes, in this order: files before the folder that holds them, the blocker last. What is gone by then,
    // or is no longer of its kind (room another file of the batch made), is left as it is.
    std::vector<CRemoval> removals;

    // Whether the blocker stands where one of target's folders goes (not where target itself goes).
    bool BlocksFolderOf(const std::filesystem::path& target) const;
    // Removes what goes (what is gone already counts as removed), then makes target's missing folders; folders
    // receives every folder whose entries changed. False, errno set, on the first failure.
    bool Make(const std::filesystem::path& target, std::set<std::filesystem::path>& folders) const;
};

// A file that replaces its target only once it is complete. The data goes to a new temporary file beside the
// target; Commit puts it on disk, closes it, renames it over the target and then puts the folder on disk, so
// that after a crash or a power cut the target holds its old or its new content, never a mix. Without Commit
// the temporary file is removed again. Used by one thread.
class CAtomicFile
{
public:
    // What every temporary file of the program ends with: ".<name>.zentorupdate-XXXXXX.tmp".
    static constexpr std::string_view kTempMarker = ".zentorupdate-";
    static constexpr std::string_view kTempSuffix = ".tmp";

    CAtomicFile() = default;
    ~CAtomicFile();
    CAtomicFile(CAtomicFile&& other) noexcept;
    CAtomicFile& operator=(CAtomicFile&&) = delete;
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file beside target with permission bits nPermissions (the umask applies), or in
    // pFolder when given (a folder of the same file system, for a target whose folder is not there yet). False,
    // errno set, when it cannot be created.
    bool Create(const std::filesystem::path& target, uint32_t nPermissions = 0666,
                const std::filesystem::path* pFolder = nullptr);

    CNativeFile& File() { return m_file; }
    const std::filesystem::path& Target() const { return m_target; }

    // Puts the data on disk and closes the file; false, errno set, when the data may not have been written.
    bool Close();
    // Closes the file without putting its data on disk, for a CReplaceBatch to do for many files at once.
    bool CloseUnflushed();
    // Renames the closed file over the target and puts the folder on disk; false, errno set, on failure.
    bool Replace();
    // Close, then Replace.
    bool Commit() { return Close() && Replace(); }

private:
    friend class CReplaceBatch;
    // Renames the closed file over the target, nothing more.
    bool Rename();

    CNativeFile m_file;
    std::filesystem::path m_temp;
    std::filesystem::path m_target;
};

// Closed temporary files whose replacements wait for one flush of the whole batch: Commit puts the data of
// every file on disk with one flush per file system (FlushVolumes), then renames each over its target, then flushes
// each folder once. A per-file flush costs several milliseconds on a real disk; a batch costs about as much as one, and
// every file still replaces its target only once its data is on disk. Without Commit the temporary files are removed
// again. Used by one thread.
class CReplaceBatch
{
public:
    CReplaceBatch() = default;
    CReplaceBatch(const CReplaceBatch&) = delete;
    CReplaceBatch& operator=(const CReplaceBatch&) = delete;

    // Takes a file closed with CloseUnflushed; strLabel names it to the caller when its replacement fails. With
    // room, what stands in its way goes right before it is renamed into place, after the batch's data is on disk:
    // a stop or a crash before then leaves what stood there, and one after leaves the place free for a later run.
    void Add(CAtomicFile&& file, std::string strLabel, uint64_t nBytes, std::optional<CMakeRoom> room = std::nullopt);
    std::size_t Size() const { return m_files.size(); }
    uint64_t Bytes() const { return m_nBytes; }
    // Whether the batch should be committed now: at this many files or bytes one flush is worth it, and the
    // temporary files waiting for it stay few.
    static constexpr std::size_t kFullFiles = 256;
    static constexpr uint64_t kFullBytes = 64ull << 20;
    bool Full() const { return Size() >= kFullFiles || Bytes() >= kFullBytes; }

    // Flushes, makes room where a file was given some, renames and flushes the folders, as above. False, errno set and
    // *pFailedLabel naming the file, on the first failure; the files not yet renamed are then removed. The batch is
    // empty afterwards.
    bool Commit(std::string* pFailedLabel = nullptr);
    // Removes every file of the batch; no target is touched.
    void Discard();

private:
    struct Pending
    {
        CAtomicFile file;
        std::string strLabel;
        std::optional<CMakeRoom> room;
    };
    std::vector<Pending> m_files;
    uint64_t m_nBytes = 0;
};

// Whether a file name has the exact form of a CAtomicFile temporary: a dot, the target's name, a dot, the
// program's marker "zentorupdate-", six letters or digits and ".tmp" (".kelvorn.exe.zentorupdate-Ab12Z9.tmp").
// No other program makes such names, so they can be removed wherever they lie.
bool IsAtomicTemporaryName(std::string_view name);

// Whether a file name has the form earlier versions gave their temporaries: a dot, the target's name, a dot, six
// letters or digits and ".tmp" (".kelvorn.exe.Ab12Z9.tmp"). Other programs make such names too (a game's
// ".slot1.backup.tmp"), so one is only the program's where the program writes its target. *pTarget, when given,
// receives the target's name.
bool IsEarlierTemporaryName(std::string_view name, std::string* pTarget = nullptr);

// Removes what a run that was killed left behind below folder (symbolic links to folders are not followed): every
// regular file whose name has the form of a CAtomicFile temporary, and every one of the earlier form whose target
// is one the program writes there: an archive (".pack"), or in folder itself the manifest, the release file or
// the accepted-release record. Nothing else is touched; folders that cannot be read are passed over. Returns how
// many files were removed. pListings, when given, learns each folder's listing as the walk leaves it, so that the
// run that walks the folder this way lists no folder a second time.
class CFolderListingCache;
int RemoveStaleTemporaries(const std::filesystem::path& folder, CFolderListingCache* pListings = nullptr);
