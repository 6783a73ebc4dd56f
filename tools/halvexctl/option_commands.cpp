// sram, regs and option: the option channel and the maintenance reads.
#include "cli.h"

namespace halvexctl {
namespace {

// The arguments of all the commands below; each reads only the fields it registered. Numbers stay
// text until the command runs, so that ParseNumber can take decimal, 0x and 0b alike and name the
// argument in its message.
struct OptionOptions {
  std::string id;
  std::string address;
  std::vector<std::string> bytes;
  std::string replyLength = "0";
  std::string value;
  std::string text;
  bool yes = false;
};

int Sram(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  // The limit passed to ParseNumber makes the narrowing lossless. Both arguments are parsed before
  // the board is opened, so a typing error never reaches it.
  const auto address = static_cast<std::uint16_t>(ParseNumber("ADDR", args.address, 0xFFFF));
  const auto read = session.Open(id).read_sram(address);
  const std::vector<std::uint8_t> bytes(read.begin(), read.end());
  out.result["id"] = id;
  out.result["address"] = address;
  out.result["bytes"] = bytes;
  // The dump is labelled from the address asked for, not from 0.
  HexDump(out, bytes.data(), bytes.size(), address);
  return kExitOk;
}

int Regs(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const auto read = session.Open(id).read_registers();
  const std::vector<std::uint8_t> bytes(read.begin(), read.end());
  out.result["id"] = id;
  out.result["registers"] = bytes;
  // The block has no address argument, so its dump counts from 0.
  HexDump(out, bytes.data(), bytes.size(), 0);
  return kExitOk;
}

int Option(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  // The count, then the values, then the board: a request that is too long or holds a bad number
  // is refused before Open.
  if (args.bytes.size() > 15) {
    throw CLI::ValidationError("BYTES",
                               "at most 15 bytes follow the option letter, not " + std::to_string(args.bytes.size()));
  }
  const auto request = ParseValues("BYTES", args.bytes, 0xFF);
  const auto replyLength = ParseNumber("--reply", args.replyLength, 15);
  // Each value was held to 0xFF above, so none is cut when it becomes a byte.
  std::vector<std::uint8_t> bytes(request.begin(), request.end());
  halvex::Board &board = session.Open(id);
  std::vector<std::uint8_t> reply;
  try {
    reply = board.option(bytes, replyLength);
  } catch (const halvex::Error &error) {
    // Only a missing answer to a request that wanted bytes gets the longer message. With --reply 0
    // there is no length to fall short of, so the library's error goes on unchanged.
    if (error.kind() != halvex::ErrorKind::no_answer || replyLength == 0) throw;
    // DioOption fails alike when nothing came and when the board's answer
    // was shorter than the length asked for.
    throw halvex::Error(error.kind(), error.board(), error.operation(), error.result(),
                        std::string(error.what()) + ": no answer, or a reply shorter than the " +
                            std::to_string(replyLength) + " byte" + (replyLength == 1 ? "" : "s") +
                            " asked for (check --reply against what the firmware sends)");
  }
  out.result["id"] = id;
  out.result["request"] = bytes;
  out.result["reply"] = reply;
  // With no reply bytes, having returned at all is the news: the board answered.
  out.Line(reply.empty() ? "answered" : "reply: " + HexList(reply));
  return kExitOk;
}

int Io(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  // I/O addresses are one byte here, unlike the 16-bit ones of sram.
  const auto address = static_cast<std::uint8_t>(ParseNumber("ADDR", args.address, 0xFF));
  const unsigned value = session.Open(id).read_io(address);
  out.result["id"] = id;
  out.result["address"] = address;
  out.result["value"] = value;
  out.Line("I/O " + Hex(address) + ": " + Hex(value));
  return kExitOk;
}

int StatusByte(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const auto value = static_cast<std::int32_t>(ParseNumber("VALUE", args.value, 0xFF));
  // Returning without an error says that the byte went out, not that the board acted on it.
  session.Open(id).send_status(static_cast<std::uint8_t>(value));
  out.result["id"] = id;
  out.result["value"] = value;
  out.Line("status byte " + Hex(static_cast<unsigned>(value)) + " sent to board " + std::to_string(id) +
           " (no answer is awaited)");
  return kExitOk;
}

int BootLoader(const OptionOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  // Counted in bytes, not characters: six plain letters and one two-byte UTF-8 letter make 8 and
  // are refused.
  if (args.text.size() != 7) {
    throw CLI::ValidationError(
        "TEXT", "the boot loader takes exactly 7 bytes of text, not " + std::to_string(args.text.size()));
  }
  // Comes after the length check and before Open, so without --yes a well-formed call explains
  // itself and leaves the board alone.
  if (!args.yes) {
    throw CLI::ValidationError("--yes",
                               "the boot loader replaces the firmware's normal work until the board is "
                               "reprogrammed or reset; add --yes to start it");
  }
  session.Open(id).start_boot_loader(args.text);
  out.result["id"] = id;
  out.result["text"] = args.text;
  out.Line("boot loader of board " + std::to_string(id) + " started");
  return kExitOk;
}

}  // namespace

void AddOptionCommands(Commands &commands) {
  auto o = commands.Keep<OptionOptions>();
  // Turns a command function into the callback that Commands stores. It keeps its own copy of `o`
  // and reads the fields only when called, after the parser has filled them.
  auto on = [o](int (*f)(const OptionOptions &, Session &, Output &)) {
    return [o, f](Session &s, Output &out) { return f(*o, s, out); };
  };

  auto *sram = commands.Add("sram", "16 bytes of the microcontroller's data memory", on(Sram));
  Commands::AddId(sram, o->id);
  sram->add_option("ADDR", o->address, "Address, 0 to 0xFFFF")->required();

  Commands::AddId(commands.Add("regs", "The microcontroller's 32-byte register block", on(Regs)), o->id);

  auto *option = commands.Add("option", "Send an option request and print the reply", on(Option));
  Commands::AddId(option, o->id);
  // Not required: without BYTES the request is the option letter alone.
  option->add_option("BYTES", o->bytes, "Up to 15 bytes after the option letter");
  option->add_option("--reply,-r", o->replyLength, "Reply bytes to hand back, 0 to 15")->capture_default_str();

  auto *io = commands.Add("io", "One byte of the microcontroller's I/O space", on(Io));
  Commands::AddId(io, o->id);
  io->add_option("ADDR", o->address, "I/O address, 0 to 0xFF")->required();

  auto *status = commands.Add("status-byte", "Send the board one status byte (no answer is awaited)", on(StatusByte));
  Commands::AddId(status, o->id);
  status->add_option("VALUE", o->value, "The byte, 0 to 255")->required();

  auto *boot = commands.Add("bootloader", "Start the firmware's boot loader (needs --yes)", on(BootLoader));
  Commands::AddId(boot, o->id);
  boot->add_option("TEXT", o->text, "Exactly 7 bytes of text for the boot loader")->required();
  // Left optional for the parser, so that BootLoader can say why it is needed.
  boot->add_flag("--yes", o->yes, "Yes, start it: the board leaves its normal work");
}

}  // namespace halvexctl
