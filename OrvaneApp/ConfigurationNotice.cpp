#include "OrvaneApp/ConfigurationNotice.h"

namespace orvane {
namespace {

std::string fieldList(const std::vector<ConfigurationFallback>& fallbacks) {
  std::string text;
  for (const auto& fallback : fallbacks) {
    if (!text.empty()) text += "; ";
    text += "\u201C" + fallback.path + "\u201D (" + fallback.reason + ")";
  }
  return text;
}

}  // namespace

ConfigurationNotice ConfigurationNotice::from(const ConfigurationReadReport& report, const std::filesystem::path& file,
                                              ConfigurationReadMoment moment) {
  using Outcome = ConfigurationReadReport::Outcome;
  ConfigurationNotice notice;
  if (report.outcome == Outcome::clean) return notice;
  const std::string name = file.filename().string();
  const std::string path = file.string();
  const bool atLaunch = moment == ConfigurationReadMoment::launch;
  Alert alert;
  alert.style = Alert::Style::warning;

  if (report.outcome == Outcome::partial) {
    const std::string fields = fieldList(report.fallbacks);
    const std::string kept = report.keptRunningValues ? "kept the values they had" : "took their defaults";
    notice.row = "Some settings in " + name + " were not used";
    alert.messageText = "Some settings could not be read";
    alert.informativeText = "Orvane could not use these values of " + path + ", so they " + kept + ": " + fields + ".";
    if (report.copy) {
      alert.informativeText += " The file as it was is kept as " + report.copy->string() + ".";
    }
    if (report.keptRunningValues) {
      alert.informativeText += " Orvane leaves the file as it is until you change a setting in Orvane.";
    }
    notice.detail = alert.informativeText;
    notice.alert = std::move(alert);
    return notice;
  }

  // Nothing of the file could be used.
  notice.unsavable = report.unsavable;
  const std::string settings = atLaunch ? "The default settings apply" : "The running settings stay";
  alert.messageText = "The settings file cannot be used";
  alert.informativeText = "Orvane could not use " + path + ": " + report.problem + ". " + settings;
  if (report.unsavable) {
    alert.informativeText += ", and changes are not saved until the folder is moved away.";
  } else if (report.readFailure == ConfigurationReadFailure::Kind::notRegularFile) {
    alert.informativeText += "; the next change you make replaces it with a settings file.";
  } else if (atLaunch) {
    alert.informativeText += "; before Orvane next saves your settings, the file is kept beside it as " + name +
                             ".corrupt-<date and time>.";
  } else {
    alert.informativeText += "; the file is left as it is until you change a setting in Orvane.";
  }
  // The tray's "Settings are not being saved" row already stands for a folder.
  if (!report.unsavable) notice.row = name + " cannot be used";
  notice.detail = alert.informativeText;
  notice.alert = std::move(alert);
  return notice;
}

}  // namespace orvane
