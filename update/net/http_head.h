#pragma once

#include "update/net/http_get.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The one reader of response heads, whatever library carried the bytes: the libcurl transfer hands it the head
// line by line, the WinHTTP one the whole raw head of the final response. What it refuses, it refuses on every
// platform: a Content-Length that is unreadable or contradicted by another one, or that comes with another
// framing (chunked), is no Content-Length, so such a body is never read.

// Why a 2xx body cannot be taken as the resource's bytes: it comes without a Content-Length (chunked, or ending
// where the connection closes), or in a Content-Encoding nobody asked for (the client never asks for one).
// ETransferFault::None when it can.
ETransferFault UnreadableBody(const CHttpResponseHead& head);

// Reads one head, line by line, as libcurl frames it: the first line is the status line, every later line up to
// the empty one is a field, even one that looks like a status line (so a server cannot make a 200 read as a 206
// and have its body appended to a local file).
class CHttpHeadReader
{
public:
    // One line as it arrived, its CR LF there or not. True when it was the empty line that ends the head.
    bool ReadLine(std::string_view line);
    // After the end: whether the client goes on to a next response on the same exchange (1xx, or a redirect it
    // follows because it names where to).
    bool IsInterim() const;
    // The head as a receiver sees it.
    CHttpResponseHead Head() const;
    // The Location field's value, empty when there is none.
    const std::string& Location() const { return m_strLocation; }

private:
    void StartResponse(std::string_view line);
    void ReadField(std::string_view line);

    CHttpResponseHead m_head;
    bool m_bAwaitingStatus = true;
    bool m_bLengthConflict = false;
    bool m_bOtherFraming = false;
    std::string m_strLocation;
};

// A whole head, "HTTP/1.1 200 OK\r\nName: value\r\n...\r\n" (the empty line at its end there or not), read as
// CHttpHeadReader reads it line by line.
CHttpHeadReader ReadResponseHead(std::string_view raw);

// "Retry-After: 120" or "Retry-After: <HTTP date>", as seconds from now (a date in the past is 0).
std::optional<uint64_t> ParseRetryAfter(std::string_view value, std::time_t now);

// An HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994"), as seconds since 1970 (UTC).
std::optional<int64_t> ParseHttpDate(std::string_view text);
