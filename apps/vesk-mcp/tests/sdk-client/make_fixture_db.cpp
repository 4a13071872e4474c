// Writes the fixture knowledge database that the SDK client test serves.
#include <exception>
#include <iostream>

#include "apps/vesk-mcp/tests/support/fixture_db.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vesk_mcp_fixture_db <database path>\n";
    return 2;
  }
  try {
    vesk_mcp::testing::write_fixture_db(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
