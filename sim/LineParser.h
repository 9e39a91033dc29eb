#pragma once

#include "comm/Protocol.h"

#include <QString>
#include <span>
#include <vector>

namespace sim {

// Length of the request that begins with this command byte, check byte included; 0 for a byte
// that begins no request.
int RequestLength(protocol::Byte command);

// What a request asks, for the frame log: "request state, unit 5".
QString DescribeRequest(std::span<const protocol::Byte> request);

// Finds requests in the byte stream of a line. Frames have no markers, so a request is a
// command byte followed by the rest of its fixed length, ending in a valid check byte. Bytes
// that cannot belong to such a frame (noise, a broken or mis-sized frame) are dropped; a frame
// still arriving is kept until its bytes are in.
class LineParser {
public:
    // Appends bytes; returns the complete requests now found, in order. Dropped bytes are
    // appended to skipped when it is given.
    std::vector<protocol::Frame> Feed(std::span<const protocol::Byte> bytes,
                                      protocol::Frame* skipped = nullptr);
    // Bytes kept for a frame that is not complete yet.
    int Pending() const { return static_cast<int>(m_buffer.size()); }

private:
    protocol::Frame m_buffer;
};

}  // namespace sim
