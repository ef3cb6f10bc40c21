#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

// A fresh folder below the system's temporary folder, removed with everything in it on destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

private:
    std::filesystem::path m_path;
};

// Makes the current folder strFolder until destruction (the updater works in the current folder).
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const std::filesystem::path& folder);
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::filesystem::path m_previous;
};

// Writes bytes to a file, creating its folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The whole contents of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Every regular file below root: its relative path with '/' separators to its contents. The install index an
// update run keeps in its top folder is left out: tests of an install compare its files, and the index has tests
// of its own.
std::map<std::string, std::string> TreeContents(const std::filesystem::path& root);
// TreeContents without what the program keeps in a folder for itself while it works: partial archives and what
// belongs to them, temporary files, its .zentorupdate. files. What is left is the client a player sees.
std::map<std::string, std::string> ClientFilesIn(const std::filesystem::path& root);
// Every entry below root by its relative path with '/' separators; folders end in '/'.
std::set<std::string> TreeListing(const std::filesystem::path& root);
// Deterministic pseudo-random bytes.
std::string RandomBytes(std::size_t nLength, unsigned nSeed);
