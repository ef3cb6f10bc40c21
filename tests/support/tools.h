#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Runs a shell command (an independent tool such as unzip or zip); returns its exit status, -1 when it could not
// run or was killed. pOutput receives what it wrote to standard output and standard error.
int RunTool(const std::string& strCommand, std::string* pOutput = nullptr);

// The manifest checksum written the slow way, independently of the program's kernel: byte i lands in bit
// position 8 * (i % 4) of a little-endian word, words summed modulo 2^32.
uint32_t ReferenceSum(std::string_view bytes);
