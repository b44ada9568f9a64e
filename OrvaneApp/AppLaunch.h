#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "OrvaneApp/AppFeatureContext.h"
#include "OrvaneKit/Features/FeatureDescriptor.h"
#include "OrvaneKit/Inference/InferenceTransport.h"

namespace orvane {

// The process's launch routine: prepares the models directory, answers the
// command-line options, and otherwise runs the tray-only application.
struct AppLaunch {
  AppLaunch() = delete;

  // Builds the feature descriptors from the shell's context. Main thread.
  using FeatureProvider = std::function<std::vector<FeatureDescriptor>(const AppFeatureContext&)>;

  // The options, as whole, case-sensitive arguments:
  //   none       start the application
  //   check      print whether Accessibility access is granted and end
  //   buildInfo  print the build description and end
  enum class Option { none, check, buildInfo };

  // Looks at every argument, the program path included; "--check" wins over
  // "--buildinfo" wherever each stands. Everything else is ignored.
  static Option option(std::span<const char* const> arguments);

  // share/orvane/build-info.json beside the folder that holds `executable`.
  static std::filesystem::path buildInfoFile(const std::filesystem::path& executable);
  // The file's bytes as they are when it reads as UTF-8 text, else "{}".
  static std::string buildInfoText(const std::filesystem::path& file);

  // Runs the launch steps in order and gives the process's exit status:
  // 0 or 1 after "--check", 0 after "--buildinfo", else whatever the
  // application's event loop ends with. Call it on the main thread, before
  // anything else of Qt; `argc` and `argv` go on to the QApplication.
  static int run(int& argc, char** argv, InferenceTransportFactory transportFactory,
                 AppFeatureContext::TranscriberFactory transcriberFactory, FeatureProvider featureProvider);
};

}  // namespace orvane
