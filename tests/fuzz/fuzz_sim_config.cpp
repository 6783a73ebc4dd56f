// Fuzzing the HALVEX_SIM parser: whatever the text, it returns, and it
// either gives a bus the simulator can build, on which every board can be
// found, or one clear line saying what is wrong. The same text always gives the same answer.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim_config.h"

namespace {

[[noreturn]] void Fail(const char *what, std::string_view text, const std::string &error) {
  std::fprintf(stderr, "\n*** %s\ntext: '%.*s'\nerror: '%s'\n", what, static_cast<int>(text.size()), text.data(),
               error.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  using namespace halvex::sim;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const ParseResult result = ParseBus(text);
  if (result.ok) {
    if (result.bus.devices.size() > kMaxDevices) Fail("more devices than the bus holds", text, result.error);
    bool seen[256] = {};
    for (const DeviceEntry &device : result.bus.devices) {
      if (device.description.size() > 63) Fail("a description longer than a device reports", text, result.error);
      if (device.config.serial.size() > 15) Fail("a serial longer than a device reports", text, result.error);
      if (!device.board) continue;
      // Every board can be found: an ID the library opens, held by no other board.
      if (device.config.deviceId > 127) Fail("a board the library cannot open", text, result.error);
      if (seen[device.config.deviceId]) Fail("two boards with one ID", text, result.error);
      seen[device.config.deviceId] = true;
    }
  } else {
    if (result.error.empty()) Fail("refused without a message", text, result.error);
    for (const char c : result.error) {
      // One line of plain text: a control character or a raw byte of the
      // input would garble the terminal it is printed on.
      if (c < 0x20 || c > 0x7E) Fail("a message with a character that does not print", text, result.error);
    }
    // It may quote the text, escaped, but no more than that.
    if (result.error.size() > 300 + 8 * size) Fail("a message longer than its text explains", text, result.error);
  }
  const ParseResult again = ParseBus(text);
  if (again.ok != result.ok || again.error != result.error)
    Fail("a second parse answers otherwise", text, result.error);
  return 0;
}
