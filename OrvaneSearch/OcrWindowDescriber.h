#pragma once

#include <string>

#include "OrvaneKit/WindowSearch/TextRecognizing.h"
#include "OrvaneKit/WindowSearch/WindowDescribing.h"

namespace orvane {

// Describes a window by the text recognised in its image: the lines joined,
// with a fixed confidence. The describer used whenever no model describes.
class OcrWindowDescriber final : public WindowDescribing {
 public:
  static constexpr double confidence = 0.5;

  explicit OcrWindowDescriber(TextRecognizing& recognizer, std::string lineSeparator = "\n");

  // "ocr".
  std::string label() const override { return "ocr"; }
  // Nothing to load: true at once.
  bool prepare(std::stop_token) override { return true; }
  // The recognised lines joined with the separator, confidence 0.5; the
  // prompt is not used, and it never fails. Any thread, concurrently.
  std::expected<WindowDescription, DescribeError> describe(const CapturedImage& image, const std::string& prompt,
                                                         std::stop_token stop) override;

 private:
  TextRecognizing& recognizer_;
  std::string lineSeparator_;
};

}  // namespace orvane
