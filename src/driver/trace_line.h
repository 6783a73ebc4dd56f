// The text of one driver operation in a wire trace (docs/trace.md): what
// the trace layer writes and what the replay driver compares the calls it
// gets with. Written into a caller's buffer; nothing allocates.
//
//   FT_Write h=0x101 n=2 [4e 55] -> 0 written=2
//   FT_Read h=0x101 n=1 -> 0 read=1 [06]
//
// The part before " -> " is what the library passed (the operation and its
// arguments, bytes written included); the part after it is what the driver
// gave back: its status, then its outputs.
#ifndef HALVEX_DRIVER_TRACE_LINE_H
#define HALVEX_DRIVER_TRACE_LINE_H

#include <stddef.h>
#include <stdint.h>

#include "driver/d2xx.h"

namespace halvex::trace_line {

inline constexpr char kFormatName[] = "halvex-trace";
inline constexpr int kFormatVersion = 1;

// A line grows in a fixed buffer; what does not fit is cut, and `full` says so.
struct Text {
  char *at;
  char *end;
  bool full = false;

  Text(char *buffer, size_t room) : at(buffer), end(buffer + room - 1) { *at = '\0'; }
  Text &Put(char c) {
    if (at < end) {
      *at++ = c;
      *at = '\0';
    } else {
      full = true;
    }
    return *this;
  }
  Text &Put(const char *s) {
    while (*s != '\0') Put(*s++);
    return *this;
  }
  Text &Dec(uint64_t v) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) Put(digits[--n]);
    return *this;
  }
  Text &Signed(int64_t v) {
    if (v < 0) {
      Put('-');
      return Dec(static_cast<uint64_t>(-(v + 1)) + 1);
    }
    return Dec(static_cast<uint64_t>(v));
  }
  // 0x and at least `width` hex digits.
  Text &Hex(uint64_t v, int width = 1) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0 || n < width);
    Put("0x");
    while (n > 0) Put(digits[--n]);
    return *this;
  }
  // [4e 55]: every byte as two hex digits.
  Text &Bytes(const void *bytes, uint32_t n) {
    const auto *b = static_cast<const uint8_t *>(bytes);
    Put('[');
    for (uint32_t i = 0; i < n; ++i) {
      if (i != 0) Put(' ');
      Put("0123456789abcdef"[b[i] >> 4]).Put("0123456789abcdef"[b[i] & 0xF]);
    }
    return Put(']');
  }
  // "text": printable ASCII but space, '"' and '\' as they are; every other
  // byte as \xNN, so that a field never holds a space.
  Text &Quoted(const char *s, size_t room) {
    Put('"');
    for (size_t i = 0; i < room && s[i] != '\0'; ++i) {
      const auto c = static_cast<uint8_t>(s[i]);
      if (c > 0x20 && c < 0x7F && c != '"' && c != '\\') {
        Put(static_cast<char>(c));
      } else {
        Put("\\x").Put("0123456789abcdef"[c >> 4]).Put("0123456789abcdef"[c & 0xF]);
      }
    }
    return Put('"');
  }
  Text &Key(const char *key) { return Put(' ').Put(key).Put('='); }
  Text &Handle(FT_HANDLE h) { return Key("h").Hex(reinterpret_cast<uintptr_t>(h)); }
};

// What the library passed, one function per operation: the line up to " -> ".
inline void ListDevicesIn(Text &t, uint32_t flags) { t.Put("FT_ListDevices").Key("flags").Hex(flags, 8); }
inline void OpenIn(Text &t, int index) { t.Put("FT_Open").Key("index").Signed(index); }
inline void SetTimeoutsIn(Text &t, FT_HANDLE h, uint32_t readMs, uint32_t writeMs) {
  t.Put("FT_SetTimeouts").Handle(h).Key("read").Dec(readMs).Key("write").Dec(writeMs);
}
inline void GetDeviceInfoIn(Text &t, FT_HANDLE h) { t.Put("FT_GetDeviceInfo").Handle(h); }
inline void SetLatencyTimerIn(Text &t, FT_HANDLE h, uint8_t ms) {
  t.Put("FT_SetLatencyTimer").Handle(h).Key("ms").Dec(ms);
}
inline void SetFlowControlIn(Text &t, FT_HANDLE h, uint16_t flow, uint8_t xon, uint8_t xoff) {
  t.Put("FT_SetFlowControl").Handle(h).Key("flow").Hex(flow, 4).Key("xon").Hex(xon, 2).Key("xoff").Hex(xoff, 2);
}
inline void SetBaudRateIn(Text &t, FT_HANDLE h, uint32_t baud) {
  t.Put("FT_SetBaudRate").Handle(h).Key("baud").Dec(baud);
}
inline void SetDataCharacteristicsIn(Text &t, FT_HANDLE h, uint8_t bits, uint8_t stop, uint8_t parity) {
  t.Put("FT_SetDataCharacteristics").Handle(h).Key("bits").Dec(bits).Key("stop").Dec(stop).Key("parity").Dec(parity);
}
inline void SetDtrIn(Text &t, FT_HANDLE h) { t.Put("FT_SetDtr").Handle(h); }
inline void WriteIn(Text &t, FT_HANDLE h, const void *bytes, uint32_t n) {
  t.Put("FT_Write").Handle(h).Key("n").Dec(n).Put(' ').Bytes(bytes, bytes != nullptr ? n : 0);
}
inline void ReadIn(Text &t, FT_HANDLE h, uint32_t n) { t.Put("FT_Read").Handle(h).Key("n").Dec(n); }
inline void GetModemStatusIn(Text &t, FT_HANDLE h) { t.Put("FT_GetModemStatus").Handle(h); }
inline void CloseIn(Text &t, FT_HANDLE h) { t.Put("FT_Close").Handle(h); }

// " -> STATUS": the start of what the driver gave back.
inline void Status(Text &t, FT_STATUS status) { t.Put(" -> ").Dec(status); }

}  // namespace halvex::trace_line

#endif  // HALVEX_DRIVER_TRACE_LINE_H
