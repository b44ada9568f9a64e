#include "OrvaneApp/Agent/QtAlertConfirmer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <future>
#include <memory>

#include "OrvaneKit/Support/Log.h"

namespace orvane {

namespace {

// What the box and the waiting worker share. Touched on the main thread only,
// except the future the worker holds.
struct PendingAnswer {
  std::promise<bool> promise;
  bool answered = false;
  QPointer<QMessageBox> box;

  void answer(bool value) {
    if (answered) return;
    answered = true;
    promise.set_value(value);
  }
};

}  // namespace

bool QtAlertConfirmer::confirm(const std::string& prompt, std::stop_token stop) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || stop.stop_requested()) return false;
  if (QThread::currentThread() == app->thread()) {
    Log::category("agent.confirm")->error("confirmation asked on the main thread; refusing");
    return false;
  }

  auto pending = std::make_shared<PendingAnswer>();
  auto answer = pending->promise.get_future();
  QMetaObject::invokeMethod(
      app,
      [pending, text = QString::fromStdString(prompt)] {
        auto* box = new QMessageBox;
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QStringLiteral("Orvane"));
        box->setText(QString::fromUtf8(messageText));
        box->setInformativeText(text);
        QPushButton* allow = box->addButton(QStringLiteral("&Allow"), QMessageBox::AcceptRole);
        QPushButton* block = box->addButton(QStringLiteral("Block"), QMessageBox::RejectRole);
        allow->setAutoDefault(false);
        box->setDefaultButton(block);
        box->setEscapeButton(block);
        QObject::connect(box, &QMessageBox::finished, box, [pending, box, allow](int) {
          pending->answer(box->clickedButton() == allow);
        });
        QObject::connect(box, &QObject::destroyed, QCoreApplication::instance(), [pending] { pending->answer(false); });
        pending->box = box;
        // Not modal: the running goal's panel, with its Abort button, stays
        // usable while the question is open.
        box->setWindowModality(Qt::NonModal);
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        box->show();
        box->raise();
        box->activateWindow();
      },
      Qt::QueuedConnection);

  // A stop closes the box from the main thread; its closing answers false.
  std::stop_callback onStop(stop, [app, pending] {
    QMetaObject::invokeMethod(
        app,
        [pending] {
          if (pending->box) pending->box->close();
          pending->answer(false);
        },
        Qt::QueuedConnection);
  });
  return answer.get();
}

}  // namespace orvane
