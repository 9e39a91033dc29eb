#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace platform {

// A serial line opened as the units' master uses it: exclusive, 9600 baud 8N1, raw,
// synchronous calls only. The five line primitives are Purge, Send, BytesWaiting, Receive
// and Close; everything else about the protocol lives above this class.
class SerialDevice {
public:
    // Receive returns this long after the last byte when no further byte follows.
    static constexpr int kInterByteTimeoutMs = 5;
    // Receive never waits longer than this in all.
    static constexpr int kTotalTimeoutMs = 1500;

    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens an existing device read/write for this process alone. False when it is missing,
    // not a terminal, or held by another process.
    bool Open(const QString& devicePath);
    // Why the last Open or Configure failed, ready to follow the operator's message.
    const QString& LastError() const { return m_strLastError; }
    // 9600 baud, 8 data bits, no parity, one stop bit, raw bytes, reads that never block.
    bool Configure();
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    // Discards whatever waits in both directions.
    bool Purge();
    // Writes the whole frame; false on any write error.
    bool Send(const std::uint8_t* bytes, std::size_t length);
    // Number of bytes waiting to be read, or -1 when the line cannot be queried.
    int BytesWaiting();
    // Reads up to length bytes, returning when all arrived, when kInterByteTimeoutMs pass
    // after a byte without another, or after kTotalTimeoutMs. Returns the count read
    // (0 when nothing came) or -1 on a line error.
    int Receive(std::uint8_t* buffer, std::size_t length);

    int Descriptor() const { return m_fd; }

private:
    bool Fail(const char* what);

    int m_fd = -1;
    QString m_strLastError;
};

}  // namespace platform
