// orvane-settings-preview --pane <raw value> [--screenshot <file.png>]
//
// Shows one Settings pane over a settings model that saves into a fresh
// temporary XDG_CONFIG_HOME, whose config file it prints first. With
// --screenshot it grabs the pane once it is shown, writes the PNG and exits.
#include <QApplication>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "OrvaneApp/Settings/SettingsPreview.h"

int main(int argc, char** argv) {
  std::string paneName;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--pane" && i + 1 < argc) {
      paneName = argv[++i];
    } else if (argument == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else {
      std::fprintf(stderr, "usage: orvane-settings-preview --pane <name> [--screenshot <file.png>]\n");
      return 2;
    }
  }
  auto pane = orvane::fromString<orvane::SettingsPane>(paneName);
  if (!pane) {
    std::fprintf(stderr, "orvane-settings-preview: unknown pane \"%s\"\n", paneName.c_str());
    return 2;
  }

  QTemporaryDir configHome;
  if (!configHome.isValid()) {
    std::fprintf(stderr, "orvane-settings-preview: no temporary folder\n");
    return 1;
  }
  setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);

  QApplication application(argc, argv);
  orvane::SettingsPreview preview;
  std::printf("config: %s\n", preview.configFile().c_str());
  std::fflush(stdout);

  std::unique_ptr<QWidget> view = orvane::makeSettingsPaneView(*pane, preview.model());
  if (!view) {
    std::fprintf(stderr, "orvane-settings-preview: the %s pane is not in this build\n", paneName.c_str());
    return 1;
  }
  QScrollArea window;
  window.setWindowTitle(QString("Orvane Settings — ") + QString::fromStdString(paneName));
  window.setWidgetResizable(true);
  window.setWidget(view.release());
  window.resize(760, 620);
  window.show();

  if (!screenshot.empty()) {
    QTimer::singleShot(0, &window, [&] {
      // The whole pane, also the part below the scroll area's fold.
      QWidget* pane = window.widget();
      pane->resize(pane->width(), std::max(pane->height(), pane->sizeHint().height()));
      bool saved = pane->grab().save(QString::fromStdString(screenshot), "PNG");
      application.exit(saved ? 0 : 1);
    });
  }
  return application.exec();
}
