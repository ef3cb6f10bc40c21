#pragma once

#include <atomic>
#include <string>

class CMainWindowView;

// Where a transfer reports: the view whose file bar shows its progress (null: no progress), and a stop flag
// that ends the transfer as a failure (null: never stopped).
struct CTransferTarget
{
    CMainWindowView* pView = nullptr;
    const std::atomic<bool>* pStop = nullptr;
};

// Both run synchronously on the calling thread, which also makes the progress calls: the file bar's range
// (the resource's length) and position 0 (or the length already held locally), then the position after
// every piece received. Backslashes in the URL are sent as '/'. A stop request ends either within a second.

// GET of a small text resource. The body, or the empty text on any failure (no connection, a status outside
// 2xx, no Content-Length, a body shorter than announced, a stall, a stop request).
std::string DownloadToString(const std::string& strUrl, const CTransferTarget& target = {});

// GET of a resource into strLocalPath (a Windows-style path), continuing a partial local file by a range
// request. 0 when the local file holds the whole resource, -1 on failure; the local file then keeps only
// bytes that belong to the resource. A server that ignores the range sends the whole resource, which then
// replaces the local file; one that refuses it is asked again without a range. A local file at least as long
// as the resource counts as complete without reading anything.
int DownloadToFile(const std::string& strUrl, const std::string& strLocalPath, const CTransferTarget& target = {});
