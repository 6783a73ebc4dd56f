// sram, regs and option: the option channel and the maintenance reads.
#include "cli.h"

namespace halvexctl {
namespace {

struct OptionOptions {
  std::string id;
  std::string address;
  std::vector<std::string> bytes;
  std::string replyLength = "0";
};

int Sram(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const auto address = static_cast<std::uint16_t>(ParseNumber("ADDR", args.address, 0xFFFF));
  const auto bytes = session.Open(id).read_sram(address);
  out.result.Set("id", id).Set("address", address).Set("bytes", Json::ArrayOf(bytes));
  HexDump(out, bytes.data(), bytes.size(), address);
  return kExitOk;
}

int Regs(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const auto bytes = session.Open(id).read_registers();
  out.result.Set("id", id).Set("registers", Json::ArrayOf(bytes));
  HexDump(out, bytes.data(), bytes.size(), 0);
  return kExitOk;
}

int Option(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  if (args.bytes.size() > 15) {
    throw CLI::ValidationError("BYTES",
                               "at most 15 bytes follow the option letter, not " + std::to_string(args.bytes.size()));
  }
  const auto request = ParseValues("BYTES", args.bytes, 0xFF);
  const auto replyLength = ParseNumber("--reply", args.replyLength, 15);
  std::vector<std::uint8_t> bytes(request.begin(), request.end());
  const auto reply = session.Open(id).option(bytes, replyLength);
  out.result.Set("id", id).Set("request", Json::ArrayOf(bytes)).Set("reply", Json::ArrayOf(reply));
  out.Line(reply.empty() ? "answered" : "reply: " + HexList(reply));
  return kExitOk;
}

}  // namespace

void AddOptionCommands(Commands &commands) {
  auto o = commands.Keep<OptionOptions>();
  auto on = [o](int (*f)(const OptionOptions &, Session &, Output &)) {
    return [o, f](Session &s, Output &out) { return f(*o, s, out); };
  };

  auto *sram = commands.Add("sram", "16 bytes of the microcontroller's data memory", on(Sram));
  Commands::AddId(sram, o->id);
  sram->add_option("ADDR", o->address, "Address, 0 to 0xFFFF")->required();

  Commands::AddId(commands.Add("regs", "The microcontroller's 32-byte register block", on(Regs)), o->id);

  auto *option = commands.Add("option", "Send an option request and print the reply", on(Option));
  Commands::AddId(option, o->id);
  option->add_option("BYTES", o->bytes, "Up to 15 bytes after the option letter");
  option->add_option("--reply,-r", o->replyLength, "Reply bytes to hand back, 0 to 15")->capture_default_str();
}

}  // namespace halvexctl
