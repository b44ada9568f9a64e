// A window with one focused line edit, for the tests of text insertion.
// Prints "text: <contents>" on every change of the text. Reads commands on
// stdin and answers each with "ok":
//   set <text>                 replaces the whole text
//   select <start> <length>    selects characters
//   caret <position>           moves the caret, clearing the selection
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>

#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLineEdit edit;
  edit.setWindowTitle("Line edit test");
  edit.resize(400, 40);
  QObject::connect(&edit, &QLineEdit::textChanged,
                   [](const QString& text) { std::cout << "text: " << text.toStdString() << std::endl; });
  edit.show();
  edit.activateWindow();
  edit.setFocus();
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
    }
    std::cout << "ok" << std::endl;
  });
  return app.exec();
}
