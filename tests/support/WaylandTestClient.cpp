// A window for the tests of the sway backend: it paints one known colour
// over all of it, holds one focused line edit in its top-left corner, and
// reports what it receives on standard output, one line each:
//   ready <width> <height>       once the window is shown
//   text: <contents>             on every change of the line edit's text
//   return: <contents>           when Return is pressed in it
//   click <x> <y> <button>       a press on the coloured area, window-local points
//   scroll <dx> <dy>             a wheel turn, in notches
//
// Options:
//   --app-id <id>       the Wayland app id (default "orvane-test-client")
//   --title <text>      the window title (default "Wayland test client")
//   --colour #RRGGBB    the colour (default #3366CC)
//   --size <w>x<h>      the size (default 400x300)
//   --marker #RRGGBB    also a bar of this colour, 80 wide and 20 high, in the
//                       bottom-right corner: which way up a capture is
//
// Run it with QT_QPA_PLATFORM=wayland.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

void say(const QString& line) {
  std::fputs((line + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}

class ColourWindow : public QWidget {
 public:
  ColourWindow(QColor colour, QColor marker) : colour_(colour), marker_(marker) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), colour_);
    if (marker_.isValid()) painter.fillRect(width() - 80, height() - 20, 80, 20, marker_);
  }
  void showEvent(QShowEvent*) override {
    // Shown means mapped and drawn once the compositor has the first frame.
    QTimer::singleShot(100, this, [this] { say(QStringLiteral("ready %1 %2").arg(width()).arg(height())); });
  }
  void mousePressEvent(QMouseEvent* event) override {
    const int button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::MiddleButton ? 2
                       : event->button() == Qt::RightButton ? 3 : 0;
    say(QStringLiteral("click %1 %2 %3")
            .arg(qRound(event->position().x()))
            .arg(qRound(event->position().y()))
            .arg(button));
  }
  void wheelEvent(QWheelEvent* event) override {
    say(QStringLiteral("scroll %1 %2").arg(event->angleDelta().x() / 120).arg(event->angleDelta().y() / 120));
  }

 private:
  QColor colour_;
  QColor marker_;
};

}  // namespace

int main(int argc, char** argv) {
  QString appID = QStringLiteral("orvane-test-client"), title = QStringLiteral("Wayland test client");
  QColor colour(0x33, 0x66, 0xCC);
  QColor marker;
  int width = 400, height = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const QString value = QString::fromUtf8(argv[i + 1]);
    if (arg == "--app-id") appID = value;
    if (arg == "--title") title = value;
    if (arg == "--colour") colour = QColor(value);
    if (arg == "--marker") marker = QColor(value);
    if (arg == "--size") {
      const auto parts = value.split('x');
      if (parts.size() == 2) {
        width = parts[0].toInt();
        height = parts[1].toInt();
      }
    }
  }
  QApplication::setDesktopFileName(appID);
  QApplication app(argc, argv);
  ColourWindow window(colour, marker);
  window.setWindowTitle(title);
  window.resize(width, height);
  auto* edit = new QLineEdit(&window);
  edit->setGeometry(0, 0, 200, 28);
  QObject::connect(edit, &QLineEdit::textChanged, [](const QString& text) { say(QStringLiteral("text: ") + text); });
  QObject::connect(edit, &QLineEdit::returnPressed, [edit] { say(QStringLiteral("return: ") + edit->text()); });
  window.show();
  edit->setFocus();
  return app.exec();
}
