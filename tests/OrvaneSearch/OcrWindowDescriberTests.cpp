/*
 * Checks that the OCR describer joins recognised lines with newlines, gives a fixed confidence of
 * 0.5 and ignores the prompt, using a recogniser that returns whatever lines the test last set.
 */
#include <gtest/gtest.h>

#include "OrvaneSearch/OcrWindowDescriber.h"

#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

class FakeTextRecognizer final : public TextRecognizing {
 public:
  std::vector<std::string> lines;
  int calls = 0;
  std::vector<std::string> recognizeText(const CapturedImage&, std::stop_token) override {
    ++calls;
    return lines;
  }
};

CapturedImage imageOf(std::uint32_t windowID) {
  CapturedImage image;
  // The fake recogniser never looks at the image, so its content is free; the window ID matters,
  // as the log line names it.
  image.handle = CapturedImage::ImageHandle::png({1});
  image.windowRef.windowID = windowID;
  return image;
}

TEST(OcrWindowDescriber, JoinsTheLinesWithFixedConfidenceWhateverThePrompt) {
  test::LogCapture log;
  FakeTextRecognizer recognizer;
  recognizer.lines = {"first", "second", "third"};
  OcrWindowDescriber describer(recognizer);
  EXPECT_EQ(describer.label(), "ocr");
  EXPECT_TRUE(describer.prepare({}));
  EXPECT_TRUE(describer.isAvailable({}));

  auto described = describer.describe(imageOf(31), "describe it", {});
  ASSERT_TRUE(described);
  EXPECT_EQ(described->text, "first\nsecond\nthird");
  EXPECT_EQ(described->confidence, 0.5);
  // Counted before the next call, which describes window 31 again.
  EXPECT_EQ(log.count("ocr describe windowID=31 lines=3"), 1u);
  EXPECT_EQ(describer.describe(imageOf(31), "another prompt entirely", {}), described);

  // No recognised lines still give a description, with empty text, not an error.
  recognizer.lines.clear();
  auto empty = describer.describe(imageOf(32), "", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (WindowDescription{"", 0.5}));
}

}  // namespace
}  // namespace orvane
