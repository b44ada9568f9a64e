#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

// The installed applications' desktop entries, read once, for naming
// applications by their id (the lower-cased WM_CLASS class).
//
// An id names the entry `<id>.desktop` (file names compared lower-cased),
// else an entry whose StartupWMClass, lower-cased, is the id. Where several
// folders hold one, the folder listed first wins, as desktop-entry lookup
// does: $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS folder's.
class XdgDesktopEntries {
 public:
  // $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else
  // /usr/local/share:/usr/share), each with "applications" appended.
  static std::vector<std::filesystem::path> applicationFolders(const EnvironmentLookup& environment = processEnvironment);

  // Reads every *.desktop file below `folders` (subfolders too); a file that
  // cannot be read or has no Name is passed over.
  explicit XdgDesktopEntries(const std::vector<std::filesystem::path>& folders = applicationFolders());

  // The entry's Name (in the user's language where it has one), or nothing.
  std::optional<std::string> name(const std::string& appID) const;

  // One desktop file's Name and GenericName (localised), StartupWMClass and
  // the file name of the program its Exec line starts.
  struct Entry {
    std::string name;
    std::optional<std::string> startupWMClass;
    std::optional<std::string> genericName;
    std::optional<std::string> program;
    // Exec gives the program options of its own (`mousepad --preferences`):
    // a second face of an application another entry runs plainly.
    bool programOptions = false;
  };
  static std::optional<Entry> read(const std::filesystem::path& file);

  // The entry of a window: by its id as name() finds it, else by the file
  // name of the program it runs (the executable of its process), else by
  // the id as a program's name ("xpdf" runs xpdf).
  const Entry* find(const std::string& appID, const std::optional<std::string>& executable) const;
  // The same, asking for the executable only when the id alone finds no entry.
  const Entry* find(const std::string& appID,
                    const std::function<std::optional<std::string>()>& executable) const;

  // What people call the application: the Name, followed by the
  // GenericName in parentheses where it says something the Name does not
  // ("Mousepad (Text Editor)", but "File Manager PCManFM").
  static std::string applicationName(const Entry& entry);

 private:
  std::map<std::string, Entry> byFileID_;
  std::map<std::string, Entry> byWMClass_;
  std::map<std::string, Entry> byProgram_;
};

}  // namespace orvane
