/*
 * Turns the raw lines of a response head into a CHttpResponseHead. CHttpHeadReader takes one line
 * at a time: the first sets the status and clears what the previous response left, the following
 * ones fill in fields, and an empty line ends the head. IsInterim then tells whether another
 * response follows, and Head gives the result with an unreliable length removed. ReadResponseHead
 * runs the same reader over a whole block of text, and UnreadableBody names why a body cannot be
 * used.
 */
#include "update/net/http_head.h"

#include "update/files/text.h"

#include <array>
#include <limits>
#include <vector>

namespace
{

// A decimal number made of digits only, without overflow.
std::optional<uint64_t> ParseNumber(std::string_view text)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    uint64_t n = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        const auto nDigit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. For
        // 18446744073709551615, the last step has n = 1844674407370955161 and digit 5, which just
        // fits; a final 6 lowers the bound by one and is refused.
        if (n > (std::numeric_limits<uint64_t>::max() - nDigit) / 10)
        {
            return std::nullopt;
        }
        n = n * 10 + nDigit;
    }
    return n;
}

// "bytes first-last/total"
std::optional<CHttpContentRange> ParseContentRange(std::string_view text)
{
    if (!StartsWithIgnoreCase(text, "bytes "))
    {
        return std::nullopt;
    }
    text = Trim(text.substr(6));
    const std::size_t nDash = text.find('-');
    const std::size_t nSlash = text.find('/');
    if (nDash == std::string_view::npos || nSlash == std::string_view::npos || nSlash < nDash)
    {
        return std::nullopt;
    }
    const auto nFirst = ParseNumber(text.substr(0, nDash));
    const auto nLast = ParseNumber(text.substr(nDash + 1, nSlash - nDash - 1));
    const auto nTotal = ParseNumber(text.substr(nSlash + 1));
    // Both ends are inclusive, so the last position must stay below the total: "0-499/500" passes,
    // "0-500/500" does not. An unknown total written as "*" fails as a number.
    if (!nFirst || !nLast || !nTotal || *nFirst > *nLast || *nLast >= *nTotal)
    {
        return std::nullopt;
    }
    return CHttpContentRange{*nFirst, *nLast, *nTotal};
}

// Other 3xx statuses, such as 304, are final answers that the receiver has to see.
bool IsFollowedRedirect(long nStatus)
{
    return nStatus == 301 || nStatus == 302 || nStatus == 303 || nStatus == 307 || nStatus == 308;
}

// 1..12 for "Jan".."Dec" (any letter case), else 0.
int MonthOf(std::string_view name)
{
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i)
    {
        if (EqualsIgnoreCase(name, kMonths[i]))
        {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// Used for the weekday of a date, which must look like a word but is not compared with the day it
// names.
bool IsLetters(std::string_view text)
{
    if (text.empty())
    {
        return false;
    }
    for (char c : text)
    {
        if (LowerAscii(c) < 'a' || LowerAscii(c) > 'z')
        {
            return false;
        }
    }
    return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t nYear, int nMonth, int nDay)
{
    // Years are counted from March, so that a leap day falls at the end of its year; January and
    // February belong to the year before.
    nYear -= nMonth <= 2 ? 1 : 0;
    // Division rounds towards zero, so negative years are shifted first to land in the era below.
    const int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    const int64_t nYearOfEra = nYear - nEra * 400;
    // Gives the day within the March-based year: 1 March is 0, and 1 January is (153 * 10 + 2) / 5
    // = 306.
    const int64_t nDayOfYear = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + nDay - 1;
    const int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    // An era of 400 years has 146097 days, and 719468 is the distance from 1 March of year 0 to
    // 1970-01-01. For that date the era is 4, the year of era 369 and the day of era 135080:
    // 584388 + 135080 - 719468 = 0.
    return nEra * 146097 + nDayOfEra - 719468;
}

} // namespace

// Returns seconds since 1970-01-01 UTC, negative for earlier dates, or nothing when the text fits
// none of the forms.
std::optional<int64_t> ParseHttpDate(std::string_view text)
{
    // The three forms differ in their separators and in where month, day and year stand: split at spaces,
    // commas and dashes, then read the fields by their places.
    std::vector<std::string_view> tokens;
    std::size_t nPos = 0;
    while (nPos < text.size())
    {
        // Skips a whole run of separators, so the two spaces asctime puts before a one-digit day
        // yield no empty token.
        const std::size_t nStart = text.find_first_not_of(" \t,-", nPos);
        if (nStart == std::string_view::npos)
        {
            break;
        }
        const std::size_t nEnd = text.find_first_of(" \t,-", nStart);
        tokens.push_back(text.substr(nStart, nEnd == std::string_view::npos ? text.size() - nStart : nEnd - nStart));
        nPos = nEnd == std::string_view::npos ? text.size() : nEnd;
    }
    std::string_view day, month, year, time;
    // "Sun, 06 Nov 1994 08:49:37 GMT" and "Sunday, 06-Nov-94 08:49:37 GMT" both give six tokens in
    // the same order; "Sun Nov  6 08:49:37 1994" gives five.
    if (tokens.size() == 6 && EqualsIgnoreCase(tokens[5], "GMT"))
    {
        day = tokens[1], month = tokens[2], year = tokens[3], time = tokens[4]; // IMF-fixdate, RFC 850
    }
    else if (tokens.size() == 5)
    {
        month = tokens[1], day = tokens[2], time = tokens[3], year = tokens[4]; // asctime
    }
    else
    {
        return std::nullopt;
    }
    const int nMonth = MonthOf(month);
    const auto nDay = ParseNumber(day);
    auto nYear = ParseNumber(year);
    // The length of the time is tested before its colons are indexed, and the fixed positions used
    // further down rely on both checks.
    if (!IsLetters(tokens[0]) || nMonth == 0 || !nDay || *nDay < 1 || *nDay > 31 || day.size() > 2 || !nYear ||
        (year.size() != 2 && year.size() != 4) || time.size() != 8 || time[2] != ':' || time[5] != ':')
    {
        return std::nullopt;
    }
    if (year.size() == 2)
    {
        *nYear += *nYear < 70 ? 2000 : 1900; // RFC 850's two digits
    }
    const auto nHour = ParseNumber(time.substr(0, 2));
    const auto nMinute = ParseNumber(time.substr(3, 2));
    const auto nSecond = ParseNumber(time.substr(6, 2));
    // A second of 60 is allowed for leap seconds and counts as the first second of the next
    // minute.
    if (!nHour || !nMinute || !nSecond || *nHour > 23 || *nMinute > 59 || *nSecond > 60)
    {
        return std::nullopt;
    }
    const int64_t nDays = DaysFromCivil(static_cast<int64_t>(*nYear), nMonth, static_cast<int>(*nDay));
    return nDays * 86400 + static_cast<int64_t>(*nHour * 3600 + *nMinute * 60 + *nSecond);
}

std::optional<uint64_t> ParseRetryAfter(std::string_view value, std::time_t now)
{
    if (const auto nSeconds = ParseNumber(value))
    {
        return nSeconds;
    }
    const auto date = ParseHttpDate(value);
    if (!date)
    {
        return std::nullopt;
    }
    const auto nNow = static_cast<int64_t>(now);
    // Compared before subtracting, because a negative difference would become a huge unsigned
    // wait; a date already past means 0.
    return *date > nNow ? static_cast<uint64_t>(*date - nNow) : 0;
}

// Returns true only for the line that ends a head. Position alone makes a line the status line, so
// a later "HTTP/1.1 206" goes to ReadField and is ignored there for want of a colon.
bool CHttpHeadReader::ReadLine(std::string_view line)
{
    if (m_bAwaitingStatus)
    {
        m_bAwaitingStatus = false;
        StartResponse(line);
        return false;
    }
    if (line.empty() || line[0] == '\r' || line[0] == '\n')
    {
        // The empty line that ends the head, where libcurl ends it; a next line starts the next response.
        m_bAwaitingStatus = true;
        return true;
    }
    ReadField(line);
    return false;
}

// Meaningful once ReadLine has returned true. A redirect without a Location leads nowhere and
// therefore counts as final.
bool CHttpHeadReader::IsInterim() const
{
    return (m_head.nStatus >= 100 && m_head.nStatus < 200) ||
           (IsFollowedRedirect(m_head.nStatus) && !m_strLocation.empty());
}

CHttpResponseHead CHttpHeadReader::Head() const
{
    CHttpResponseHead head = m_head;
    // Works on a copy, so the reader's own state is kept. Contradictory lengths, or a framing that
    // overrides the length, leave no length to count the body by.
    if (m_bLengthConflict || m_bOtherFraming)
    {
        head.nContentLength.reset();
    }
    head.bChunked = m_bOtherFraming;
    return head;
}

// The encoding is tested first, so an encoded body that also lacks a length is reported as
// Encoded.
ETransferFault UnreadableBody(const CHttpResponseHead& head)
{
    if (!head.strContentEncoding.empty())
    {
        return ETransferFault::Encoded;
    }
    if (!head.nContentLength)
    {
        return head.bChunked ? ETransferFault::Chunked : ETransferFault::NoLength;
    }
    return ETransferFault::None;
}

void CHttpHeadReader::StartResponse(std::string_view line)
{
    // Everything is cleared, or a redirect's length or ETag would pass for the next response's.
    m_head = CHttpResponseHead{};
    m_bLengthConflict = false;
    m_bOtherFraming = false;
    m_strLocation.clear();
    // "HTTP/1.1 200 OK", "HTTP/2 200"
    const std::size_t nSpace = line.find(' ');
    if (nSpace != std::string_view::npos)
    {
        std::string_view rest = line.substr(nSpace + 1);
        const std::size_t nEnd = rest.find_first_not_of("0123456789");
        // A missing or unusable number leaves the status at 0, which IsInterim treats as final.
        if (const auto nStatus = ParseNumber(rest.substr(0, nEnd)); nStatus && *nStatus < 1000)
        {
            m_head.nStatus = static_cast<long>(*nStatus);
        }
    }
}

void CHttpHeadReader::ReadField(std::string_view line)
{
    const std::size_t nColon = line.find(':');
    if (nColon == std::string_view::npos)
    {
        return;
    }
    const std::string_view name = line.substr(0, nColon);
    const std::string_view value = Trim(line.substr(nColon + 1));
    auto is = [&](std::string_view expected) { return EqualsIgnoreCase(name, expected); };
    if (is("Content-Length"))
    {
        const auto n = ParseNumber(value);
        // Repeating the same length is harmless, but 500 followed by 501 is a conflict, and so is
        // "500, 500" in one field. The flag holds until the next status line.
        if (!n || (m_head.nContentLength && *m_head.nContentLength != *n))
        {
            m_bLengthConflict = true;
        }
        else
        {
            m_head.nContentLength = n;
        }
    }
    else if (is("Transfer-Encoding"))
    {
        if (!EqualsIgnoreCase(value, "identity"))
        {
            m_bOtherFraming = true;
        }
    }
    else if (is("Content-Encoding"))
    {
        // "identity" is no encoding at all; every other value (one or a list) changes the bytes.
        if (!value.empty() && !EqualsIgnoreCase(value, "identity"))
        {
            // Repeated fields are joined in the order they came: "gzip" and then "br" becomes
            // "gzip, br".
            m_head.strContentEncoding = m_head.strContentEncoding.empty()
                                            ? std::string(value)
                                            : m_head.strContentEncoding + ", " + std::string(value);
        }
    }
    else if (is("Content-Range"))
    {
        // The last field wins, even when unreadable: it then clears the range an earlier one gave.
        m_head.contentRange = ParseContentRange(value);
    }
    else if (is("ETag"))
    {
        m_head.strETag = std::string(value);
    }
    else if (is("Last-Modified"))
    {
        m_head.strLastModified = std::string(value);
    }
    else if (is("Location"))
    {
        m_strLocation = std::string(value);
    }
    else if (is("Retry-After"))
    {
        m_head.nRetryAfterSeconds = ParseRetryAfter(value, std::time(nullptr));
    }
}

// Reads the first head in the text and ignores what follows its empty line. If the text ends
// sooner, the reader holds what it had gathered by then.
CHttpHeadReader ReadResponseHead(std::string_view raw)
{
    CHttpHeadReader reader;
    std::size_t nPos = 0;
    while (nPos < raw.size())
    {
        const std::size_t nEnd = raw.find('\n', nPos);
        // The newline stays with its line, and a last line without one is still read.
        const std::size_t nNext = nEnd == std::string_view::npos ? raw.size() : nEnd + 1;
        if (reader.ReadLine(raw.substr(nPos, nNext - nPos)))
        {
            break;
        }
        nPos = nNext;
    }
    return reader;
}
