#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& strText);

// One line of a manifest as the pack run writes it, written independently of the program's own writer:
// "0x<checksum in lower-case hex, no leading zeros>\t<path>\n".
std::string ManifestLine(uint32_t nChecksum, const std::string& strPath);
