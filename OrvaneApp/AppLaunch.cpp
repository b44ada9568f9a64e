#include "OrvaneApp/AppLaunch.h"

#include <QApplication>
#include <QByteArrayView>
#include <QStringDecoder>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "OrvaneKit/Features/ModelStorage.h"
#include "OrvanePlatform/Permissions/SystemPermissionChecker.h"

namespace orvane {
namespace {

void printLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int answerCheck() {
  bool granted = SystemPermissionChecker().current().isGranted(Permission::accessibility);
  printLine(granted ? "accessibility: granted" : "accessibility: NOT granted");
  return granted ? 0 : 1;
}

int answerBuildInfo() {
  std::error_code error;
  // The real path, so a symbolic link to the binary still finds the file
  // installed beside the binary itself.
  auto executable = std::filesystem::canonical("/proc/self/exe", error);
  printLine(error ? std::string("{}") : AppLaunch::buildInfoText(AppLaunch::buildInfoFile(executable)));
  return 0;
}

}  // namespace

AppLaunch::Option AppLaunch::option(std::span<const char* const> arguments) {
  auto given = [&](std::string_view option) {
    for (const char* argument : arguments) {
      if (argument != nullptr && option == argument) return true;
    }
    return false;
  };
  if (given("--check")) return Option::check;
  if (given("--buildinfo")) return Option::buildInfo;
  return Option::none;
}

std::filesystem::path AppLaunch::buildInfoFile(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / "share" / "orvane" / "build-info.json";
}

std::string AppLaunch::buildInfoText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return "{}";
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return "{}";
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  (void)decoded;
  if (decoder.hasError()) return "{}";
  return bytes;
}

int AppLaunch::run(int& argc, char** argv, InferenceTransportFactory transportFactory,
                   AppFeatureContext::TranscriberFactory transcriberFactory, FeatureProvider featureProvider) {
  // 1. The models directory and the model cache variables come first, even
  //    when an option ends the process.
  ModelStorage::bootstrapCacheEnvironment();

  // Qt removes the arguments it knows from argv, so the options are read
  // before the application object exists.
  switch (option(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    // 2. "--check" only reads the current state; it never asks for anything.
    case Option::check: return answerCheck();
    // 3. "--buildinfo".
    case Option::buildInfo: return answerBuildInfo();
    case Option::none: break;
  }

  // 4. The tray-only application. Every desktop layer here speaks X11, so Qt
  //    takes its xcb platform unless the user chose one. No window is open,
  //    so nothing shows in the taskbar, and closing the last window that
  //    ever opens leaves the application running in the tray.
  ::setenv("QT_QPA_PLATFORM", "xcb", /*overwrite=*/0);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  // The application delegate takes the factories once it exists; until then
  // the application opens nothing and runs until it is stopped.
  (void)transportFactory;
  (void)transcriberFactory;
  (void)featureProvider;

  return QApplication::exec();
}

}  // namespace orvane
