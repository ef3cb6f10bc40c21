/*
 * Cuts a line into fields at single spaces and checks hex fields strictly.
 */
#include "update/files/line_fields.h"

bool IsLowerHex(std::string_view field, std::size_t nDigits)
{
    return field.size() == nDigits && field.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool ParseChecksumField(std::string_view field, uint32_t& dwValue)
{
    if (!IsLowerHex(field, 8))
    {
        return false;
    }
    // On its own from_chars would also take "1F" or "1f"; eight digits reach at most ffffffff,
    // which fits.
    const auto [pEnd, ec] = std::from_chars(field.data(), field.data() + field.size(), dwValue, 16);
    return ec == std::errc() && pEnd == field.data() + field.size();
}

std::string_view NextField(std::string_view& line)
{
    const std::size_t nSpace = line.find(' ');
    const std::string_view field = line.substr(0, nSpace);
    // Two spaces in a row yield an empty field.
    line = nSpace == std::string_view::npos ? std::string_view() : line.substr(nSpace + 1);
    return field;
}
