#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Config/ConfigurationFileReading.h"
#include "OrvaneKit/Support/SerialQueue.h"

namespace orvane {

// Notices when the configuration file changes on disk while the application
// runs and hands what it reads to `apply`, so the next change made in the
// application starts from the edited file rather than overwriting it.
//
// Editors replace a file rather than write it in place, so the file's folder
// is watched as well as the file; when the file is a symbolic link, the
// folder of its target too. Changes are taken together for a short moment; a
// file whose text is what was last seen (a save that failed) or what the
// application itself wrote (`ownWrite`) is not read again. What was read is
// applied only if the running configuration is still the one it was read
// over: a change made in the application meanwhile was saved over the file
// and stands. The file is read on a worker thread of its own,
// through readConfigurationFile (so a folder, a FIFO or a huge file in its
// place is a reason, not a hang). A file that cannot be used leaves the
// running configuration and the file as they are, with one warning naming the
// file and the error, and `refused` is told once per change. Main thread.
class ConfigurationFileWatcher : public QObject {
  Q_OBJECT

 public:
  struct Callbacks {
    // Reads the stored configuration again over the running one. Called on
    // the watcher's worker thread.
    std::function<std::expected<Configuration, std::string>(const Configuration& running)> reload;
    // The configuration running now; empty: the defaults. Main thread.
    std::function<Configuration()> running;
    // Whether this text of the file is one the application wrote itself
    // (see FileConfigurationStore::takeOwnWrite). Called on the watcher's
    // worker thread; may be empty.
    std::function<bool(const std::string& text)> ownWrite;
    // A changed file was read. Main thread.
    std::function<void(const Configuration&)> apply;
    // A changed file cannot be used, and why; the running settings stay.
    // Main thread; may be empty.
    std::function<void(const std::string& reason)> refused;
  };

  // How long changes are gathered before the file is read.
  static constexpr int settleMilliseconds = 150;

  ConfigurationFileWatcher(std::filesystem::path file, Callbacks callbacks, QObject* parent = nullptr);
  ~ConfigurationFileWatcher() override;

  // The paths watched now (for tests).
  QStringList watchedPaths() const;
  // Times the file was read and applied (for tests).
  int applied() const { return applied_; }

 private:
  // What was last seen at the file's place: its text, or why there was none.
  using Seen = std::variant<std::string, ConfigurationReadFailure::Kind>;

  void watch();
  void changed();
  void read(const Configuration& running);
  void deliver(const std::expected<Configuration, std::string>& loaded, const Configuration& readOver);

  std::filesystem::path file_;
  Callbacks callbacks_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
  int applied_ = 0;
  // Set before the worker starts; then touched only by jobs of `queue_`.
  std::optional<Seen> lastSeen_;
  // Last, so that it stops first: no job outlives what it reads.
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace orvane
