#pragma once

#include <ostream>
#include <string>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Session/DesktopServices.h"

namespace orvane {

// A console check of the whole search path on the real desktop, without any
// panel and without local model inference: one search, the ranked windows on
// `out`, a raise of the best one when it matches the query ("no match"
// otherwise), a stop.
struct WindowSearchSelfTest {
  WindowSearchSelfTest() = delete;

  // Loads the configuration file, then runs as below. Blocks until done.
  static void run(const std::string& query, const DesktopServices& desktop, std::ostream& out);
  // With a configuration already loaded.
  static void run(const std::string& query, const Configuration& configuration, const DesktopServices& desktop,
                  std::ostream& out);
};

}  // namespace orvane
