#pragma once

#include <QString>
#include <cstdint>

// Tavolin_01.cfg: exactly one byte, the automatic time synchronisation switch.
namespace settings_file {

constexpr const char* kFileName = "Tavolin_01.cfg";

// Reads the first byte into autoTimeSync (1 for any non-zero byte); an empty file leaves it
// unchanged. A missing or unreadable file is reported to the operator and gives false.
bool Load(const QString& path, std::uint8_t& autoTimeSync);

// Replaces the file with the one byte; a failed save keeps the previous file and is reported.
bool Save(const QString& path, std::uint8_t autoTimeSync);

}  // namespace settings_file
