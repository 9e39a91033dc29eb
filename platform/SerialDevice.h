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
    // not a terminal, or held by another process; LastError() then says which.
    bool Open(const QString& devicePath);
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
    // True when the last failed line primitive found the device gone (a USB adapter pulled
    // out, the far end of a pseudo-terminal closed): the descriptor is of no further use and
    // only opening the path anew can bring the line back.
    bool LineGone() const { return m_bLineGone; }
    // Why the last Open or Configure failed, in the operator's words; empty after a success.
    QString LastError() const { return m_strLastError; }

private:
    bool Fail(int error);
    // Notes errno of a failed read, write or query; returns false for the caller to pass on.
    bool IoFailed(int error);

    int m_fd = -1;
    bool m_bLineGone = false;
    QString m_strLastError;
};

// The reason for an errno of opening or setting up a line, in the operator's words.
QString SerialDeviceErrorText(int error);

}  // namespace platform
