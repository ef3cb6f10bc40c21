#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Names as a Windows folder sees them, on every platform: how the manifest's UTF-8 becomes the UTF-16 names of
// the file system, and when two names are one file there (NTFS compares names code unit by code unit through its
// upcase table, after Windows has dropped their trailing dots and spaces). Whatever must agree with a Windows
// folder -- two listed names, a listed name and one on disk, a name and the program's own files -- is compared
// by these keys.

// The upper-case form of one UTF-16 code unit, by NTFS's upcase table (name_fold_table.cpp, made by
// scripts/make_upcase_table.py): the Unicode simple upper-case mapping within the Basic Multilingual Plane.
// Surrogates, and so every character beyond that plane, map to themselves.
char16_t UpcaseCodeUnit(char16_t unit);

// A key for one name (no separator in it): two names have the same key exactly when they name one file in a
// Windows folder. The name as the program's one UTF-16 conversion makes it (Utf16OfUtf8, utf16.h), without its trailing
// dots and spaces, each code unit upper-cased by the upcase table; in UTF-8, with the ASCII letters then lowered, so
// that the key of an ASCII name is its lower-case spelling. A key to compare, not a name to show or to open.
std::string WindowsNameKey(std::string_view strName);

// Whether a name is its own key: ASCII without capitals, not ending with a dot or a space, not empty.
bool IsOwnWindowsNameKey(std::string_view strName);

// Whether strName's key is key (WindowsNameKey(strName) == key), told without making the key for an ASCII name: for
// a lookup that compares one key with every name of a folder.
bool HasWindowsNameKey(std::string_view strName, std::string_view key);

// The key of a relative path, either separator: the keys of its names joined by backslashes. Empty and "." parts
// are dropped, and a ".." part (or a part of dots and spaces that Windows reads as "..") takes away the part before
// it, as Windows resolves a path before it looks it up; a ".." at the top stays.
std::string WindowsPathKey(std::string_view strPath);

// Why a Windows folder cannot hold a relative path's files, naming the part and the rule, or nothing when it can:
// a part that is a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any extension), that holds
// one of < > : " | ? * or a control character, or that ends with a dot or a space (Windows drops them, so the file
// would get another name). "." and ".." parts are no names: whether a path may climb is IsSafeRelativePath's.
std::optional<std::string> WhyWindowsCannotHold(std::string_view strPath);

// Two paths that a Windows folder cannot hold side by side: they name one file, or the first names a file that
// the second needs as a folder.
struct CWindowsClash
{
    std::string strFirst;
    std::string strSecond;
    bool bFileAndFolder = false;

    // "<first> and <second> name one file on Windows", or that the first would be a file and a folder.
    std::string Describe() const;
};
// The first such pair among paths, in their order; nothing when a Windows folder holds them all.
std::optional<CWindowsClash> FindWindowsClash(const std::vector<std::string_view>& paths);
// The same for paths whose keys (WindowsPathKey, one for each path, in its order) the caller has made already.
std::optional<CWindowsClash> FindWindowsClash(const std::vector<std::string_view>& paths,
                                              const std::vector<std::string_view>& keys);
