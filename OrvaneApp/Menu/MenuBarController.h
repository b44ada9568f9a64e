#pragma once

#include "OrvaneKit/Session/DesktopSession.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "OrvaneApp/Menu/ChordEditor.h"
#include "OrvaneApp/Menu/MenuBarSnapshot.h"
#include "OrvaneKit/Config/Anchor.h"
#include "OrvaneKit/Geometry/SideFraction.h"
#include "OrvaneKit/Geometry/ZoneKind.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace orvane {

// The application's presence when no window is open: one tray icon and the
// menu under it. The menu is built once; every later change reaches it through
// render(), which rewrites titles, ticks, enabled flags and visibility from a
// snapshot. A click on a row calls one of the callbacks below, which the
// application wires to the coordinator and the shell; an empty callback makes
// its row do nothing. Main thread only.
class MenuBarController : public QObject {
  Q_OBJECT

 public:
  explicit MenuBarController(QObject* parent = nullptr);
  ~MenuBarController() override;
  MenuBarController(const MenuBarController&) = delete;
  MenuBarController& operator=(const MenuBarController&) = delete;

  void render(const MenuBarSnapshot& snapshot);
  // The modifiers the keymap can give (nothing: unknown), for the note the
  // Move and Resize rows carry when their chord needs a key it lacks. Takes
  // effect at the next render.
  void setKeymapModifiers(std::optional<Modifier> modifiers) { keymapModifiers_ = modifiers; }
  // The session the app runs in: in a Wayland session the input-access row
  // says how the chords reach Orvane there, or that they are off. Before render().
  void setDesktopSession(DesktopSession session) { session_ = std::move(session); }

  // The widest a row's title is drawn, in pixels, so that no menu is wider
  // than about 420: in a submenu, and in the menu itself, which also holds
  // the shortcut column. A longer title is cut with an ellipsis and given
  // whole in the row's tooltip, whatever a status or failure note says.
  static constexpr int maxRowTextWidth = 340;
  static constexpr int maxTopRowTextWidth = 300;
  // Sets `row`'s title to `text`, cut to its menu's width; `details` (else the
  // whole text when it was cut) becomes the row's tooltip.
  static void setRowText(QAction* row, const std::string& text, const std::string& details = {});

  QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
  QMenu* menu() const { return menu_.get(); }
  // Whether the icon shows the active (engine running) state.
  bool showsActiveIcon() const { return iconActive_; }

  // The callbacks, in the order of their rows.
  std::function<void(bool)> onToggleMove;
  std::function<void(bool)> onToggleResize;
  std::function<void(Modifier)> onSetMoveChord;
  std::function<void(Modifier)> onSetResizeChord;
  std::function<void(Anchor)> onSetAnchor;
  std::function<void(bool)> onToggleSnapEnabled;
  std::function<void(ZoneKind, bool)> onToggleZoneKind;
  std::function<void(SideFraction)> onSetSideFraction;
  std::function<void(bool)> onToggleSTTEnabled;
  std::function<void(SpeechBackend)> onSetSTTBackend;
  std::function<void(bool)> onToggleHyperMode;
  std::function<void(bool)> onToggleAgentEnabled;
  std::function<void()> onRunAgentGoal;
  std::function<void()> onShowScreenInventory;
  std::function<void()> onAbortAgent;
  std::function<void(bool)> onToggleWindowSearchEnabled;
  std::function<void(DescribeBackend)> onSetDescribeBackend;
  std::function<void()> onSearchWindows;
  std::function<void()> onSearchWindowsByVoice;
  std::function<void(Modifier)> onSetSTTHotkey;
  std::function<void(std::string)> onSetVlmModel;
  std::function<void()> onShowModels;
  std::function<void(Permission)> onGrantPermission;
  std::function<void(bool)> onToggleStartAtLogin;
  std::function<void()> onRequestAccessibility;
  std::function<void()> onOpenConfig;
  std::function<void()> onMenuWillOpen;
  std::function<void()> onShowAbout;
  std::function<void()> onQuit;

  // The row action methods. A switch row passes the opposite of its tick; a
  // row whose data is missing or names no case of its type does nothing.
  void toggleMove(QAction* sender);
  void toggleResize(QAction* sender);
  void setAnchorBottomRight();
  void setAnchorNearest();
  void toggleSnapEnabled(QAction* sender);
  void toggleZoneKind(QAction* sender);
  void setSideFraction(QAction* sender);
  void toggleSTTEnabled(QAction* sender);
  void setSTTBackend(QAction* sender);
  void toggleHyperMode(QAction* sender);
  void toggleAgentEnabled(QAction* sender);
  void runAgentGoal();
  void showScreenInventory();
  void abortAgent();
  void toggleWindowSearchEnabled(QAction* sender);
  void setDescribeBackend(QAction* sender);
  void searchWindows();
  void searchWindowsByVoice();
  void setVlmModel(QAction* sender);
  void showModels();
  void toggleStartAtLogin(QAction* sender);
  void requestAccessibility();
  void openConfig();
  void showAbout();
  void quit();
  void grantPermissionAction(QAction* sender);

 private:
  void configureButton(bool active);
  void buildMenu();
  void popUpAtIcon();
  ChordEditor* moveChordEditor();
  ChordEditor* resizeChordEditor();
  ChordEditor* sttHotkeyEditor();
  MenuOpenObserver* menuDelegate();

  std::unique_ptr<QSystemTrayIcon> statusItem_;
  std::unique_ptr<QMenu> menu_;
  QAction* statusLineItem_ = nullptr;
  QAction* modelNoticeItem_ = nullptr;
  QAction* moveItem_ = nullptr;
  QAction* resizeItem_ = nullptr;
  std::unique_ptr<ChordEditor> moveChordEditor_;
  std::unique_ptr<ChordEditor> resizeChordEditor_;
  QAction* anchorBottomRightItem_ = nullptr;
  QAction* anchorNearestItem_ = nullptr;
  QMenu* snapMenu_ = nullptr;
  QAction* snapEnabledItem_ = nullptr;
  std::vector<std::pair<ZoneKind, QAction*>> zoneItems_;
  std::vector<std::pair<SideFraction, QAction*>> sideFractionItems_;
  QMenu* sttMenu_ = nullptr;
  QAction* sttEnabledItem_ = nullptr;
  QAction* sttHyperModeItem_ = nullptr;
  std::vector<std::pair<SpeechBackend, QAction*>> sttBackendItems_;
  std::unique_ptr<ChordEditor> sttHotkeyEditor_;
  QMenu* windowSearchMenu_ = nullptr;
  QAction* windowSearchEnabledItem_ = nullptr;
  std::vector<std::pair<DescribeBackend, QAction*>> describeBackendItems_;
  QAction* searchWindowsItem_ = nullptr;
  QAction* searchWindowsByVoiceItem_ = nullptr;
  std::vector<std::tuple<std::string, std::string, QAction*>> vlmModelItems_;
  QAction* sttModelStatusItem_ = nullptr;
  QAction* windowSearchModelStatusItem_ = nullptr;
  QMenu* agentMenu_ = nullptr;
  QAction* agentEnabledItem_ = nullptr;
  QAction* agentScreenItem_ = nullptr;
  QAction* agentModeItem_ = nullptr;
  QAction* agentPlannerStatusItem_ = nullptr;
  QAction* runAgentItem_ = nullptr;
  QAction* showScreenInventoryItem_ = nullptr;
  QAction* abortAgentItem_ = nullptr;
  QAction* showModelsItem_ = nullptr;
  QAction* sttMicItem_ = nullptr;
  QAction* windowSearchScreenItem_ = nullptr;
  QAction* loginItem_ = nullptr;
  QAction* accessibilityItem_ = nullptr;
  QAction* settingsNotSavedItem_ = nullptr;
  QAction* configurationNoticeItem_ = nullptr;
  QAction* aboutItem_ = nullptr;
  QAction* quitItem_ = nullptr;
  std::unique_ptr<MenuOpenObserver> menuDelegate_;
  bool iconActive_ = false;
  DesktopSession session_;
  std::optional<Modifier> keymapModifiers_;
};

}  // namespace orvane
