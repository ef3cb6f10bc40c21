#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

// The fields of the program's own line formats (the release file, the patch index, the install index): fields
// split at single spaces, numbers in decimal, checksums and digests in lower-case hex.

// How a format spells a decimal number. The release file reads any run of up to 20 digits, leading zeros too;
// the patch index and the install index give every number one spelling: no leading zero but "0" itself.
enum class EDecimalSpelling
{
    LeadingZeros,
    OneSpelling,
};

// A whole field as a number of type T, which must hold it. LeadingZeros: at most 20 characters, for an
// unsigned T. OneSpelling: a signed T may have a '-' first.
template <class T> bool ParseDecimal(std::string_view field, T& nValue, EDecimalSpelling eSpelling)
{
    const bool bSpelt =
        eSpelling == EDecimalSpelling::LeadingZeros ? field.size() <= 20 : field.size() <= 1 || field[0] != '0';
    if (field.empty() || !bSpelt)
    {
        return false;
    }
    const auto [pEnd, ec] = std::from_chars(field.data(), field.data() + field.size(), nValue);
    return ec == std::errc() && pEnd == field.data() + field.size();
}

// Whether field is exactly nDigits of 0-9 and a-f.
bool IsLowerHex(std::string_view field, std::size_t nDigits);

// A manifest checksum as the patch index and the install index write it: exactly 8 lower-case hex digits.
bool ParseChecksumField(std::string_view field, uint32_t& dwValue);

// Splits off the next field of line, up to a space: line keeps what follows the space, or nothing when there is
// no space (the field is then the rest of the line).
std::string_view NextField(std::string_view& line);
