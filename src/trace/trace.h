// The wire trace: with HALVEX_TRACE set when the library is loaded, every
// entry point and every driver operation it makes is written as a line of
// text (docs/trace.md). With it unset, each entry point pays one test of
// `Active` and the driver is called as directly as without the layer.
#ifndef HALVEX_TRACE_TRACE_H
#define HALVEX_TRACE_TRACE_H

#include <cstdint>
#include <type_traits>

#include "driver/seam.h"

namespace halvex::trace {

// True while the trace is on and no entry point is running: the entry
// point that finds it set is the caller's, and is written down.
extern HALVEX_HIDDEN bool Active;

// One argument of an entry point as the trace shows it.
struct Arg {
  enum Kind : uint8_t { kInt, kByte, kWord, kPointer } kind;
  int64_t value;
};

template <typename T>
constexpr Arg ArgOf(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return {Arg::kPointer, v != nullptr ? 1 : 0};
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return {Arg::kByte, v};
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return {Arg::kWord, v};
  } else {
    return {Arg::kInt, static_cast<int64_t>(v)};
  }
}

// The line opening an entry point's operations, and the one closing them,
// after which everything buffered is written out.
void Enter(const char *name, const Arg *args, int count);
void Leave(const char *name, int32_t result);

// Runs the entry point again with the trace noting it: its name and
// arguments, its driver operations, its result.
template <typename F, typename... A>
[[gnu::cold, gnu::noinline]] int32_t Traced(F entry, const char *name, A... args) {
  const Arg list[sizeof...(A) + 1] = {ArgOf(args)..., {Arg::kInt, 0}};
  Enter(name, list, static_cast<int>(sizeof...(A)));
  const int32_t result = entry(args...);
  Leave(name, result);
  return result;
}

// Run by the loader hooks: Load before the table is reset, BeginUnload and
// EndUnload around the unload handler.
void Load();
void BeginUnload();
void EndUnload();

}  // namespace halvex::trace

// The first statement of every entry point: with the trace on, the call is
// made again through the trace.
#define HALVEX_TRACE_ENTRY(entry, ...)      \
  if (::halvex::trace::Active) [[unlikely]] \
  return ::halvex::trace::Traced(entry, #entry __VA_OPT__(, ) __VA_ARGS__)

#endif  // HALVEX_TRACE_TRACE_H
