/*
 * Builds an AppCoordinator whose surroundings a test can steer and inspect, and takes it down in a
 * fixed order. The constructor prepares private directories and the fakes, fills the services and
 * creates the coordinator last; the destructor shuts it down, destroys it and then drains the
 * queue. In between, a test sends events through the arrow operator, pumps queued jobs by hand and
 * reads the log and the fakes. Service callbacks capture the harness's address, so it must stay
 * where it was built.
 */
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneApp/AppCoordinator.h"
#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneKit/Support/Executor.h"
#include "tests/OrvaneApp/Menu/MenuTestApplication.h"
#include "tests/OrvaneApp/Shell/CoordinatorFakes.h"
#include "tests/OrvaneKit/Engine/EngineFakes.h"

namespace orvane::test {

// The coordinator with fakes around it: permissions, store, alerts, the three
// features, the inventory panel and overlay, a window engine over a fake tap,
// and the real tray menu. "Main-thread" jobs wait in a ManualExecutor until
// the test pumps them.
struct CoordinatorOptions {
  bool registerFeatures = true;
  bool withInventoryViews = true;
  AppCoordinatorServices::EngineFactory engineFactory;  // a fake-tap engine when empty
  InferenceTransportFactory transportFactory;           // none for every id when empty
  TranscriberFactory transcriberFactory;                // no speech engines when empty
  std::chrono::milliseconds downloadStallTimeout = ModelDownloadSession::defaultStallTimeout;
  std::shared_ptr<ConfigurationStoring> store;          // the in-memory store when empty
  std::filesystem::path configurationFile = "/nowhere/orvane/config.json";

  static CoordinatorOptions withoutFeatures(bool registered) {
    CoordinatorOptions options;
    options.registerFeatures = registered;
    return options;
  }
};

struct CoordinatorHarness {
  explicit CoordinatorHarness(Configuration configuration = {}, CoordinatorOptions options = {}) {
    menuTestApplication();
    // Start at login reads and writes below XDG_CONFIG_HOME: keep it private.
    configHome = std::filesystem::temp_directory_path() /
                 ("orvane-coordinator-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()));
    // The process id keeps test processes apart and the serial keeps harnesses within one process
    // apart. The variables set next hold for the whole process, so the newest harness decides the
    // directories.
    std::filesystem::create_directories(configHome);
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    // The models directory too.
    ::setenv("XDG_DATA_HOME", (configHome / "data").c_str(), 1);

    permissions = std::make_shared<FakePermissions>(log);
    permissions->set(PermissionStatus{Permission::accessibility});
    store = std::make_shared<MemoryStore>(log);
    alerts = std::make_shared<FakeAlerts>();
    // Without the views both pointers stay null and are handed to the coordinator that way.
    if (options.withInventoryViews) {
      panel = std::make_shared<FakePanel>();
      overlay = std::make_shared<FakeOverlay>();
    }
    menu = std::make_unique<MenuBarController>();

    AppCoordinatorServices services;
    services.permissions = permissions;
    // When a test passes its own store, the harness's `store` is not connected and its `saved`
    // stays empty.
    services.store = options.store ? options.store : store;
    // Every call makes a new tap, so `tap` belongs to the latest engine and is null before the
    // first. `tapInstalls` is read on each call: changing it affects the next engine, not the
    // running one. A custom factory bypasses all of this, including the "makeEngine" entry.
    services.makeEngine = options.engineFactory ? options.engineFactory : [this](const Configuration& c) {
      log.add("makeEngine");
      tap = std::make_shared<FakeEventTap>();
      tap->installs = tapInstalls;
      return std::make_unique<WindowManagerEngine>(c, tap, std::make_shared<FakeWindowController>(),
                                                   ScreenSnapshot({Rect(0, 0, 1280, 800)}), FrameProfiling::off);
    };
    if (options.registerFeatures) services.featureDescriptors = descriptors();
    services.transportFactory = options.transportFactory ? options.transportFactory : noInferenceTransport();
    services.transcriberFactory = options.transcriberFactory;
    services.downloadStallTimeout = options.downloadStallTimeout;
    services.menu = menu.get();
    services.mainThread = &mainThread;
    services.alerts = alerts;
    services.screenInventoryPanel = panel;
    services.screenInventoryOverlay = overlay;
    services.currentScreens = [this] {
      log.add("currentScreens");
      return ScreenSnapshot({Rect(0, 0, 1280, 800)});
    };
    services.configurationFile = options.configurationFile;
    coordinator = std::make_unique<AppCoordinator>(configuration, std::move(services));
  }

  ~CoordinatorHarness() {
    // A test may have ended the coordinator early.
    if (coordinator) coordinator->shutdown();
    // Destroyed before the pump, so jobs still queued run without a coordinator but with the log
    // and the fakes alive.
    coordinator.reset();
    pump();
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, which would end the
    // process from a destructor.
    std::filesystem::remove_all(configHome, ignored);
  }

  std::vector<FeatureDescriptor> descriptors() {
    auto make = [this](FeatureID id) {
      return FeatureDescriptor{
          .id = id,
          .requiredPermissions = requiredPermissions(id),
          .isEnabled =
              [id](const Configuration& c) {
                // Reads the configuration passed in rather than the one the harness began with, so
                // switching a feature later takes effect.
                switch (id) {
                  case FeatureID::speechToText: return c.speechToText.enabled;
                  case FeatureID::windowSearch: return c.windowSearch.enabled;
                  case FeatureID::agent: return c.agent.enabled;
                  case FeatureID::windowManager: return false;
                }
                return false;
              },
          .makeRuntime = [this, id](const Configuration&) -> std::shared_ptr<FeatureRuntime> {
            switch (id) {
              // Assigns and returns in one step: `search` and `agent` point at the runtime made
              // last and stay null until the coordinator asks for one.
              case FeatureID::windowSearch: return search = std::make_shared<FakeWindowSearch>(log);
              case FeatureID::agent: return agent = std::make_shared<FakeAgent>(log);
              default: return std::make_shared<FakeRuntime>(std::string(toString(id)), log);
            }
          },
      };
    };
    return {make(FeatureID::speechToText), make(FeatureID::windowSearch), make(FeatureID::agent)};
  }

  // Runs the queued main-thread jobs and Qt's events until none is left.
  void pump() {
    // A job may queue another or post a Qt event, hence the rounds; the cap of 100 stops a job
    // that keeps requeuing itself from hanging the test.
    for (int round = 0; round < 100; ++round) {
      QCoreApplication::processEvents();
      if (mainThread.runPending() == 0) break;
    }
  }

  // Pumps until `done` holds; false after ten seconds.
  template <class Done>
  bool pumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds returns true without
    // running any job.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // Sleeps only when no job ran, giving worker threads time without slowing a busy queue.
      if (mainThread.runPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  AppCoordinator& operator*() { return *coordinator; }
  AppCoordinator* operator->() { return coordinator.get(); }

  // The first row of the menu: the status line.
  std::string statusLine() const { return dumpMenu(*menu->menu()).substr(0, dumpMenu(*menu->menu()).find('\n')); }

  static int& serial() {
    static int value = 0;
    return value;
  }

  // Declared first and so destroyed last, because the fakes below keep references to it.
  CallLog log;
  ManualExecutor mainThread;
  std::filesystem::path configHome;
  std::shared_ptr<FakePermissions> permissions;
  std::shared_ptr<MemoryStore> store;
  std::shared_ptr<FakeAlerts> alerts;
  std::shared_ptr<FakePanel> panel;
  std::shared_ptr<FakeOverlay> overlay;
  std::unique_ptr<MenuBarController> menu;
  std::shared_ptr<FakeEventTap> tap;
  bool tapInstalls = true;
  std::shared_ptr<FakeWindowSearch> search;
  std::shared_ptr<FakeAgent> agent;
  // Holds raw pointers to `menu` and `mainThread` through its services, so it comes after them
  // here and is destroyed before them.
  std::unique_ptr<AppCoordinator> coordinator;
};

}  // namespace orvane::test
