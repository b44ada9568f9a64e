#include "OrvaneApp/Launch/Welcome.h"

#include "OrvaneApp/Backend/NativeWindows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <vector>


#include "OrvaneKit/Input/PCKeyNames.h"

namespace orvane::Welcome {
namespace {

// "A", "A or B", "A, B or C".
std::string joined(const std::vector<std::string>& words, const std::string& last) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " " + last + " " : ", ";
    text += words[i];
  }
  return text;
}

// Qt's stays-on-top hint only sets the state property while the window is
// unmapped, which some window managers never read for a dialog; for a mapped
// window EWMH wants a _NET_WM_STATE message to the root window, which every one
// of them handles.
void askToKeepAbove(QWindow* window) { NativeWindows::keepAbove(window); }

// Sends the request once the window manager has mapped the window (its first
// exposure), and then lets go.
class KeepAboveOnceMapped final : public QObject {
 public:
  explicit KeepAboveOnceMapped(QWindow* window) : QObject(window), window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
      askToKeepAbove(window_);
      window_->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  QWindow* window_;
};

}  // namespace

std::optional<std::string> missingKeys(Modifier chord, std::optional<Modifier> available) {
  if (!available) return std::nullopt;
  std::vector<std::string> missing;
  for (const PCKey& key : pcKeyTable()) {
    if (!chord.contains(key.kind)) continue;
    if (!available->contains(key.kind)) {
      missing.emplace_back(key.name);
    } else if (!key.left.isEmpty() && chord.contains(key.left) && !available->contains(key.left)) {
      missing.push_back(pcKeys(key.kind | key.left));
    } else if (!key.right.isEmpty() && chord.contains(key.right) && !available->contains(key.right)) {
      missing.push_back(pcKeys(key.kind | key.right));
    }
  }
  if (missing.empty()) return std::nullopt;
  return joined(missing, "or");
}

std::optional<std::string> missingKeyNote(Modifier chord, std::optional<Modifier> available) {
  const auto keys = missingKeys(chord, available);
  if (!keys) return std::nullopt;
  return "this keyboard has no " + *keys + " key — choose a chord in Settings → Gestures";
}

std::string informativeText(const Configuration& configuration, const std::set<FeatureID>& features,
                            std::optional<Modifier> available, bool inputAccessGranted,
                            const DesktopSession& session, const std::vector<std::string>& unavailable) {
  auto gesture = [&](const Chord& chord, const char* does) {
    std::string line = "• " + pcKeys(chord.modifiers) + " — " + does;
    if (auto note = missingKeyNote(chord.modifiers, available)) line += " (" + *note + ")";
    return line + ".";
  };
  std::string text;
  if (!session.hasWindowServices()) {
    text = desktopSessionNote(session, unavailable);
  } else {
    text = gesture(configuration.moveChord, "drag the window under your cursor") + "\n" +
           gesture(configuration.resizeChord, "resize it");
    if (session.isWayland()) text += "\n\n" + desktopSessionNote(session, unavailable);
  }
  if (!inputAccessGranted && !session.isWayland()) {
    text +=
        "\n\nOrvane needs input access to do this: an X11 session whose server offers the XInput2 and XTest "
        "extensions. The tray icon's “Input access” row checks again.";
  }
  // The tray shows a submenu for each of these features the build has.
  std::vector<std::string> submenus;
  if (features.contains(FeatureID::speechToText)) submenus.emplace_back("“Speech to Text”");
  if (features.contains(FeatureID::windowSearch)) submenus.emplace_back("“Window Search”");
  if (features.contains(FeatureID::agent)) submenus.emplace_back("“Agent (experimental)”");
  if (!submenus.empty()) {
    text +=
        "\n\nOptional AI features (dictation, window search, an experimental agent) are off by default — enable "
        "them under " +
        joined(submenus, "and") + " in the tray icon.";
  }
  return text;
}

QWidget* present(const std::string& informativeText, std::function<void()> dismissed, QWidget* parent) {
  auto* alert = new QMessageBox(parent);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setObjectName(QStringLiteral("WelcomeAlert"));
  alert->setIcon(QMessageBox::NoIcon);
  alert->setWindowTitle(QStringLiteral("Orvane"));
  alert->setText(QStringLiteral("Welcome to Orvane"));
  alert->setInformativeText(QString::fromStdString(informativeText));
  QPushButton* proceed = alert->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
  alert->setDefaultButton(proceed);
  alert->setWindowFlag(Qt::WindowStaysOnTopHint);
  alert->setWindowModality(Qt::NonModal);
  // "Continue", Return, Escape and the title bar's close button all end here.
  QObject::connect(alert, &QMessageBox::finished, alert, [dismissed = std::move(dismissed)](int) {
    if (dismissed) dismissed();
  });
  alert->winId();  // the native window, to watch for its mapping
  new KeepAboveOnceMapped(alert->windowHandle());
  alert->show();
  return alert;
}

}  // namespace orvane::Welcome
