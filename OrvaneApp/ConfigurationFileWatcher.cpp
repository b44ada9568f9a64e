#include "OrvaneApp/ConfigurationFileWatcher.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

ConfigurationFileWatcher::ConfigurationFileWatcher(std::filesystem::path file, Reload reload, Apply apply,
                                                   QObject* parent)
    : QObject(parent), file_(std::move(file)), reload_(std::move(reload)), apply_(std::move(apply)) {
  settle_.setSingleShot(true);
  settle_.setInterval(settleMilliseconds);
  connect(&settle_, &QTimer::timeout, this, &ConfigurationFileWatcher::changed);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
  lastText_ = currentText();
  watch();
}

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

std::optional<std::string> ConfigurationFileWatcher::currentText() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ConfigurationFileWatcher::changed() {
  watch();
  // Removed for a moment while an editor replaces it, or gone: nothing to take.
  auto text = currentText();
  if (!text || text == lastText_) return;
  lastText_ = std::move(text);
  auto loaded = reload_();
  if (!loaded) {
    Log::app().warn("{} changed on disk but cannot be used ({}); the running settings stay", file_.string(),
                    loaded.error());
    return;
  }
  ++applied_;
  apply_(*loaded);
}

}  // namespace orvane
