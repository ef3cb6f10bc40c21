#pragma once

#include "update/files/posix_io.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

// A file that replaces its target only once it is complete. The data goes to a new temporary file beside the
// target; Commit puts it on disk, closes it, renames it over the target and then puts the folder on disk, so
// that after a crash or a power cut the target holds its old or its new content, never a mix. Without Commit
// the temporary file is removed again. Used by one thread.
class CAtomicFile
{
public:
    // The marker every temporary file of the program ends with: ".<name>.XXXXXX.tmp".
    static constexpr std::string_view kTempSuffix = ".tmp";

    CAtomicFile() = default;
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file beside target with permission bits nMode (the umask applies). False, errno
    // set, when it cannot be created.
    bool Create(const std::filesystem::path& target, mode_t nMode = 0666);

    int Fd() const { return m_fd.Get(); }
    const std::filesystem::path& Target() const { return m_target; }

    // Puts the data on disk and closes the file; false, errno set, when the data may not have been written.
    bool Close();
    // Renames the closed file over the target and puts the folder on disk; false, errno set, on failure.
    bool Replace();
    // Close, then Replace.
    bool Commit() { return Close() && Replace(); }

private:
    CUniqueFd m_fd;
    std::filesystem::path m_temp;
    std::filesystem::path m_target;
};

// Whether a file name has the exact form of a CAtomicFile temporary: a dot, the target's name, a dot, six
// letters or digits and ".tmp".
bool IsAtomicTemporaryName(std::string_view name);

// Removes every regular file below folder (symbolic links to folders are not followed) whose name has the
// form of a CAtomicFile temporary: what a run that was killed left behind. Nothing else is touched; folders
// that cannot be read are passed over. Returns how many files were removed.
int RemoveStaleTemporaries(const std::filesystem::path& folder);
