#include "OrvaneApp/Launch/URLControl.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cctype>
#include <span>

#include "OrvaneKit/Support/Log.h"

namespace orvane::URLControl {
namespace {

constexpr std::string_view kPrefix = "orvane://mm";

// The length of the well-formed UTF-8 sequence that starts `text` (which is
// not empty and starts with a byte of 0x80 or more), or 0 when it is not one:
// a stray continuation byte, a cut-off sequence, an overlong form, a
// surrogate or a code point beyond U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // The range the second byte may take, which rules out overlong forms,
  // surrogates and code points beyond U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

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
  if (urls.size() > maximumURLsPerMessage) {
    Log::app().warn("drive: dropped {} of {} URLs: at most {} are taken from one message",
                    urls.size() - maximumURLsPerMessage, urls.size(), maximumURLsPerMessage);
  }
  const std::size_t taken = std::min(urls.size(), maximumURLsPerMessage);
  for (const std::string& url : std::span(urls).first(taken)) {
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
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (const std::size_t length = utf8SequenceLength(text.substr(i)); length == 0) {
      // Not UTF-8: its value in hex, so the line stays valid text.
      hex(byte);
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control character (U+0080…U+009F).
      out += "\\u00";
      const auto code = static_cast<unsigned char>(text[++i]);
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    } else {
      out.append(text.substr(i, length));
      i += length - 1;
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
