#include "OrvaneApp/Settings/SettingsWindowController.h"

#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneApp/Backend/NativeWindows.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "OrvaneApp/About/AppAboutPanel.h"
#include "OrvaneApp/Settings/SettingsView.h"
#include "OrvaneApp/Settings/WheelGuard.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

// The top-level window: closing only hides it, after telling the controller.
class SettingsWindow final : public QWidget {
 public:
  explicit SettingsWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (onClose_) onClose_();
    event->accept();  // hides; the window is kept
  }

 private:
  std::function<void()> onClose_;
};

using Weak = std::weak_ptr<SettingsWindowController*>;

}  // namespace

SettingsWindowController::SettingsWindowController(AppCoordinator& coordinator, Executor& mainThread,
                                                   std::shared_ptr<AlertPresenting> alerts,
                                                   ModelManagerController::RegistryFactory registry,
                                                   std::shared_ptr<RunningApplicationListing> apps)
    : navigation_(std::make_unique<SettingsNavigationModel>()),
      coordinator_(coordinator.weakHandle()),
      mainThread_(mainThread),
      alerts_(std::move(alerts)),
      apps_(std::move(apps)),
      self_(std::make_shared<SettingsWindowController*>(this)) {
  modelManager_ = std::make_unique<ModelManagerController>(coordinator, mainThread, std::move(registry));
  settings_ = std::make_unique<SettingsModel>(coordinator.currentConfiguration());
  wireSettings();
}

SettingsWindowController::~SettingsWindowController() {
  self_.reset();
  if (AppCoordinator* c = coordinator()) c->onConfigDidChange = nullptr;
  // The panes observe the models: they go first.
  view_ = nullptr;
  window_.reset();
  modelManager_.reset();
}

AppCoordinator* SettingsWindowController::coordinator() const {
  auto handle = coordinator_.lock();
  return handle ? *handle : nullptr;
}

bool SettingsWindowController::hasModelManagingFeatures() const {
  AppCoordinator* c = coordinator();
  if (!c) return false;
  const auto features = c->registeredFeatures();
  return features.contains(FeatureID::speechToText) || features.contains(FeatureID::windowSearch) ||
         features.contains(FeatureID::agent);
}

void SettingsWindowController::wireSettings() {
  const Weak weak = self_;
  settings_->onUpdate = [weak](const SettingsModel::Mutation& mutation) {
    auto self = weak.lock();
    if (!self) return;
    AppCoordinator* c = (*self)->coordinator();
    if (!c) return;  // the edit is dropped
    Configuration next = c->config(mutation);
    c->send(AppStateMachine::ConfigChanged{std::move(next)});
    (*self)->syncFromCoordinator();
  };
  settings_->permissionExplanation = DesktopBackend::current().permissionExplanation;
  settings_->onRequestPermission = [weak](Permission permission) {
    auto self = weak.lock();
    if (!self) return;
    if (AppCoordinator* c = (*self)->coordinator()) c->grantPermission(permission);
    // The request may still be open: the model catches up a moment later
    // either way (Qt's timers run on the monotonic clock).
    QTimer::singleShot(permissionSyncDelay, Qt::PreciseTimer, [weak] {
      if (auto later = weak.lock()) (*later)->syncFromCoordinator();
    });
  };
  settings_->onSetStartsAtLogin = [weak](bool on) {
    auto self = weak.lock();
    if (!self) return;
    if (AppCoordinator* c = (*self)->coordinator()) c->setStartsAtLogin(on);
    (*self)->syncFromCoordinator();
  };
  settings_->onOpenConfigFile = [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (AppCoordinator* c = (*self)->coordinator()) c->openConfigFile();
  };
  settings_->onShowAbout = [] { AppAboutPanel::show(); };
  syncFromCoordinator();
}

void SettingsWindowController::syncFromCoordinator() {
  AppCoordinator* c = coordinator();
  if (!c) return;
  c->refreshPermissions();
  // May report a change back through onConfigDidChange; the render inside
  // that nested sync then has nothing new to report, so it stops there.
  c->render();
  settings_->setConfig(c->currentConfiguration());
  settings_->setStartsAtLogin(c->startsAtLogin());
  settings_->setMissing(c->missingPermissionsByFeatureMap());
  settings_->setGranted(c->permissionGrants());
  settings_->setRegistered(c->registeredFeatures());
}

void SettingsWindowController::buildWindow() {
  const Weak weak = self_;
  auto window = std::make_unique<SettingsWindow>([weak] {
    if (auto self = weak.lock()) (*self)->windowWillClose();
  });
  window->setObjectName(QStringLiteral("SettingsWindow"));
  window->setWindowTitle(QStringLiteral("Orvane Settings"));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new SettingsView(
      *settings_, modelManager_->model(), *navigation_,
      [weak] {
        auto self = weak.lock();
        if (self && (*self)->hasModelManagingFeatures()) (*self)->modelManager_->appear();
      },
      alerts_, apps_, window.get());
  layout->addWidget(view_);
  // A wheel over a control scrolls the pane unless the control has the focus.
  new WheelGuard(window.get());
  window->setMinimumSize(minimumWidth, minimumHeight);
  QSize size(initialWidth, initialHeight);
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    // Room for the window manager's frame on a small screen.
    const QSize room = screen->availableGeometry().size() - QSize(32, 64);
    size = size.boundedTo(room).expandedTo(QSize(minimumWidth, minimumHeight));
  }
  window->resize(size);
  window_ = std::move(window);
}

void SettingsWindowController::show(std::optional<SettingsPane> pane) {
  if (pane) navigation_->setSelection(pane);
  if (!window_) buildWindow();

  // Centred on the screen under the pointer, on every show.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  // Within the work area (under sway the bars left out) even when it is
  // narrower than the window's minimum.
  if (screen) NativeWindows::fitIntoWorkArea(*window_, window_->size(), QSize(minimumWidth, minimumHeight), screen);
  window_->show();
  window_->raise();
  window_->activateWindow();

  syncFromCoordinator();
  if (AppCoordinator* c = coordinator()) {
    const Weak weak = self_;
    c->onConfigDidChange = [weak] {
      if (auto self = weak.lock()) (*self)->syncFromCoordinator();
    };
  }
  // The view's show event refreshes the model manager, once per opening.
}

void SettingsWindowController::control(const std::string& action,
                                       const std::map<std::string, std::string>& parameters) {
  if (action == "open") {
    show();
    return;
  }
  if (!hasModelManagingFeatures()) {
    Log::app().info("model-manager control ignored: no model-bearing features in this build");
    return;
  }
  modelManager_->control(action, parameters);
}

void SettingsWindowController::windowWillClose() {
  if (AppCoordinator* c = coordinator()) c->onConfigDidChange = nullptr;
}

}  // namespace orvane
