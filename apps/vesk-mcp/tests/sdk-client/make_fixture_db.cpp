// Writes the fixture knowledge database that the SDK client test serves; with
// --languages, the database of dictations in Mandarin and Japanese instead.
#include <exception>
#include <iostream>
#include <string_view>

#include "apps/vesk-mcp/tests/support/fixture_db.hpp"

int main(int argc, char** argv) {
  const bool languages = argc == 3 && std::string_view(argv[1]) == "--languages";
  if (argc != 2 && !languages) {
    std::cerr << "usage: vesk_mcp_fixture_db [--languages] <database path>\n";
    return 2;
  }
  try {
    if (languages) {
      vesk_mcp::testing::write_languages_db(argv[2]);
    } else {
      vesk_mcp::testing::write_fixture_db(argv[1]);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
