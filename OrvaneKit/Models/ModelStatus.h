#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// What is known about one model now. Built through the named constructors;
// two statuses are equal when their kinds and payloads are.
class ModelStatus {
public:
  // The cases, in order:
  //   downloading    a download runs; the fraction done, or none when progress cannot be seen
  //   failed         the model cannot be used; a short reason such as "unreachable"
  //   unknown        nothing known yet
  //   notDownloaded  the model's files are missing or incomplete
  //   ready          usable now
  enum class Kind { downloading, failed, unknown, notDownloaded, ready };

  // A fraction that is not a finite number counts as none; a finite one is
  // limited to 0…1.
  static ModelStatus downloading(std::optional<double> fraction = std::nullopt);
  static ModelStatus failed(std::string reason);
  static ModelStatus unknown() { return ModelStatus(Kind::unknown); }
  static ModelStatus notDownloaded() { return ModelStatus(Kind::notDownloaded); }
  static ModelStatus ready() { return ModelStatus(Kind::ready); }

  Kind kind() const { return kind_; }
  bool isReady() const { return kind_ == Kind::ready; }
  // The fraction of a downloading status; none otherwise.
  std::optional<double> fraction() const { return fraction_; }
  // The reason of a failed status; empty otherwise.
  const std::string& reason() const { return reason_; }

  // One character: "↻", "⚠", "•", "⤓" or "✓".
  std::string_view glyph() const;
  // "downloading…", "downloading 43%", "failed (reason)", "—", "not downloaded", "ready".
  std::string menuLabel() const;

  bool operator==(const ModelStatus&) const = default;

private:
  explicit ModelStatus(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::unknown;
  std::optional<double> fraction_;
  std::string reason_;
};

}  // namespace orvane
