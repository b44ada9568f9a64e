#include "OrvaneKit/Support/AppIdentity.h"

#include "OrvaneKit/Support/BuildInfo.h"

namespace orvane {
namespace ThirdPartyLicenseCatalog {

std::span<const ThirdPartyLicense> foundation() {
  // Built once, on first use; function-local statics are initialised thread-safely.
  static const std::vector<ThirdPartyLicense> notices{
      {"spdlog", "MIT", "https://github.com/gabime/spdlog"},
      {"{fmt}", "MIT", "https://github.com/fmtlib/fmt"},
      {"JSON for Modern C++ (nlohmann/json)", "MIT", "https://github.com/nlohmann/json"},
      {"libcurl", "curl", "https://github.com/curl/curl"},
      {"libX11", "X11", "https://gitlab.freedesktop.org/xorg/lib/libx11"},
      {"libXi", "MIT", "https://gitlab.freedesktop.org/xorg/lib/libxi"},
      {"libXtst", "X11", "https://gitlab.freedesktop.org/xorg/lib/libxtst"},
      {"libxcb", "X11", "https://gitlab.freedesktop.org/xorg/lib/libxcb"},
      {"PulseAudio client library (libpulse)", "LGPL-2.1-or-later",
       "https://gitlab.freedesktop.org/pulseaudio/pulseaudio"},
  };
  return notices;
}

std::span<const ThirdPartyLicense> asr() {
  return {};
}

std::span<const ThirdPartyLicense> onDeviceInference() {
  return {};
}

}  // namespace ThirdPartyLicenseCatalog

namespace AppIdentity {
namespace {

std::optional<std::string> nonEmpty(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

void append(std::vector<ThirdPartyLicense>& out, std::span<const ThirdPartyLicense> notices) {
  out.insert(out.end(), notices.begin(), notices.end());
}

}  // namespace

BundleInfo mainBundle() {
  return {nonEmpty(buildinfo::displayName), nonEmpty(buildinfo::version)};
}

std::string displayName() {
  return displayName(mainBundle());
}
std::string displayName(const BundleInfo& bundle) {
  return bundle.name.value_or("Orvane");
}

std::string version() {
  return version(mainBundle());
}
std::string version(const BundleInfo& bundle) {
  return bundle.shortVersion.value_or("dev");
}

std::vector<ThirdPartyLicense> bundledLicenses() {
  return bundledLicenses(displayName());
}

Edition edition(std::string_view name) {
  if (name.find(windowManagementMarker) != std::string_view::npos) return Edition::windowManagement;
  if (name.find(speechMarker) != std::string_view::npos) return Edition::speech;
  if (name.find(textRecognitionMarker) != std::string_view::npos) return Edition::textRecognition;
  return Edition::full;
}

std::vector<ThirdPartyLicense> bundledLicenses(std::string_view name) {
  std::vector<ThirdPartyLicense> out;
  append(out, ThirdPartyLicenseCatalog::foundation());
  switch (edition(name)) {
    case Edition::windowManagement: break;
    case Edition::speech:
    case Edition::textRecognition: append(out, ThirdPartyLicenseCatalog::asr()); break;
    case Edition::full:
      append(out, ThirdPartyLicenseCatalog::asr());
      append(out, ThirdPartyLicenseCatalog::onDeviceInference());
      break;
  }
  return out;
}

}  // namespace AppIdentity
}  // namespace orvane
