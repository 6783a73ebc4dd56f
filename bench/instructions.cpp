// Runs every case through the library and through the baseline, each in a
// window of its own that callgrind dumps under the case's name. Run it
// through callgrind.sh, which turns the dumps into instructions per run.
// Outside valgrind it only checks that every baseline matches its case.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cases.h"

namespace {

// How many runs each window holds: enough that the constant cost of the
// window itself is measured away by the empty window.
int RunsOf(const bench::Case &c) {
  if (std::strstr(c.name, "/65535") != nullptr) return 4;
  if (c.opensBoard) return 20;
  return 200;
}

void Empty() {}

// Two warm-up runs bind every driver symbol first, so that no dynamic
// linking lands in the window.
// The call goes through a pointer the compiler cannot see through, so that
// the empty window keeps the same loop and call as every other.
void Window(const char *label, void (*run)(), int runs) {
  void (*volatile target)() = run;
  target();
  target();
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < runs; ++i) target();
  CALLGRIND_DUMP_STATS_AT(label);
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  bool mismatch = false;
  for (const bench::Case &c : bench::Cases()) {
    if (only != nullptr && std::strstr(c.name, only) == nullptr) continue;
    const std::string difference = bench::CompareDriverCalls(c);
    if (!difference.empty()) {
      std::fprintf(stderr, "%s: the baseline does not match the library: %s\n", c.name, difference.c_str());
      mismatch = true;
      continue;
    }
    const int runs = RunsOf(c);
    const std::string calls = std::to_string(bench::DriverCalls(c));
    for (const bool library : {true, false}) {
      if (!bench::Prepare(c)) {
        std::fprintf(stderr, "%s: the board did not open\n", c.name);
        return 1;
      }
      const std::string label =
          std::string(c.name) + (library ? " library " : " baseline ") + std::to_string(runs) + " " + calls;
      Window(label.c_str(), library ? c.library : c.baseline, runs);
      const std::string empty = std::string(c.name) + " empty " + std::to_string(runs) + " 0";
      Window(empty.c_str(), Empty, runs);
      bench::Release();
    }
  }
  return mismatch ? 1 : 0;
}
