#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// A byte operand typed by the operator (a recorder memory address or value), read as the C
// library's strtol reads base 16: leading blanks skipped, an optional sign and "0x", digits up
// to the first character that is not one, no digits reading as 0. Nothing when the number,
// taken as unsigned, exceeds 0xFF (so any negative number) or does not fit a long at all.
std::optional<std::uint8_t> ParseHexByte(const QString& text);
