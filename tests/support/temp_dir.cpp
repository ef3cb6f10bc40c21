/*
 * Gives tests a scratch folder, a switch of the current folder, and helpers that write, read and
 * list trees of files. The two scoped classes undo their work in the destructor and ignore errors
 * there, since a destructor must not throw. Tree helpers key their results by relative path with
 * '/' separators, so results compare equal between systems and between different roots.
 */
#include "support/temp_dir.h"

#include "update/files/program_files.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // A name no other folder has: made here, so no one else made it.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, so threads share no state and need no lock.
    thread_local std::mt19937_64 random(std::random_device{}());
    const fs::path base = fs::temp_directory_path();
    for (int nAttempt = 0; nAttempt < 100; ++nAttempt)
    {
        std::string strName = "varnholt-test-";
        for (int i = 0; i < 6; ++i)
        {
            // sizeof counts the closing NUL: 63 - 1 leaves 62 characters, indexes 0 to 61.
            strName.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
        }
        // False means the name already exists, so another one is tried; other errors throw.
        if (fs::create_directory(base / strName))
        {
            m_path = base / strName;
            fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::replace);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Read-only files and folders must not keep the folder from going.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
    {
        // Runs before the iterator steps on, so a folder is made readable before the walk goes
        // down into it. A failure here does not end the loop, because increment sets ec anew.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

// The old folder is read before the switch. If the switch throws, the destructor does not run, and
// nothing needs restoring.
ScopedCurrentDir::ScopedCurrentDir(const fs::path& folder) : m_previous(fs::current_path())
{
    fs::current_path(folder);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    std::error_code ec;
    fs::current_path(m_previous, ec);
}

void WriteFile(const fs::path& path, std::string_view bytes)
{
    // A bare file name has no parent, and an empty path cannot be created as a folder.
    if (path.has_parent_path())
    {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
    {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> TreeContents(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const std::string strPath = fs::relative(entry.path(), root).generic_string();
        // Compared with the whole relative path, so only the index directly in root is skipped.
        if (entry.is_regular_file() && strPath != kInstallIndexFileName)
        {
            files[strPath] = ReadFile(entry.path());
        }
    }
    return files;
}

std::map<std::string, std::string> ClientFilesIn(const fs::path& root)
{
    std::map<std::string, std::string> files = TreeContents(root);
    std::erase_if(files,
                  [](const auto& file)
                  {
                      // Judged by the last path part alone: "data/a.pack.3" is dropped for the
                      // ".pack." in "a.pack.3", while a file in a folder named "x.pack" is kept.
                      const std::string strName = fs::path(file.first).filename().string();
                      return strName.ends_with(".pack") || strName.ends_with(".tmp") ||
                             strName.starts_with(".zentorupdate") || strName.find(".pack.") != std::string::npos;
                  });
    return files;
}

std::set<std::string> TreeListing(const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const std::string strName = fs::relative(entry.path(), root).generic_string();
        // The slash keeps an empty folder apart from a file of the same name.
        names.insert(entry.is_directory() ? strName + "/" : strName);
    }
    return names;
}

std::string RandomBytes(std::size_t nLength, unsigned nSeed)
{
    // The standard fixes this generator's output, so a seed gives the same bytes on each platform;
    // a standard distribution would not promise that.
    std::mt19937 gen(nSeed);
    std::string bytes(nLength, '\0');
    for (char& c : bytes)
    {
        c = static_cast<char>(gen() & 0xFF);
    }
    return bytes;
}
