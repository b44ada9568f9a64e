#include "OrvaneApp/Launch/URLControl.h"

#include <QUrl>
#include <QUrlQuery>

#include <cctype>

#include "OrvaneKit/Support/Log.h"

namespace orvane::URLControl {
namespace {

constexpr std::string_view kPrefix = "orvane://mm";

}  // namespace

std::optional<URLAction> parse(std::string_view url) {
  // Scheme and host exactly as written: "ORVANE://mm" or "orvane://MM" are
  // other URLs, although a URL parser would lower-case both.
  if (!url.starts_with(kPrefix)) return std::nullopt;
  if (url.size() > kPrefix.size()) {
    const char next = url[kPrefix.size()];
    if (next != '/' && next != '?' && next != '#') return std::nullopt;
  }
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;

  URLAction result;
  std::string path = parsed.path(QUrl::FullyDecoded).toStdString();
  const auto first = path.find_first_not_of('/');
  const auto last = path.find_last_not_of('/');
  result.action = first == std::string::npos ? std::string() : path.substr(first, last - first + 1);

  if (parsed.hasQuery()) {
    const QUrlQuery query(parsed);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
      result.parameters.insert_or_assign(name.toStdString(), value.toStdString());
    }
  }
  return result;
}

bool isPublic(std::string_view action) { return action == "open" || action == "refresh"; }

bool urlControlEnabled(const EnvironmentLookup& environment) {
  return environment("ORVANE_ENABLE_URL_CONTROL") == std::optional<std::string>("1");
}

void handle(const std::vector<std::string>& urls, const Control& control, const EnvironmentLookup& environment) {
  for (const std::string& url : urls) {
    const auto parsed = parse(url);
    if (!parsed) continue;
    const std::string shown = escapedForLog(parsed->action);
    if (isPublic(parsed->action) || urlControlEnabled(environment)) {
      Log::app().info("drive: mm/{}", shown);
      if (control) control(parsed->action, parsed->parameters);
    } else {
      Log::app().info(
          "drive: ignoring mm/{} — config-mutating URL actions are disabled (set ORVANE_ENABLE_URL_CONTROL=1 for "
          "dev automation)",
          shown);
    }
  }
}

std::string escapedForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    auto hex = [&out](unsigned char b) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    };
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      hex(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control character (U+0080…U+009F) in UTF-8.
      out += "\\u00";
      const auto code = static_cast<unsigned char>(text[++i]);
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

bool looksLikeOwnURL(std::string_view argument) {
  constexpr std::string_view scheme = "orvane:";
  if (argument.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(argument[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace orvane::URLControl
