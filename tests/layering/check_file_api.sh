#!/bin/sh
# The program's rule: only the files layer (update/files/, its platform layer at the bottom) calls the system's file
# API; every layer above goes through native_fs.h, native_file.h and small_file.h. This lists every direct call in
# the program's sources outside update/files/ (std::filesystem operations, file streams, C stdio's fopen, POSIX and
# Win32 file calls, Qt's file classes) and fails when there is one. Lexical work on std::filesystem::path is
# allowed; whole-line comments are not looked at. Not looked at: the tests, the benchmarks, the build tools of
# res/ and scripts/, build folders.
#
#   tests/layering/check_file_api.sh SOURCE_DIR     # status 0: no call found; 1: calls found (listed); 2: no sources
set -eu
root=${1:?usage: check_file_api.sh SOURCE_DIR}
cd "$root"

files=$(find . \( -path ./tests -o -path ./bench -o -path ./res -o -path ./scripts -o -path ./cmake -o -path ./docs \
    -o -path './build*' -o -path './.*' -o -path ./update/files \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' -o -name '*.inl' \) -print | sed 's|^\./||' | sort)
if [ -z "$files" ]; then
    echo "check_file_api: no program sources below $root" >&2
    exit 2
fi

fs_ops='exists|status|symlink_status|file_size|is_regular_file|is_directory|is_empty|is_symlink|is_fifo|is_other'
fs_ops="$fs_ops|is_socket|is_block_file|is_character_file|equivalent|canonical|weakly_canonical|absolute|relative"
fs_ops="$fs_ops|proximate|create_directory|create_directories|create_directory_symlink|create_symlink"
fs_ops="$fs_ops|create_hard_link|copy|copy_file|copy_symlink|remove|remove_all|rename|resize_file|last_write_time"
fs_ops="$fs_ops|permissions|space|read_symlink|current_path|temp_directory_path|hard_link_count|directory_iterator"
fs_ops="$fs_ops|recursive_directory_iterator"
posix_calls='open|openat|creat|stat|lstat|fstat|fstatat|statx|access|faccessat|unlink|unlinkat|rename|renameat'
posix_calls="$posix_calls|renameat2|mkdir|mkdirat|rmdir|opendir|fdopendir|readdir|readlink|readlinkat|realpath"
posix_calls="$posix_calls|statvfs|fstatvfs|statfs|fstatfs|truncate|ftruncate|chmod|fchmod|fchmodat|chown|fchown"
posix_calls="$posix_calls|lchown|utimensat|futimens|utimes|utime|link|linkat|symlink|symlinkat|mkfifo|mknod|remove"
posix_calls="$posix_calls|fsync|fdatasync|syncfs|flock|lseek|pread|pwrite|posix_fadvise|posix_fallocate|fallocate"
# Names no other call shares, found unqualified too.
posix_plain='opendir|fdopendir|readdir|realpath|statvfs|statfs|lstat|fstatat|openat|readlinkat|unlinkat|mkdirat'
posix_plain="$posix_plain|utimensat|syncfs|fdatasync|posix_fadvise|posix_fallocate|mkfifo|fopen|_wfopen|fopen_s"
posix_plain="$posix_plain|tmpfile"
win32_calls='CreateFile[AW]?|CreateFile2|FindFirstFile(Ex)?[AW]?|FindNextFile[AW]?|GetFileAttributes(Ex)?[AW]?'
win32_calls="$win32_calls|SetFileAttributes[AW]?|DeleteFile[AW]?|MoveFile(Ex|WithProgress)?[AW]?|ReplaceFile[AW]?"
win32_calls="$win32_calls|CopyFile(Ex|2)?[AW]?|CreateDirectory(Ex)?[AW]?|RemoveDirectory[AW]?"
win32_calls="$win32_calls|GetDiskFreeSpace(Ex)?[AW]?|GetFinalPathNameByHandle[AW]?|GetFullPathName[AW]?"
win32_calls="$win32_calls|GetLongPathName[AW]?|GetShortPathName[AW]?|GetFileInformationByHandle(Ex)?"
win32_calls="$win32_calls|SetFileInformationByHandle|GetFileSize(Ex)?|GetFileType|SetEndOfFile|SetFilePointer(Ex)?"
win32_calls="$win32_calls|FlushFileBuffers|LockFile(Ex)?|UnlockFile(Ex)?|SetFileTime|GetFileTime|CreateHardLink[AW]?"
win32_calls="$win32_calls|CreateSymbolicLink[AW]?|DeviceIoControl|_wopen|_wstat(64)?|_wunlink|_wrename|_wmkdir|_wrmdir"
qt_classes='QFile|QDir|QFileInfo|QSaveFile|QTemporaryFile|QTemporaryDir|QDirIterator|QLockFile|QStorageInfo'
qt_classes="$qt_classes|QFileSystemWatcher|QFileDevice"

pattern="(\\bfs|std::filesystem)::($fs_ops)\\b"
pattern="$pattern|using +namespace +std::filesystem|namespace +[A-Za-z_]+ *= *std::filesystem"
pattern="$pattern|std::(basic_)?(i|o)?fstream\\b|std::(basic_)?filebuf\\b|#include *<fstream>|std::rename *\\("
# A call of the system's, not a member or another namespace's function of that name: ::name, std::name or name.
call='(^|[^A-Za-z0-9_.>:]|[^A-Za-z0-9_]::|^::|std::)'
pattern="$pattern|(^|[^A-Za-z0-9_])::($posix_calls) *\\(|$call($posix_plain) *\\("
pattern="$pattern|$call($win32_calls) *\\(|\\b($qt_classes)\\b"

# shellcheck disable=SC2086 # the file names hold no spaces
found=$(grep -nE "$pattern" $files | grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|/\*|\*)' |
    grep -vE '^[^:]+:[0-9]+:[[:space:]]*namespace +fs *= *std::filesystem *;' || true)
count=$(echo "$files" | wc -l)
if [ -n "$found" ]; then
    echo "$found"
    echo "check_file_api: the lines above call the file system directly, outside update/files/ ($count files" \
        "checked): go through update/files/native_fs.h, native_file.h or small_file.h" >&2
    exit 1
fi
echo "check_file_api: no direct file system call outside update/files/ in $count files"
