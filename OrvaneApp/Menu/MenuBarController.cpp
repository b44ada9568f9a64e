/*
 * Builds the tray icon's menu once and afterwards only repaints it from snapshots. buildMenu()
 * creates the rows and keeps pointers to those that change; render() sets their text, ticks,
 * visibility and enabled state. A click does not change the menu's state by itself: the handlers
 * turn the row's tick or data into a wish and pass it to the owner through the callbacks, and the
 * result shows at the next render(). The chord editors follow the same path, with a draft of their
 * own until their submenu closes.
 */
#include "OrvaneApp/Menu/MenuBarController.h"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvaneApp/Launch/Welcome.h"
#include "OrvaneApp/Menu/TrayIcons.h"
#include "OrvaneKit/Input/PCKeyNames.h"
#include "OrvaneKit/Models/ModelIDs.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "OrvaneKit/State/MenuRows.h"
#include "OrvaneKit/State/MenuTitles.h"

namespace orvane {
namespace {

// What a dictation row says while its endpoint backend has no endpoint.
constexpr std::string_view noEndpointNote = "no endpoint set; using the built-in recogniser";

// These backends depend on an endpoint from the configuration; render() combines this test with
// api.isConfigured() to decide when the note above applies.
bool isEndpointBackend(SpeechBackend backend) {
  return backend == SpeechBackend::localAPI || backend == SpeechBackend::remoteAPI;
}

// The size is passed along because a string_view need not end in a null byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QAction* header(QMenu* menu, const char* title) {
  QAction* row = menu->addAction(qs(title));
  row->setEnabled(false);
  return row;
}

QAction* staticRow(QMenu* menu) {
  QAction* row = menu->addAction(QString());
  row->setEnabled(false);
  return row;
}

// The represented object of a row as a case of an enumeration with raw names.
template <typename Enum>
std::optional<Enum> representedCase(const QAction* sender) {
  if (!sender) return std::nullopt;
  const QVariant data = sender->data();
  // A row without data, or with data of another type, yields nothing, and the handler then makes
  // no call.
  if (data.typeId() != QMetaType::QString) return std::nullopt;
  return fromString<Enum>(data.toString().toStdString());
}

template <typename Callback, typename... Args>
void call(const Callback& callback, Args&&... args) {
  // An owner may leave a callback unset; the click then has no effect.
  if (callback) callback(std::forward<Args>(args)...);
}

}  // namespace

MenuBarController::MenuBarController(QObject* parent)
    : QObject(parent), statusItem_(std::make_unique<QSystemTrayIcon>()), menu_(std::make_unique<QMenu>()) {
  configureButton(false);
  buildMenu();
  // The whole text of a row cut short, and the details of a short one.
  menu_->setToolTipsVisible(true);
  // Tooltip visibility is set per menu, so each submenu needs its own call, and this has to follow
  // buildMenu(), which creates them as children of menu_. The submenus of the chord editors have
  // no such parent and are not reached here.
  for (QMenu* child : menu_->findChildren<QMenu*>()) child->setToolTipsVisible(true);
  menuDelegate()->observe(menu_.get());
  // The tray icon does not take ownership of the menu; menu_ keeps it.
  statusItem_->setContextMenu(menu_.get());
  // The menu also opens on a plain click, as a status item does.
  connect(statusItem_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) popUpAtIcon();
    // A tray host that shows no exported menu (swaybar) asks the icon for
    // its context menu instead; X11 trays show it themselves.
    if (reason == QSystemTrayIcon::Context && NativeWindows::trayMenuOrigin(menu_->sizeHint())) popUpAtIcon();
  });
  // Without a tray host Qt keeps the icon and embeds it once a tray appears.
  statusItem_->show();
}

MenuBarController::~MenuBarController() = default;

// Cuts the text to a width in pixels and keeps what was lost in the tooltip. Given details win;
// otherwise the tooltip is the whole text if it was cut, and empty if it fitted. It is set on
// every call, so a row that gets shorter text does not keep the tooltip of the longer one.
void MenuBarController::setRowText(QAction* row, const std::string& text, const std::string& details) {
  const QString whole = qs(text);
  QFont font = row->font();
  int width = maxRowTextWidth;
  // A row made with addAction(text) has its menu as parent, which supplies the font to measure
  // with and tells the level. Submenus are children of menu_, so their rows keep maxRowTextWidth,
  // while rows of menu_ itself get maxTopRowTextWidth.
  if (QMenu* menu = qobject_cast<QMenu*>(row->parent())) {
    font = menu->font();
    // The menu itself has no parent menu.
    if (!qobject_cast<QMenu*>(menu->parent())) width = maxTopRowTextWidth;
  }
  const QString shown = QFontMetrics(font).elidedText(whole, Qt::ElideRight, width);
  row->setText(shown);
  row->setToolTip(!details.empty() ? qs(details) : shown != whole ? whole : QString());
}

void MenuBarController::popUpAtIcon() {
  // A click opened it, so the pointer is on the icon, unless the session
  // reports no pointer (Wayland). (Qt reports no useful geometry for an icon
  // embedded in an XEmbed tray or shown by a StatusNotifier host.)
  const auto origin = NativeWindows::trayMenuOrigin(menu_->sizeHint());
  menu_->popup(origin ? *origin : QCursor::pos());
}

// The first call comes from buildMenu() and creates the editor; later calls return the same one,
// so render() updates the submenu already in the menu. The lambda looks up onSetMoveChord only
// when a chord is committed, which lets the owner assign the callback after construction. The
// other two editors and menuDelegate() work the same way.
ChordEditor* MenuBarController::moveChordEditor() {
  if (!moveChordEditor_) {
    moveChordEditor_ = std::make_unique<ChordEditor>("Move Chord", [this](Modifier m) { call(onSetMoveChord, m); });
  }
  return moveChordEditor_.get();
}

ChordEditor* MenuBarController::resizeChordEditor() {
  if (!resizeChordEditor_) {
    resizeChordEditor_ =
        std::make_unique<ChordEditor>("Resize Chord", [this](Modifier m) { call(onSetResizeChord, m); });
  }
  return resizeChordEditor_.get();
}

ChordEditor* MenuBarController::sttHotkeyEditor() {
  if (!sttHotkeyEditor_) {
    sttHotkeyEditor_ =
        std::make_unique<ChordEditor>("Dictation Hotkey", [this](Modifier m) { call(onSetSTTHotkey, m); });
  }
  return sttHotkeyEditor_.get();
}

MenuOpenObserver* MenuBarController::menuDelegate() {
  if (!menuDelegate_) menuDelegate_ = std::make_unique<MenuOpenObserver>([this] { call(onMenuWillOpen); });
  return menuDelegate_.get();
}

void MenuBarController::configureButton(bool active) {
  iconActive_ = active;
  QIcon icon = trayIcon(active);
  // Without a themed or bundled picture the letter stands in, so the tray entry never has an empty
  // icon because trayIcon() found none.
  if (icon.isNull()) icon = letterIcon(QChar('O'));
  statusItem_->setIcon(icon);
  statusItem_->setToolTip(QStringLiteral("orvane"));
}

// Runs once, from the constructor. The order of the calls is the order of the rows on screen. Rows
// added with an empty title get their text in render(), and the pointers stored here must all be
// set before render() runs, since it uses them without a null check.
void MenuBarController::buildMenu() {
  QMenu* menu = menu_.get();
  // A checkable row: Qt flips the tick before `triggered`; the flip is undone
  // so the action reads the tick as it was, and only render() changes it.
  auto row = [this](QMenu* into, const QString& title, void (MenuBarController::*action)(QAction*)) {
    QAction* item = into->addAction(title);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, item, action](bool checked) {
      // setChecked() does not emit `triggered`, so undoing the flip cannot start the handler a
      // second time.
      item->setChecked(!checked);
      (this->*action)(item);
    });
    return item;
  };
  // Commands have no tick to read or restore, so their handlers take no sender.
  auto command = [this](QMenu* into, const QString& title, void (MenuBarController::*action)()) {
    QAction* item = into->addAction(title);
    connect(item, &QAction::triggered, this, [this, action] { (this->*action)(); });
    return item;
  };
  auto submenu = [menu](QMenu* into, const char* title) {
    // The top menu is the QObject parent even of a nested submenu, such as "Side Size" inside
    // "Snapping". It deletes the submenus with itself, and setRowText() relies on this parent to
    // tell a submenu's row from a top-level one.
    auto* child = new QMenu(qs(title), menu);
    into->addMenu(child);
    return child;
  };

  statusLineItem_ = staticRow(menu);
  modelNoticeItem_ = staticRow(menu);
  modelNoticeItem_->setVisible(false);
  menu->addSeparator();
  header(menu, "Gestures");
  moveItem_ = row(menu, QString(), &MenuBarController::toggleMove);
  resizeItem_ = row(menu, QString(), &MenuBarController::toggleResize);
  // Only the editor's menu action is added here; the submenu behind it still belongs to the
  // editor.
  menu->addAction(moveChordEditor()->parentItem());
  menu->addAction(resizeChordEditor()->parentItem());
  QMenu* anchor = submenu(menu, "Resize Anchor");
  anchorBottomRightItem_ = anchor->addAction(qs("Bottom-Right (pin top-left)"));
  anchorBottomRightItem_->setCheckable(true);
  // The anchor handlers take no row, so these two are wired by hand instead of through `row`. The
  // flip is undone in the same way, and render() keeps exactly the configured anchor ticked.
  connect(anchorBottomRightItem_, &QAction::triggered, this, [this](bool checked) {
    anchorBottomRightItem_->setChecked(!checked);
    setAnchorBottomRight();
  });
  anchorNearestItem_ = anchor->addAction(qs("Nearest Corner"));
  anchorNearestItem_->setCheckable(true);
  connect(anchorNearestItem_, &QAction::triggered, this, [this](bool checked) {
    anchorNearestItem_->setChecked(!checked);
    setAnchorNearest();
  });

  snapMenu_ = submenu(menu, "Snapping");
  snapEnabledItem_ = row(snapMenu_, qs("Enabled"), &MenuBarController::toggleSnapEnabled);
  snapMenu_->addSeparator();
  header(snapMenu_, "Zones");
  // allCases() decides which zone rows exist and in which order. The raw name in the row's data
  // leads from a click back to the case, while zoneItems_ leads from the case to its row for
  // render(). The side sizes and both backend lists are built on the same pattern.
  for (ZoneKind kind : allCases<ZoneKind>()) {
    QAction* item = row(snapMenu_, qs(menuTitle(kind)), &MenuBarController::toggleZoneKind);
    item->setData(qs(toString(kind)));
    zoneItems_.emplace_back(kind, item);
  }
  QMenu* sideSize = submenu(snapMenu_, "Side Size");
  for (SideFraction fraction : allCases<SideFraction>()) {
    QAction* item = row(sideSize, qs(menuTitle(fraction)), &MenuBarController::setSideFraction);
    item->setData(qs(toString(fraction)));
    sideFractionItems_.emplace_back(fraction, item);
  }
  menu->addSeparator();

  sttMenu_ = submenu(menu, "Speech to Text");
  sttEnabledItem_ = row(sttMenu_, qs("Enabled"), &MenuBarController::toggleSTTEnabled);
  sttMicItem_ = sttMenu_->addAction(QString());
  // The data has to be a raw name that fromString<Permission>() reads, because
  // grantPermissionAction() learns the permission from it alone. That lets one handler serve this
  // row and the two screen-capture rows.
  sttMicItem_->setData(qs("microphone"));
  connect(sttMicItem_, &QAction::triggered, this, [this] { grantPermissionAction(sttMicItem_); });
  sttMenu_->addSeparator();
  header(sttMenu_, "Model");
  for (SpeechBackend backend : allCases<SpeechBackend>()) {
    QAction* item = row(sttMenu_, qs(menuTitle(backend)), &MenuBarController::setSTTBackend);
    item->setData(qs(toString(backend)));
    sttBackendItems_.emplace_back(backend, item);
  }
  sttMenu_->addSeparator();
  sttHyperModeItem_ = row(sttMenu_, qs("Compare speech engines"), &MenuBarController::toggleHyperMode);
  sttMenu_->addSeparator();
  sttMenu_->addAction(sttHotkeyEditor()->parentItem());
  sttMenu_->addSeparator();
  sttModelStatusItem_ = staticRow(sttMenu_);

  windowSearchMenu_ = submenu(menu, "Window Search");
  windowSearchEnabledItem_ = row(windowSearchMenu_, qs("Enabled"), &MenuBarController::toggleWindowSearchEnabled);
  windowSearchScreenItem_ = windowSearchMenu_->addAction(QString());
  windowSearchScreenItem_->setData(qs("screenRecording"));
  connect(windowSearchScreenItem_, &QAction::triggered, this,
          [this] { grantPermissionAction(windowSearchScreenItem_); });
  windowSearchMenu_->addSeparator();
  header(windowSearchMenu_, "Describe");
  for (DescribeBackend backend : allCases<DescribeBackend>()) {
    QAction* item = row(windowSearchMenu_, qs(menuTitle(backend)), &MenuBarController::setDescribeBackend);
    item->setData(qs(toString(backend)));
    describeBackendItems_.emplace_back(backend, item);
  }
  QMenu* vlm = submenu(windowSearchMenu_, "VLM Model");
  for (const VLMModelSpec& spec : VLMModelCatalog::models(ModelModality::vision)) {
    QAction* item = row(vlm, qs(spec.displayName), &MenuBarController::setVlmModel);
    // Models are identified by their repository id, not by an enumeration, so setVlmModel()
    // forwards this string as it is. The display name is kept beside the row because render()
    // composes the title from it again each time; the row's own text may already carry a status or
    // be cut short.
    item->setData(qs(spec.repoID));
    vlmModelItems_.emplace_back(spec.repoID, spec.displayName, item);
  }
  windowSearchMenu_->addSeparator();
  searchWindowsItem_ = command(windowSearchMenu_, qs("Search Windows…"), &MenuBarController::searchWindows);
  searchWindowsByVoiceItem_ =
      command(windowSearchMenu_, qs("Search Windows by Voice…"), &MenuBarController::searchWindowsByVoice);
  windowSearchMenu_->addSeparator();
  windowSearchModelStatusItem_ = staticRow(windowSearchMenu_);

  agentMenu_ = submenu(menu, "Agent (experimental)");
  agentEnabledItem_ = row(agentMenu_, qs("Enabled"), &MenuBarController::toggleAgentEnabled);
  agentScreenItem_ = agentMenu_->addAction(QString());
  agentScreenItem_->setData(qs("screenRecording"));
  connect(agentScreenItem_, &QAction::triggered, this, [this] { grantPermissionAction(agentScreenItem_); });
  agentMenu_->addSeparator();
  // The mode and planner rows are for reading only: they stay disabled and have no handler.
  agentModeItem_ = staticRow(agentMenu_);
  agentPlannerStatusItem_ = staticRow(agentMenu_);
  agentMenu_->addSeparator();
  runAgentItem_ = command(agentMenu_, qs("Run Agent Goal…"), &MenuBarController::runAgentGoal);
  showScreenInventoryItem_ =
      command(agentMenu_, qs("Show Screen Inventory"), &MenuBarController::showScreenInventory);
  abortAgentItem_ = command(agentMenu_, qs("Abort (kill-switch)"), &MenuBarController::abortAgent);

  showModelsItem_ = command(menu, qs("Settings…"), &MenuBarController::showModels);
  menu->addSeparator();
  loginItem_ = row(menu, qs("Start at Login"), &MenuBarController::toggleStartAtLogin);
  menu->addSeparator();
  // Ticked means granted. The row is enabled only while a grant is needed, so a click is always a
  // request and its handler needs neither tick nor data.
  accessibilityItem_ = menu->addAction(QString());
  accessibilityItem_->setCheckable(true);
  connect(accessibilityItem_, &QAction::triggered, this, [this](bool checked) {
    accessibilityItem_->setChecked(!checked);
    requestAccessibility();
  });
  menu->addSeparator();
  // Its details are in the tooltip.
  configurationNoticeItem_ = staticRow(menu);
  configurationNoticeItem_->setVisible(false);
  menu->setToolTipsVisible(true);
  settingsNotSavedItem_ = staticRow(menu);
  settingsNotSavedItem_->setText(qs("Settings are not being saved"));
  settingsNotSavedItem_->setVisible(false);
  command(menu, qs("Open Config File…"), &MenuBarController::openConfig);
  menu->addSeparator();
  // The names in the last two rows come from the snapshot, so both stay blank until the first
  // render().
  aboutItem_ = command(menu, QString(), &MenuBarController::showAbout);
  quitItem_ = command(menu, QString(), &MenuBarController::quit);
  // Shown in the row; the application-wide shortcut is installed with the
  // application, so here it only acts while the menu is open.
  quitItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quitItem_->setShortcutContext(Qt::WidgetShortcut);
  quitItem_->setShortcutVisibleInContextMenu(true);
}

// Writes the state of the rows from the snapshot and does not build on what an earlier call left,
// so it can be repeated freely. Two inputs lie outside the snapshot, keymapModifiers_ and
// session_; a change to either shows only at the next call.
void MenuBarController::render(const MenuBarSnapshot& snapshot) {
  const AppViewState& view = snapshot.viewState;
  const Configuration& c = view.configuration;
  auto contains = [](const auto& table, const auto& key) { return table.find(key) != table.end(); };
  auto missing = [&](FeatureID feature, Permission permission) {
    // A feature without an entry counts as missing nothing, so its permission rows read as
    // granted.
    auto it = snapshot.missingPermissions.find(feature);
    return it != snapshot.missingPermissions.end() && it->second.contains(permission);
  };
  auto running = [&](FeatureID feature) {
    // A feature without an entry counts as not running, which leaves the commands that need it
    // disabled.
    auto it = snapshot.featureRunStates.find(feature);
    return it != snapshot.featureRunStates.end() && it->second.kind == FeatureRunState::Kind::running;
  };
  auto statusLabel = [&](FeatureID feature) {
    auto it = snapshot.modelStatuses.find(feature);
    return it == snapshot.modelStatuses.end() ? std::string("—") : it->second.menuLabel();
  };
  auto apply = [](QAction* item, const PermissionMenuItemState& state) {
    item->setText(qs(state.title));
    item->setEnabled(state.enabled);
  };

  configureButton(view.menuBarActive);
  setRowText(statusLineItem_, view.statusLine);
  setRowText(modelNoticeItem_, snapshot.modelNotice);
  // An empty notice hides the row altogether, so no blank line is left in the menu.
  modelNoticeItem_->setVisible(!snapshot.modelNotice.empty());

  // "Resize  (Super + Hyper ⚠)", the missing key in the tooltip.
  auto gestureTitle = [this](QAction* row, const char* title, Modifier chord) {
    const std::string keys = pcKeys(chord);
    // With an unknown keymap there is no note, so the row shows the plain chord; the warning sign
    // needs a key known to be absent.
    const auto note = Welcome::missingKeyNote(chord, keymapModifiers_);
    setRowText(row, std::string(title) + "  (" + keys + (note ? " \u26A0)" : ")"), note ? keys + ": " + *note : "");
  };
  gestureTitle(moveItem_, "Move", c.moveChord.modifiers);
  moveItem_->setChecked(c.moveEnabled);
  gestureTitle(resizeItem_, "Resize", c.resizeChord.modifiers);
  resizeItem_->setChecked(c.resizeEnabled);
  moveChordEditor()->render(c.moveChord.modifiers);
  resizeChordEditor()->render(c.resizeChord.modifiers);
  anchorBottomRightItem_->setChecked(c.resizeAnchor == Anchor::bottomRight);
  anchorNearestItem_->setChecked(c.resizeAnchor == Anchor::nearestCorner);

  snapEnabledItem_->setChecked(c.snap.enabled);
  snapMenu_->setTitle(qs(c.snap.enabled ? "Snapping" : "Snapping (off)"));
  // The ticks follow the configuration even while snapping is off. The rows are only disabled, so
  // the stored choice stays readable and applies again once snapping is turned on.
  for (const auto& [kind, item] : zoneItems_) {
    item->setChecked(c.snap.zones.contains(kind));
    item->setEnabled(c.snap.enabled);
  }
  for (const auto& [fraction, item] : sideFractionItems_) {
    item->setChecked(fraction == c.snap.sideFraction);
    item->setEnabled(c.snap.enabled);
  }

  settingsNotSavedItem_->setVisible(snapshot.settingsNotSaved);
  setRowText(configurationNoticeItem_, snapshot.configurationNotice, snapshot.configurationNoticeDetail);
  configurationNoticeItem_->setVisible(!snapshot.configurationNotice.empty());
  // A submenu's menuAction() is its row in the parent menu, so hiding it removes the whole submenu
  // from view. The rows inside are still updated below and are current if the feature is
  // registered later.
  sttMenu_->menuAction()->setVisible(snapshot.registeredFeatures.contains(FeatureID::speechToText));
  windowSearchMenu_->menuAction()->setVisible(snapshot.registeredFeatures.contains(FeatureID::windowSearch));
  agentMenu_->menuAction()->setVisible(snapshot.registeredFeatures.contains(FeatureID::agent));
  sttMenu_->setTitle(qs("Speech to Text"));
  windowSearchMenu_->setTitle(qs("Window Search"));
  agentMenu_->setTitle(qs("Agent (experimental)"));

  const SpeechToTextConfiguration& stt = c.speechToText;
  sttEnabledItem_->setChecked(stt.enabled);
  // The feature's own switch stays enabled even when the feature is off; otherwise it could not be
  // turned on from this menu.
  sttEnabledItem_->setEnabled(true);
  // A download the model manager runs, by model id.
  auto download = [&](const std::string& id) -> std::optional<ModelStatus> {
    auto it = snapshot.downloads.find(id);
    if (it == snapshot.downloads.end()) return std::nullopt;
    return ModelStatus::downloading(it->second);
  };
  // An endpoint backend chosen without an endpoint dictates with the built-in recogniser.
  const bool endpointMissing = isEndpointBackend(stt.backend) && !stt.api.isConfigured();
  for (const auto& [backend, item] : sttBackendItems_) {
    // Three sources are tried, and the later one wins: the engine's status, a running download of
    // this backend's model, and, for the chosen backend only, the note that its endpoint is
    // missing.
    std::optional<ModelStatus> status;
    if (auto it = snapshot.sttEngineStatuses.find(backend); it != snapshot.sttEngineStatuses.end()) {
      status = it->second;
    }
    if (auto running = download(modelID(backend))) status = running;
    std::optional<std::string> note = sttTransientNote(status);
    if (backend == stt.backend && endpointMissing) note = std::string(noEndpointNote);
    // Outside the comparison the roster gets the backend as chosen, even if its endpoint is
    // missing, so the row and its note speak of the user's choice. While engines are compared it
    // gets effectiveBackend() instead.
    const SttRosterRowState state =
        SttMenuRoster::row(backend, stt.hyperMode, stt.enabled, stt.hyperMode ? stt.effectiveBackend() : stt.backend,
                           contains(snapshot.sttDownloadedBackends, backend), note);
    item->setChecked(state.checked);
    item->setEnabled(state.enabled);
    // In a race the tick says which engines race: what the race note adds
    // goes to the tooltip, which keeps the row short.
    std::string suffix = state.statusSuffix;
    // The texts must match the end of the roster's suffix exactly, with both leading spaces, or
    // the note stays in the row. A suffix of just "  · racing" becomes empty: the row shows the
    // title alone and the tooltip the title with "  · racing". Both sizes count bytes, so the
    // multi-byte dot is removed whole.
    for (std::string_view race : {"  \u00B7 racing", "  \u00B7 download to race"}) {
      if (suffix.ends_with(race)) suffix.resize(suffix.size() - race.size());
    }
    const std::string title = std::string(menuTitle(backend));
    // When nothing was removed the details are empty, and setRowText() fills the tooltip only if
    // the text had to be cut.
    setRowText(item, title + suffix, suffix == state.statusSuffix ? std::string() : title + state.statusSuffix);
  }
  sttHyperModeItem_->setChecked(stt.hyperMode);
  sttHyperModeItem_->setEnabled(stt.enabled);

  const AgentConfiguration& agent = c.agent;
  agentEnabledItem_->setChecked(agent.enabled);
  agentEnabledItem_->setEnabled(true);
  agentModeItem_->setText(qs("Mode: " + std::string(menuTitle(agent.policy.mode))));
  // An endpoint planner has no model files: the row names the model it asks.
  const VLMPlannerConfiguration& planner = agent.vlmPlanner;
  if (planner.backend == PlannerBackend::localAPI || planner.backend == PlannerBackend::remoteAPI) {
    const std::string where = planner.backend == PlannerBackend::localAPI ? "Local API" : "Remote API";
    // A local planner with a model called "abc" reads "Planner: abc (Local API)"; with an empty
    // model name it reads "Planner: Local API (no model name)".
    setRowText(agentPlannerStatusItem_,
               "Planner: " + (planner.api.model.empty() ? where + " (no model name)" : planner.api.model + " (" + where + ")"));
  } else {
    setRowText(agentPlannerStatusItem_, "Planner: " + statusLabel(FeatureID::agent));
  }
  apply(agentScreenItem_, PermissionMenuItem::state("Screen capture", agent.enabled,
                                                     !missing(FeatureID::agent, Permission::screenRecording)));
  // These two commands need the agent to be running; being switched on is not enough, for instance
  // while it is still starting or has failed.
  runAgentItem_->setEnabled(running(FeatureID::agent));
  showScreenInventoryItem_->setEnabled(running(FeatureID::agent));
  // Abort follows the switch and not the run state, so it stays within reach while the agent is
  // enabled but not reported as running.
  abortAgentItem_->setEnabled(agent.enabled);

  sttHotkeyEditor()->render(stt.hotkey.modifiers);

  const WindowSearchConfiguration& search = c.windowSearch;
  windowSearchEnabledItem_->setChecked(search.enabled);
  windowSearchEnabledItem_->setEnabled(true);
  for (const auto& [backend, item] : describeBackendItems_) {
    item->setChecked(backend == search.describeBackend);
    item->setEnabled(search.enabled);
  }
  // True only when search is on and the on-device model does the describing. It goes into the
  // state of each model row and also decides whether the feature's status may speak for the chosen
  // model.
  const bool vlmActive = search.enabled && search.describeBackend == DescribeBackend::onDeviceVLM;
  // A vision model reads ready only when its files are on disk and complete;
  // the window-search status is the OCR's while OCR describes, so it only
  // speaks for the model while the model describes and is downloading or failed.
  auto vlmStatusOf = [&](const std::string& repoID) {
    // Only the chosen model can take its status from a download or from the feature; the others
    // are judged by their files. The order matters: a chosen model whose files are on disk still
    // reads as failed when the feature reports a failure while describing with it, and a running
    // download outranks both.
    if (repoID == search.vlmModel) {
      if (auto running = download(std::string(model_ids::visionMLX))) return *running;
      if (auto it = snapshot.modelStatuses.find(FeatureID::windowSearch);
          vlmActive && it != snapshot.modelStatuses.end() &&
          (it->second.kind() == ModelStatus::Kind::failed || it->second.kind() == ModelStatus::Kind::downloading)) {
        return it->second;
      }
    }
    return snapshot.vlmDownloadedModels.contains(repoID) ? ModelStatus::ready() : ModelStatus::notDownloaded();
  };
  for (const auto& [id, title, item] : vlmModelItems_) {
    const auto spec = VLMModelCatalog::spec(id, ModelModality::vision);
    // An id for which the catalog gives no spec counts as supported; only an explicit false there
    // marks the row as unsupported.
    const bool supported = spec ? spec->runtimeSupported : true;
    const VlmMenuRowState state = VlmMenuRow::row(title, id == search.vlmModel, supported, vlmActive, vlmStatusOf(id));
    item->setChecked(state.checked);
    item->setEnabled(state.enabled);
    setRowText(item, state.title);
  }
  // As with the agent, an enabled feature that is not running leaves its commands disabled.
  searchWindowsItem_->setEnabled(running(FeatureID::windowSearch));
  searchWindowsByVoiceItem_->setEnabled(running(FeatureID::windowSearch));

  apply(sttMicItem_, PermissionMenuItem::state("Microphone", stt.enabled,
                                               !missing(FeatureID::speechToText, Permission::microphone)));
  apply(windowSearchScreenItem_,
        PermissionMenuItem::state("Screen capture", search.enabled,
                                  !missing(FeatureID::windowSearch, Permission::screenRecording)));

  const auto sttRunning = download(modelID(stt.backend));
  // The missing endpoint comes first, because the chosen backend is then not the one that
  // dictates. Next comes a running download of the chosen backend's model, and only then the
  // feature's own status, or a dash if it has none.
  setRowText(sttModelStatusItem_,
             "Model: " + (endpointMissing ? std::string(menuTitle(stt.backend)) + " \u2014 " + std::string(noEndpointNote)
                          : sttRunning    ? sttRunning->menuLabel()
                                          : statusLabel(FeatureID::speechToText)));
  // This row describes the chosen model even while OCR does the describing; it then rests on a
  // running download or on the files alone.
  setRowText(windowSearchModelStatusItem_, "VLM: " + vlmStatusOf(search.vlmModel).menuLabel());

  loginItem_->setChecked(snapshot.startsAtLogin);

  // The texts for an X11 session are written first, and the branches below replace them for the
  // other kinds of session. Because title, tooltip, tick and enabled state are all set before the
  // branches, nothing remains from an earlier render with another session.
  const bool needsGrant = view.accessibilityRow == AccessibilityRow::needsGrant;
  // What the grant stands for here: the X server's input extensions.
  accessibilityItem_->setText(qs(needsGrant ? "Input access: grant…" : "Input access: granted ✓"));
  accessibilityItem_->setToolTip(qs("Orvane reads the pointer and keys through XInput2 and sends input through XTest."));
  accessibilityItem_->setChecked(!needsGrant);
  accessibilityItem_->setEnabled(needsGrant);
  if (session_.kind == DesktopSession::Kind::sway) {
    // While a grant is needed the title keeps asking for it, since the row is then clickable; the
    // session's own text replaces only the "granted" title. The KWin and GNOME Shell branches do
    // the same.
    if (!needsGrant) accessibilityItem_->setText(qs(desktopSessionRow(session_)));
    accessibilityItem_->setToolTip(
        qs("Orvane hears the chords through key bindings it adds to sway and moves windows over sway's IPC socket."));
  } else if (session_.kind == DesktopSession::Kind::kwin) {
    if (!needsGrant) accessibilityItem_->setText(qs(desktopSessionRow(session_)));
    accessibilityItem_->setToolTip(
        qs("Orvane hears the chords through KWin's key-state protocol and moves windows through a KWin script it "
           "loads while it runs."));
  } else if (session_.kind == DesktopSession::Kind::gnomeShell) {
    if (!needsGrant) accessibilityItem_->setText(qs(desktopSessionRow(session_)));
    accessibilityItem_->setToolTip(
        qs("Orvane hears the chords and moves windows through its own GNOME Shell extension, which answers this "
           "Orvane program and no other."));
  } else if (session_.kind == DesktopSession::Kind::waylandUnsupported) {
    // Here the grant state is ignored: even if a grant is reported as needed, the row is unticked,
    // cannot be clicked and explains the session in its tooltip.
    accessibilityItem_->setText(qs(desktopSessionRow(session_)));
    accessibilityItem_->setToolTip(qs(desktopSessionNote(session_)));
    accessibilityItem_->setChecked(false);
    accessibilityItem_->setEnabled(false);
  }

  setRowText(aboutItem_, "About " + snapshot.displayName + "  —  " + snapshot.version);
  quitItem_->setText(qs("Quit " + snapshot.displayName));
}

// The row's tick has been put back before this runs, so isChecked() tells the state before the
// click and its negation is the wish: clicking an unticked "Move" calls onToggleMove with true.
// The other toggle handlers depend on the same order.
void MenuBarController::toggleMove(QAction* sender) { call(onToggleMove, !sender->isChecked()); }
void MenuBarController::toggleResize(QAction* sender) { call(onToggleResize, !sender->isChecked()); }
void MenuBarController::setAnchorBottomRight() { call(onSetAnchor, Anchor::bottomRight); }
void MenuBarController::setAnchorNearest() { call(onSetAnchor, Anchor::nearestCorner); }
void MenuBarController::toggleSnapEnabled(QAction* sender) { call(onToggleSnapEnabled, !sender->isChecked()); }

void MenuBarController::toggleZoneKind(QAction* sender) {
  // Sends the zone together with its wanted state, so the owner need not work out the change from
  // the whole set.
  if (auto kind = representedCase<ZoneKind>(sender)) call(onToggleZoneKind, *kind, !sender->isChecked());
}

void MenuBarController::setSideFraction(QAction* sender) {
  // This is a choice and not a switch, so the tick is not read: clicking the row already ticked
  // sends the same fraction again. The backend and model handlers behave alike.
  if (auto fraction = representedCase<SideFraction>(sender)) call(onSetSideFraction, *fraction);
}

void MenuBarController::toggleSTTEnabled(QAction* sender) { call(onToggleSTTEnabled, !sender->isChecked()); }

void MenuBarController::setSTTBackend(QAction* sender) {
  if (auto backend = representedCase<SpeechBackend>(sender)) call(onSetSTTBackend, *backend);
}

void MenuBarController::toggleHyperMode(QAction* sender) { call(onToggleHyperMode, !sender->isChecked()); }
void MenuBarController::toggleAgentEnabled(QAction* sender) { call(onToggleAgentEnabled, !sender->isChecked()); }
void MenuBarController::runAgentGoal() { call(onRunAgentGoal); }
void MenuBarController::showScreenInventory() { call(onShowScreenInventory); }
void MenuBarController::abortAgent() { call(onAbortAgent); }

void MenuBarController::toggleWindowSearchEnabled(QAction* sender) {
  call(onToggleWindowSearchEnabled, !sender->isChecked());
}

void MenuBarController::setDescribeBackend(QAction* sender) {
  if (auto backend = representedCase<DescribeBackend>(sender)) call(onSetDescribeBackend, *backend);
}

void MenuBarController::searchWindows() { call(onSearchWindows); }
void MenuBarController::searchWindowsByVoice() { call(onSearchWindowsByVoice); }

void MenuBarController::setVlmModel(QAction* sender) {
  // Without the type check, a row with no data would turn into an empty repository id and be sent
  // as a choice.
  if (!sender || sender->data().typeId() != QMetaType::QString) return;
  call(onSetVlmModel, sender->data().toString().toStdString());
}

void MenuBarController::showModels() { call(onShowModels); }
void MenuBarController::toggleStartAtLogin(QAction* sender) { call(onToggleStartAtLogin, !sender->isChecked()); }
void MenuBarController::requestAccessibility() { call(onRequestAccessibility); }
void MenuBarController::openConfig() { call(onOpenConfig); }
void MenuBarController::showAbout() { call(onShowAbout); }
void MenuBarController::quit() { call(onQuit); }

void MenuBarController::grantPermissionAction(QAction* sender) {
  // Only the permission is passed on, not the feature whose submenu was used, so the
  // screen-capture rows of window search and of the agent lead to the same request.
  if (auto permission = representedCase<Permission>(sender)) call(onGrantPermission, *permission);
}

}  // namespace orvane
