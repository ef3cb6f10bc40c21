#pragma once

#include <filesystem>
#include <map>
#include <string>

class CMainWindowView;

// A client's files: relative path with '/' separators to contents.
using ClientFileMap = std::map<std::string, std::string>;

// The pack run in folder as the publisher starts it (-pack, with -sign:keyFile when keyFile is not empty), on
// this thread, reporting to view; true when it ended with the closing line. nThreads as pack_threads.
bool PackFolder(const std::filesystem::path& folder, CMainWindowView& view, const std::filesystem::path& keyFile = {},
                unsigned nThreads = 0);
// The same with a view nobody reads.
bool PackFolder(const std::filesystem::path& folder, const std::filesystem::path& keyFile = {});

// What a mirror serves of client: its files written into folder, packed there, and the packed files removed
// again, so the folder holds the archives and the manifest (and with keyFile the signed release). False when
// the pack run failed.
bool PublishClient(const std::filesystem::path& folder, const ClientFileMap& client,
                   const std::filesystem::path& keyFile = {});

// An archive as an earlier run (or an earlier version, or a mirror) left it: the bytes of strContent under the entry
// name strName, at archive (its folders made). False when it cannot be written.
bool WriteArchiveOf(const std::filesystem::path& archive, const std::string& strName, const std::string& strContent);

// The client files of an install: every file below folder but the local archives, the accepted release record, the
// install index and its journal.
ClientFileMap ClientFiles(const std::filesystem::path& folder);
