#include "OrvaneApp/Launch/Welcome.h"

#include <QMessageBox>
#include <QPushButton>

namespace orvane::Welcome {

std::string pcKeys(Modifier modifiers) {
  struct Key {
    Modifier kind;
    Modifier left;
    Modifier right;
    const char* name;
  };
  // The Super (logo) key plays the part of fn/globe; Hyper that of command.
  const Key keys[] = {
      {Modifier::fn, Modifier(), Modifier(), "Super"},
      {Modifier::control, Modifier::leftControl, Modifier::rightControl, "Ctrl"},
      {Modifier::option, Modifier::leftOption, Modifier::rightOption, "Alt"},
      {Modifier::shift, Modifier::leftShift, Modifier::rightShift, "Shift"},
      {Modifier::command, Modifier::leftCommand, Modifier::rightCommand, "Hyper"},
  };
  std::string text;
  for (const Key& key : keys) {
    if (!modifiers.contains(key.kind)) continue;
    if (!text.empty()) text += " + ";
    if (!key.left.isEmpty() && modifiers.contains(key.left)) {
      text += "Left ";
    } else if (!key.right.isEmpty() && modifiers.contains(key.right)) {
      text += "Right ";
    }
    text += key.name;
  }
  return text.empty() ? "none" : text;
}

std::string informativeText(const Configuration& configuration, bool hasAIFeatures) {
  std::string text = "• " + pcKeys(configuration.moveChord.modifiers) + " — drag the window under your cursor.\n• " +
                     pcKeys(configuration.resizeChord.modifiers) +
                     " — resize it.\n\nOrvane needs Accessibility access to do this. Manage it from the tray icon.";
  if (hasAIFeatures) {
    text +=
        "\n\nOptional AI features (dictation, window search, an experimental agent) are off by default — enable "
        "them under “AI” in the tray icon.";
  }
  return text;
}

void present(const std::string& informativeText, QWidget* parent) {
  QMessageBox alert(parent);
  alert.setObjectName(QStringLiteral("WelcomeAlert"));
  alert.setIcon(QMessageBox::NoIcon);
  alert.setWindowTitle(QStringLiteral("Orvane"));
  alert.setText(QStringLiteral("Welcome to Orvane"));
  alert.setInformativeText(QString::fromStdString(informativeText));
  QPushButton* proceed = alert.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
  alert.setDefaultButton(proceed);
  alert.setWindowFlag(Qt::WindowStaysOnTopHint);
  alert.exec();
}

}  // namespace orvane::Welcome
