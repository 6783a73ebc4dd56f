// Opens board 0 through halvex.hpp and reads port A. With the argument
// "absent" it expects the open to fail with "not found".
#include <halvex.hpp>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
  const bool absent = argc > 1 && std::string(argv[1]) == "absent";
  try {
    halvex::Board board(0);
    board.set_direction_a(0x00);
    std::cout << "c++: board 0 firmware " << halvex::format_version(board.version()) << ", port A "
              << static_cast<int>(board.read_a()) << "\n";
    return absent ? 1 : 0;
  } catch (const halvex::Error &error) {
    std::cout << "c++: " << error.what() << "\n";
    return absent && error.kind() == halvex::ErrorKind::not_found ? 0 : 1;
  }
}
