#pragma once
// Byte blocks in logs and the check value of the tap's firmware images.
#include <cstdint>
#include <string>

// "Dump of <title> (<count> bytes):" and the bytes in hexadecimal, bytesPerLine a line, as
// one log entry's text.
std::string FormatHexDump(const char* title, int count, const void* data, int bytesPerLine);

// CRC-16/X.25 of a byte block.
uint16_t CRC16X25(const void* data, int length);
