/*
 * Turns the text lines recognised in a window's image into one description. An image without lines
 * gives an empty text at the same confidence, not an error.
 */
#include "OrvaneSearch/OcrWindowDescriber.h"

#include "OrvaneKit/Support/Log.h"

namespace orvane {

// The recognizer is held by reference and must outlive this object.
OcrWindowDescriber::OcrWindowDescriber(TextRecognizing& recognizer, std::string lineSeparator)
    : recognizer_(recognizer), lineSeparator_(std::move(lineSeparator)) {}

std::expected<WindowDescription, DescribeError> OcrWindowDescriber::describe(const CapturedImage& image,
                                                                            const std::string& /*prompt*/,
                                                                            std::stop_token stop) {
  const auto lines = recognizer_.recognizeText(image, stop);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Separators go between lines only: "a" and "b" give "a\nb" by default.
    if (i > 0) text += lineSeparator_;
    text += lines[i];
  }
  Log::category("windowsearch.ocr")->debug("ocr describe windowID={} lines={}", image.windowRef.windowID, lines.size());
  return WindowDescription{std::move(text), confidence};
}

}  // namespace orvane
