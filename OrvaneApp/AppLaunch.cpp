#include "OrvaneApp/AppLaunch.h"

#include <QApplication>
#include <QByteArrayView>
#include <QStringDecoder>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "OrvaneApp/AppShell.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneApp/Backend/DisplayConnectionWatch.h"
#include "OrvaneApp/Launch/SingleInstance.h"
#include "OrvaneApp/Launch/TerminationSignals.h"
#include "OrvaneApp/Launch/URLControl.h"
#include "OrvaneKit/Accessibility/PermissionChecking.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/DisplayLoss.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/ProcessHeap.h"

namespace orvane {
namespace {

void printLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int answerCheck() {
  bool granted = DesktopBackend::systemPermissions()->current().isGranted(Permission::accessibility);
  printLine(granted ? "input access: granted" : "input access: NOT granted");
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

// A later launch: the URLs go to the running instance, or the user learns
// that one runs.
int handOver(const InstanceGuard& guard, const std::vector<std::string>& urls) {
  if (urls.empty()) {
    std::fputs("Orvane is already running.\n", stderr);
    return 0;
  }
  if (auto sent = InstanceChannel::send(guard.socketPath(), urls); !sent) {
    std::fprintf(stderr, "orvane: the running instance did not take the URLs: %s\n", sent.error().c_str());
    return 1;
  }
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
  return base_folders::dataFolderIn(executable.parent_path().parent_path()) / "build-info.json";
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
  // 0. Before any thread of ours allocates.
  ProcessHeap::keepLargeBlocksInHeap();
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

  // 4. One instance per user. A later launch hands its URLs to the running
  //    instance and ends; it needs no display for that.
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && URLControl::looksLikeOwnURL(argv[i])) urls.emplace_back(argv[i]);
  }
  auto guard = InstanceGuard::claim(InstanceGuard::defaultFolder());
  if (!guard) {
    std::fprintf(stderr, "orvane: cannot check for a running instance: %s\n", guard.error().c_str());
    return 1;
  }
  if (guard->role() == InstanceGuard::Role::secondary) return handOver(*guard, urls);

  //    The tray-only application. Qt takes the platform of the session's
  //    desktop backend (wayland in a Wayland session, never XWayland; xcb
  //    otherwise) unless the user chose one. No window is open, so nothing
  //    shows in the taskbar, and closing the last window that ever opens
  //    leaves the application running in the tray.
  const DesktopSession session = DesktopBackend::current().session;
  ::setenv("QT_QPA_PLATFORM", DesktopBackend::qtPlatform(session), /*overwrite=*/0);
  // A lost display ends the process at once, with exit status 1 and a log
  // line, whoever notices it first: an X connection of ours or the toolkit.
  DisplayLoss::setHandler(&DisplayLoss::endProcess);
  DisplayConnectionWatch::install();
  QApplication application(argc, argv);
  DisplayConnectionWatch::applicationMade();
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setOrganizationName(QStringLiteral("brevik"));
  QCoreApplication::setApplicationName(QStringLiteral("orvane"));

  // SIGTERM and SIGINT quit the event loop, the path of the Quit row.
  TerminationSignals terminationSignals;
  AppShell shell(std::move(transportFactory), std::move(transcriberFactory), std::move(featureProvider));
  InstanceListener listener(guard->socketPath(), [&shell](const std::vector<std::string>& received) {
    shell.open(received);
  });
  if (auto listening = listener.listen(); !listening) {
    Log::app().warn("instance: cannot listen on {}: {}", guard->socketPath().string(), listening.error());
  }
  // The launch sequence runs in the event loop; the instance's own URLs follow it.
  QTimer::singleShot(0, &shell, [&shell, urls] {
    shell.applicationDidFinishLaunching();
    shell.open(urls);
  });
  DisplayConnectionWatch::eventLoopStarting();
  const int status = QApplication::exec();
  DisplayConnectionWatch::eventLoopEnded();
  return status;
}

}  // namespace orvane
