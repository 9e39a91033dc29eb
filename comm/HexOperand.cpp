#include "comm/HexOperand.h"

#include <cerrno>
#include <cstdlib>

std::optional<std::uint8_t> ParseHexByte(const QString& text) {
    // Characters outside Latin-1 become '?', which ends the digits as any non-digit does.
    const QByteArray bytes = text.toLatin1();
    errno = 0;
    const long value = std::strtol(bytes.constData(), nullptr, 16);
    if (errno == ERANGE || static_cast<unsigned long>(value) > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}
