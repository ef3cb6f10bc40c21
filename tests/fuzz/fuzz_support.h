#pragma once

// Shared by the fuzz targets: a property check that stops the run, and a scratch folder of the process.

#include <cstdio>
#include <filesystem>
#include <string_view>

// Stops the run when a property of the code under test does not hold: libFuzzer records the input as a crash.
#define FUZZ_REQUIRE(condition)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf(stderr, "property violated at %s:%d: %s\n", __FILE__, __LINE__, #condition);                  \
            std::fflush(stderr);                                                                                       \
            __builtin_trap();                                                                                          \
        }                                                                                                              \
    } while (false)

// A fresh folder for this process, on a memory file system where there is one (the code under test puts files
// on disk with fsync), removed with everything in it when the process ends.
const std::filesystem::path& ScratchFolder();

// Empties a folder without removing it.
void EmptyFolder(const std::filesystem::path& folder);

// Writes bytes as a file, replacing it.
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// The whole contents of a file; false when it cannot be read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);
