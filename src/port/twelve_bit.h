// A 12-bit value travels as two 6-bit bytes, low bits first.
#ifndef HALVEX_PORT_TWELVE_BIT_H
#define HALVEX_PORT_TWELVE_BIT_H

#include <cstdint>

namespace halvex::port {

// Bits 0 to 5 of a value.
constexpr uint8_t Low6(uint16_t value) { return static_cast<uint8_t>(value & 0x3F); }
// Bits 6 to 11 of a value; bits 12 to 15 are dropped.
constexpr uint8_t High6(uint16_t value) { return static_cast<uint8_t>((value >> 6) & 0x3F); }
// The board's high byte is taken whole, so a join can reach 0x3FFF.
constexpr uint16_t Join(uint8_t low, uint8_t high) { return static_cast<uint16_t>((low & 0x3F) | (high << 6)); }

static_assert(Low6(0xABC) == 0x3C && High6(0xABC) == 0x2A);
static_assert(Low6(0xFFFF) == 0x3F && High6(0xFFFF) == 0x3F);
static_assert(Low6(0x40) == 0x00 && High6(0x40) == 0x01);
static_assert(Low6(0x1234) == 0x34 && High6(0x1234) == 0x08);
static_assert(Join(0x3F, 0x3F) == 0xFFF && Join(0x34, 0x08) == 0x234);
static_assert(Join(0xC5, 0x01) == 0x45, "bits 6 and 7 of the low byte are dropped");
static_assert(Join(0x00, 0xFF) == 0x3FC0 && Join(0xFF, 0xFF) == 0x3FFF, "the high byte is not masked");
static_assert(Join(Low6(0xFEDC), High6(0xFEDC)) == (0xFEDC & 0xFFF));

}  // namespace halvex::port

#endif  // HALVEX_PORT_TWELVE_BIT_H
