/*
 * Stages text on the system clipboard for a paste, tells a waiting thread when a client asks for
 * it, and puts the earlier contents back. Clipboard calls run on the main thread through onMain,
 * while waitForPasteRequest blocks its own caller on state shared with the staged text. Each
 * staging takes a new generation number; a request for text raises the requested number to it,
 * which ends the wait. ours_ marks the data last placed here, so a conditional restore can tell
 * whether it is still current.
 */
#include "OrvaneApp/STT/QtClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QThread>

#include <future>

namespace orvane {
namespace {

// The staged text: notes the first time another client asks for a text format.
class StagedText final : public QMimeData {
public:
  StagedText(std::shared_ptr<QtClipboardPasteboard::RequestState> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}

protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (type.startsWith(QStringLiteral("text/"))) {
      {
        std::lock_guard lock(state_->mutex);
        // Only ever raised: a late request to staging 3 must not undo one already noted for
        // staging 4.
        if (state_->requested < generation_) state_->requested = generation_;
      }
      state_->changed.notify_all();
    }
    return QMimeData::retrieveData(type, preferred);
  }

private:
  // Shared, because the clipboard owns this object and may keep it longer than the pasteboard
  // lives.
  std::shared_ptr<QtClipboardPasteboard::RequestState> state_;
  std::uint64_t generation_;
};

QClipboard* clipboard() {
  return QGuiApplication::clipboard();
}

}  // namespace

QtClipboardPasteboard::QtClipboardPasteboard(Executor& mainThread)
    : mainThread_(mainThread), requests_(std::make_shared<RequestState>()) {}

QtClipboardPasteboard::~QtClipboardPasteboard() = default;

template <class Job>
auto QtClipboardPasteboard::onMain(Job job) -> decltype(job()) {
  // Posting to the main thread from itself and then waiting would deadlock, so the job runs in
  // place.
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return job();
  std::promise<decltype(job())> done;
  auto result = done.get_future();
  // The captured references stay valid because this frame blocks in get() until the job has set
  // its result.
  mainThread_.post([&] {
    if constexpr (std::is_void_v<decltype(job())>) {
      job();
      done.set_value();
    } else {
      done.set_value(job());
    }
  });
  return result.get();
}

Pasteboard::Staging QtClipboardPasteboard::saveAndStage(const std::string& text) {
  return onMain([&] {
    Staging staging;
    QClipboard* board = clipboard();
    if (!board) return staging;
    if (const QMimeData* current = board->mimeData(QClipboard::Clipboard)) {
      for (const QString& format : current->formats()) {
        // Copied out now: the clear below invalidates `current`.
        const QByteArray bytes = current->data(format);
        // Targets the owner lists but cannot deliver are not worth keeping.
        if (bytes.isNull()) continue;
        staging.saved.push_back({format.toStdString(), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
      }
    }
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(requests_->mutex);
      // Raised before the text is placed, so requests to an older staging no longer satisfy the
      // wait.
      generation = ++requests_->generation;
    }
    auto* staged = new StagedText(requests_, generation);
    staged->setText(QString::fromStdString(text));
    board->clear(QClipboard::Clipboard);
    board->setMimeData(staged, QClipboard::Clipboard);
    ours_ = staged;
    staging.staged = board->ownsClipboard();
    return staging;
  });
}

bool QtClipboardPasteboard::waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) {
  std::unique_lock lock(requests_->mutex);
  // Gives the predicate's value: false on a timeout or stop without a request, true at once if the
  // request came before the wait.
  return requests_->changed.wait_for(lock, stop, timeout,
                                     [&] { return requests_->requested >= requests_->generation; });
}

bool QtClipboardPasteboard::restore(const Contents& saved, RestoreCondition condition) {
  return onMain([&] {
    QClipboard* board = clipboard();
    if (!board) return false;
    if (condition == RestoreCondition::whileOwned &&
        (!board->ownsClipboard() || board->mimeData(QClipboard::Clipboard) != ours_)) {
      return false;
    }
    ours_ = nullptr;
    if (saved.empty()) {
      board->clear(QClipboard::Clipboard);
      return true;
    }
    auto* data = new QMimeData();
    for (const Target& target : saved) {
      data->setData(QString::fromStdString(target.type),
                    QByteArray(reinterpret_cast<const char*>(target.data.data()), static_cast<qsizetype>(target.data.size())));
    }
    board->setMimeData(data, QClipboard::Clipboard);
    return true;
  });
}

bool QtClipboardPasteboard::setText(const std::string& text) {
  return onMain([&] {
    QClipboard* board = clipboard();
    if (!board) return false;
    board->setText(QString::fromStdString(text), QClipboard::Clipboard);
    // Read back because the clipboard wraps the text in a mime object of its own.
    ours_ = board->mimeData(QClipboard::Clipboard);
    return board->ownsClipboard();
  });
}

}  // namespace orvane
