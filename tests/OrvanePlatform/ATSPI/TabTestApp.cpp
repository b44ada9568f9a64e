// A window with four tabs for the AT-SPI tests. Reads commands on stdin:
//   close <index>   closes that tab
// and answers each with "ok".
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTabWidget>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // A main window, as applications have: AT-SPI reports it as a frame.
  QMainWindow window;
  window.setWindowTitle("Tab test");
  auto& tabs = *new QTabWidget;
  window.setCentralWidget(&tabs);
  for (const char* name : {"First tab", "Second tab", "Third tab", "Fourth tab"}) {
    tabs.addTab(new QLabel(QString::fromUtf8(name)), QString::fromUtf8(name));
  }
  window.resize(640, 400);
  window.show();
  QSocketNotifier commands(0, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      app.quit();
      return;
    }
    if (line.rfind("close ", 0) == 0) tabs.removeTab(std::stoi(line.substr(6)));
    std::cout << "ok" << std::endl;
  });
  return app.exec();
}
