#include "OrvaneApp/ConfigurationFileWatcher.h"

#include <QMetaObject>

#include <system_error>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

ConfigurationFileWatcher::ConfigurationFileWatcher(std::filesystem::path file, Callbacks callbacks, QObject* parent)
    : QObject(parent),
      file_(std::move(file)),
      callbacks_(std::move(callbacks)),
      queue_(std::make_unique<SerialQueue>("config-watch")) {
  settle_.setSingleShot(true);
  settle_.setInterval(settleMilliseconds);
  connect(&settle_, &QTimer::timeout, this, &ConfigurationFileWatcher::changed);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
  // What is there now was read at launch: only a change is taken. Read here,
  // before the worker runs, so an edit made right after is not mistaken for
  // the starting point (the read is bounded and never waits).
  auto text = readConfigurationFile(file_);
  lastSeen_ = text ? Seen(std::move(*text)) : Seen(text.error().kind);
  watch();
}

ConfigurationFileWatcher::~ConfigurationFileWatcher() { queue_.reset(); }

QStringList ConfigurationFileWatcher::watchedPaths() const {
  return watcher_.directories() + watcher_.files();
}

void ConfigurationFileWatcher::watch() {
  QStringList wanted;
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  wanted << qpath(file_.parent_path());
  if (std::filesystem::exists(file_, error)) wanted << qpath(file_);
  // A symbolic link: its target is what editors replace.
  if (std::filesystem::is_symlink(file_, error)) {
    const auto target = std::filesystem::weakly_canonical(file_, error);
    if (!error) {
      wanted << qpath(target.parent_path());
      if (std::filesystem::exists(target, error)) wanted << qpath(target);
    }
  }
  // A replaced file drops out of the watch list: add what is missing.
  const QStringList watched = watchedPaths();
  QStringList missing;
  for (const QString& path : wanted) {
    if (!watched.contains(path) && !missing.contains(path)) missing << path;
  }
  if (!missing.isEmpty()) watcher_.addPaths(missing);
}

void ConfigurationFileWatcher::changed() {
  watch();
  const Configuration running = callbacks_.running ? callbacks_.running() : Configuration::defaultValue();
  queue_->async([this, running] { read(running); });
}

// On the worker.
void ConfigurationFileWatcher::read(const Configuration& running) {
  auto text = readConfigurationFile(file_);
  Seen seen = text ? Seen(std::move(*text)) : Seen(text.error().kind);
  if (seen == lastSeen_) return;
  lastSeen_ = seen;
  // Removed for a moment while an editor replaces it, or gone: nothing to take.
  if (!text && text.error().kind == ConfigurationReadFailure::Kind::missing) return;
  // A save of the application's own holds what runs, or ran a moment ago.
  const auto* read = std::get_if<std::string>(&seen);
  if (read != nullptr && callbacks_.ownWrite && callbacks_.ownWrite(*read)) return;
  // The store reads it again itself, and tells a folder or an oversized file
  // apart for the notices.
  auto loaded = callbacks_.reload(running);
  QMetaObject::invokeMethod(
      this, [this, loaded = std::move(loaded), running] { deliver(loaded, running); }, Qt::QueuedConnection);
}

void ConfigurationFileWatcher::deliver(const std::expected<Configuration, std::string>& loaded,
                                       const Configuration& readOver) {
  // Changed in the application since the file was read: that change was
  // saved over the file, so what was read is already out of date.
  if (loaded && callbacks_.running && callbacks_.running() != readOver) {
    Log::app().info("{} changed on disk, but a change made since in Orvane replaced it", file_.string());
    return;
  }
  if (!loaded) {
    Log::app().warn("{} changed on disk but cannot be used ({}); the running settings stay", file_.string(),
                    loaded.error());
    if (callbacks_.refused) callbacks_.refused(loaded.error());
    return;
  }
  ++applied_;
  if (callbacks_.apply) callbacks_.apply(*loaded);
}

}  // namespace orvane
