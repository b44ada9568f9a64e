#include "OrvanePlatform/DesktopEntries/XdgDesktopEntries.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string_view>

#include "OrvanePlatform/X11/X11ClientWindows.h"

#include "OrvaneKit/Support/BaseFolders.h"

namespace orvane {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GString = std::unique_ptr<gchar, GFree>;

constexpr const char* mainGroup = "Desktop Entry";

std::vector<std::filesystem::path> splitFolders(const std::string& list) {
  std::vector<std::filesystem::path> folders;
  std::stringstream stream(list);
  std::string folder;
  while (std::getline(stream, folder, ':')) {
    if (!folder.empty()) folders.emplace_back(folder);
  }
  return folders;
}

// The file name of the program an Exec value starts: its first word, past
// an `env` and the variables it sets, without its folder.
// `options`: whether an option follows it (a word starting with "-").
std::optional<std::string> programOf(const char* exec, bool& options) {
  gint argc = 0;
  gchar** argv = nullptr;
  options = false;
  if (!g_shell_parse_argv(exec, &argc, &argv, nullptr)) return std::nullopt;
  std::optional<std::string> program;
  gint i = 0;
  for (; i < argc; ++i) {
    const std::string word = std::filesystem::path(argv[i]).filename().string();
    if (word == "env" || std::string_view(argv[i]).find('=') != std::string_view::npos) continue;
    if (!word.empty()) program = word;
    break;
  }
  for (++i; program && i < argc; ++i) {
    if (argv[i][0] == '-') options = true;
  }
  g_strfreev(argv);
  return program;
}

// Programs that start other programs: an entry that runs one says nothing
// of the windows of every other program it runs.
bool isLauncher(std::string_view program) {
  static constexpr std::string_view launchers[] = {"sh",   "bash", "env",     "perl", "ruby", "java", "node",
                                                   "gjs",  "wine", "flatpak", "snap", "mono", "exo-open", "xdg-open"};
  return program.starts_with("python") || std::find(std::begin(launchers), std::end(launchers), program) != std::end(launchers);
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::vector<std::filesystem::path> XdgDesktopEntries::applicationFolders(const EnvironmentLookup& environment) {
  std::vector<std::filesystem::path> data;
  // No user folder when the environment names no home; the system folders remain.
  if (auto home = base_folders::absoluteVariable(environment, "XDG_DATA_HOME")) {
    data.push_back(*home);
  } else if (auto user = base_folders::absoluteVariable(environment, "HOME")) {
    data.push_back(*user / ".local" / "share");
  }
  std::optional<std::string> dirs = environment("XDG_DATA_DIRS");
  std::vector<std::filesystem::path> system =
      splitFolders(dirs && !dirs->empty() ? *dirs : std::string("/usr/local/share:/usr/share"));
  data.insert(data.end(), system.begin(), system.end());
  std::vector<std::filesystem::path> folders;
  for (const auto& folder : data) folders.push_back(folder / "applications");
  return folders;
}

std::optional<XdgDesktopEntries::Entry> XdgDesktopEntries::read(const std::filesystem::path& file) {
  std::unique_ptr<GKeyFile, KeyFileFree> keys(g_key_file_new());
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  GString name(g_key_file_get_locale_string(keys.get(), mainGroup, "Name", nullptr, nullptr));
  if (!name || !*name) return std::nullopt;
  Entry entry{name.get(), std::nullopt, std::nullopt, std::nullopt, false};
  GString wmClass(g_key_file_get_string(keys.get(), mainGroup, "StartupWMClass", nullptr));
  if (wmClass && *wmClass) entry.startupWMClass = wmClass.get();
  GString generic(g_key_file_get_locale_string(keys.get(), mainGroup, "GenericName", nullptr, nullptr));
  if (generic && *generic) entry.genericName = generic.get();
  GString exec(g_key_file_get_string(keys.get(), mainGroup, "Exec", nullptr));
  if (exec && *exec) entry.program = programOf(exec.get(), entry.programOptions);
  return entry;
}

XdgDesktopEntries::XdgDesktopEntries(const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().extension() == ".desktop" && it->is_regular_file(error)) files.push_back(it->path());
    }
    // A stable order within one folder, whatever the file system lists first.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::optional<Entry> entry = read(file);
      if (!entry) continue;
      // try_emplace: an earlier folder's entry stays.
      byFileID_.try_emplace(appIDFromWMClass(file.stem().string()), *entry);
      if (entry->startupWMClass) byWMClass_.try_emplace(appIDFromWMClass(*entry->startupWMClass), *entry);
      if (entry->program && !isLauncher(*entry->program)) {
        // The entry that runs the program plainly names it before one that
        // runs it with options of its own (its settings dialog).
        auto [it, added] = byProgram_.try_emplace(lowered(*entry->program), *entry);
        if (!added && it->second.programOptions && !entry->programOptions) it->second = *entry;
      }
    }
  }
}

std::optional<std::string> XdgDesktopEntries::name(const std::string& appID) const {
  if (auto it = byFileID_.find(appID); it != byFileID_.end()) return it->second.name;
  if (auto it = byWMClass_.find(appID); it != byWMClass_.end()) return it->second.name;
  return std::nullopt;
}

const XdgDesktopEntries::Entry* XdgDesktopEntries::find(const std::string& appID,
                                                        const std::optional<std::string>& executable) const {
  return find(appID, [&] { return executable; });
}

const XdgDesktopEntries::Entry* XdgDesktopEntries::find(
    const std::string& appID, const std::function<std::optional<std::string>()>& executable) const {
  if (auto it = byFileID_.find(appID); it != byFileID_.end()) return &it->second;
  if (auto it = byWMClass_.find(appID); it != byWMClass_.end()) return &it->second;
  if (const std::optional<std::string> program = executable ? executable() : std::nullopt) {
    if (auto it = byProgram_.find(lowered(*program)); it != byProgram_.end()) return &it->second;
  }
  if (auto it = byProgram_.find(appID); it != byProgram_.end()) return &it->second;
  return nullptr;
}

std::string XdgDesktopEntries::applicationName(const Entry& entry) {
  if (!entry.genericName) return entry.name;
  // Compared case-folded, so "Image viewer" adds nothing to "Image Viewer".
  GString name(g_utf8_casefold(entry.name.c_str(), -1));
  GString generic(g_utf8_casefold(entry.genericName->c_str(), -1));
  if (!name || !generic || std::string_view(name.get()).find(generic.get()) != std::string_view::npos) {
    return entry.name;
  }
  return entry.name + " (" + *entry.genericName + ")";
}

}  // namespace orvane
