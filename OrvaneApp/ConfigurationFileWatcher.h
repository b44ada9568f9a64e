#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "OrvaneKit/Config/Configuration.h"

namespace orvane {

// Notices when the configuration file changes on disk while the application
// runs and hands what it reads to `apply`, so the next change made in the
// application starts from the edited file rather than overwriting it.
//
// Editors replace a file rather than write it in place, so the file's folder
// is watched as well as the file; when the file is a symbolic link, the
// folder of its target too. Changes are taken together for a short moment,
// and a file whose text is what was last seen (a save of our own, a save that
// failed) is not read again. A file that cannot be used leaves the running
// configuration and the file as they are, with one warning naming the file and
// the error. Main thread.
class ConfigurationFileWatcher : public QObject {
  Q_OBJECT

 public:
  using Reload = std::function<std::expected<Configuration, std::string>()>;
  using Apply = std::function<void(const Configuration&)>;

  // How long changes are gathered before the file is read.
  static constexpr int settleMilliseconds = 150;

  ConfigurationFileWatcher(std::filesystem::path file, Reload reload, Apply apply, QObject* parent = nullptr);

  // The paths watched now (for tests).
  QStringList watchedPaths() const;
  // Times the file was read and applied (for tests).
  int applied() const { return applied_; }

 private:
  void watch();
  void changed();
  std::optional<std::string> currentText() const;

  std::filesystem::path file_;
  Reload reload_;
  Apply apply_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
  std::optional<std::string> lastText_;
  int applied_ = 0;
};

}  // namespace orvane
