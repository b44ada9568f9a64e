// orvane-wssearch <query>: the window-search self-test, a developer harness.
#include <iostream>
#include <string>

#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneSearch/Assembly/WindowSearchSelfTest.h"

int main(int argc, char** argv) {
  // The exit status tells only whether a query was given: run returns nothing, so a search without
  // a match also ends in 0.
  if (argc < 2) {
    std::cerr << "usage: orvane-wssearch <query>\n";
    return 2;
  }
  std::string query = argv[1];
  // Unquoted words become one query: the arguments red and door give "red door".
  for (int i = 2; i < argc; ++i) query += std::string(" ") + argv[i];
  orvane::WindowSearchSelfTest::run(query, orvane::DesktopBackend::current(), std::cout);
  return 0;
}
