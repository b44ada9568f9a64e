// A window with one focused line edit, for the tests of text insertion, typed
// input, verification and settling. Run it with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 to expose it on the accessibility bus.
//
// Options:
//   --class <name>     the WM_CLASS class (and the application's name)
//   --instance <name>  the WM_CLASS instance
//   --title <text>     the window title (default "Line edit test")
//   --text <text>      the text at start
//   --password         password echo (AT-SPI role "password text")
//   --tick <ms>[,<n>]  changes the text every <ms> ms, <n> times (0 or none:
//                      until "untick"); the text becomes "tick 1", "tick 2", …
//
// Prints "window: <id>" once the window is shown, "text: <contents>" on every
// change of the text and "return: <contents>" when Return is pressed in it.
// Reads commands on stdin and answers each with "ok":
//   set <text>                 replaces the whole text
//   select <start> <length>    selects characters
//   caret <position>           moves the caret, clearing the selection
//   get                        prints "value: <contents>"
//   tick <ms> [<n>]            as the option
//   untick                     stops the changes
//   echo normal|password       the echo mode
//   focus                      activates the window and focuses the line edit
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Ticker {
  QTimer timer;
  int remaining = 0;  // 0: unbounded
  int count = 0;
};

void startTicking(Ticker& ticker, QLineEdit& edit, int intervalMs, int times) {
  ticker.timer.stop();
  ticker.remaining = times;
  ticker.timer.setInterval(intervalMs);
  QObject::disconnect(&ticker.timer, nullptr, nullptr, nullptr);
  QObject::connect(&ticker.timer, &QTimer::timeout, [&ticker, &edit] {
    edit.setText(QStringLiteral("tick %1").arg(++ticker.count));
    if (ticker.remaining > 0 && --ticker.remaining == 0) ticker.timer.stop();
  });
  ticker.timer.start();
}

// "100" or "100,10".
void parseTick(const std::string& value, int& intervalMs, int& times) {
  const auto comma = value.find(',');
  intervalMs = std::atoi(value.substr(0, comma).c_str());
  times = comma == std::string::npos ? 0 : std::atoi(value.substr(comma + 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Line edit test", text, className, instanceName;
  bool password = false;
  int tickMs = 0, tickTimes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--class" && hasValue) {
      className = argv[++i];
    } else if (arg == "--instance" && hasValue) {
      instanceName = argv[++i];
    } else if (arg == "--title" && hasValue) {
      title = argv[++i];
    } else if (arg == "--text" && hasValue) {
      text = argv[++i];
    } else if (arg == "--password") {
      password = true;
    } else if (arg == "--tick" && hasValue) {
      parseTick(argv[++i], tickMs, tickTimes);
    }
  }
  // Qt names the WM_CLASS class after the application and the instance after
  // RESOURCE_NAME, both read when the first window is created.
  if (!className.empty()) QCoreApplication::setApplicationName(QString::fromStdString(className));
  if (!instanceName.empty()) qputenv("RESOURCE_NAME", QByteArray::fromStdString(instanceName));

  QApplication app(argc, argv);
  QLineEdit edit;
  edit.setWindowTitle(QString::fromStdString(title));
  edit.resize(400, 40);
  edit.setText(QString::fromStdString(text));
  if (password) edit.setEchoMode(QLineEdit::Password);
  QObject::connect(&edit, &QLineEdit::textChanged,
                   [](const QString& now) { std::cout << "text: " << now.toStdString() << std::endl; });
  QObject::connect(&edit, &QLineEdit::returnPressed,
                   [&edit] { std::cout << "return: " << edit.text().toStdString() << std::endl; });
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  std::cout << "window: " << edit.winId() << std::endl;

  Ticker ticker;
  if (tickMs > 0) startTicking(ticker, edit, tickMs, tickTimes);

  QSocketNotifier commands(0, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      app.quit();
      return;
    }
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "set") {
      edit.setText(QString::fromStdString(line.size() > 4 ? line.substr(4) : std::string()));
    } else if (verb == "select") {
      int start = 0, length = 0;
      words >> start >> length;
      edit.setSelection(start, length);
    } else if (verb == "caret") {
      int position = 0;
      words >> position;
      edit.setCursorPosition(position);
    } else if (verb == "get") {
      std::cout << "value: " << edit.text().toStdString() << std::endl;
    } else if (verb == "tick") {
      int intervalMs = 0, times = 0;
      words >> intervalMs >> times;
      if (intervalMs > 0) startTicking(ticker, edit, intervalMs, times);
    } else if (verb == "untick") {
      ticker.timer.stop();
    } else if (verb == "echo") {
      std::string mode;
      words >> mode;
      edit.setEchoMode(mode == "password" ? QLineEdit::Password : QLineEdit::Normal);
    } else if (verb == "focus") {
      edit.activateWindow();
      edit.setFocus();
    }
    std::cout << "ok" << std::endl;
  });
  return app.exec();
}
