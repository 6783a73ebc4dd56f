// The link to a board: how the library sets the bridge up, how long it
// waits, and how a pattern upload is cut. The one home of these numbers for
// the core, the simulated board and halvexctl; constants only.
#ifndef HALVEX_DEVICE_LINK_H
#define HALVEX_DEVICE_LINK_H

#include <cstdint>

namespace halvex {

// The board's firmware listens at this rate only, eight data bits, one stop
// bit, no parity: ten bits on the wire a byte.
inline constexpr uint32_t kBaudRate = 38400;
inline constexpr uint32_t kBitsPerByte = 10;
// The bridge's latency timer: a reply shorter than a packet waits this long
// in the bridge.
inline constexpr uint8_t kLatencyMs = 2;
// A device is a board candidate when the first 8 bytes of the description
// its driver reports are exactly these, NUL included: "PORTBOX" with more
// after it is not.
inline constexpr char kBoardDescription[8] = {'P', 'O', 'R', 'T', 'B', 'O', 'X', '\0'};
// A candidate answers this one-byte request with its device ID and its
// second identity byte.
inline constexpr uint8_t kIdentityRequest = '@';
inline constexpr uint32_t kIdentityReplyBytes = 2;
// The read and write time-outs of every handle.
inline constexpr uint32_t kLinkTimeoutMs = 1000;
// A pattern upload goes in chunks of up to 16 bytes, each behind an 8-byte
// header and acknowledged with one byte before the next.
inline constexpr uint32_t kUploadHeaderBytes = 8;
inline constexpr uint32_t kUploadChunkBytes = 16;

}  // namespace halvex

#endif  // HALVEX_DEVICE_LINK_H
