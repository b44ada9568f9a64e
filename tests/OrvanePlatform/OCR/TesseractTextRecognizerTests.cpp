#include <gtest/gtest.h>

#include "OrvanePlatform/OCR/TesseractTextRecognizer.h"

#include <atomic>
#include <thread>

#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

CapturedImage pngImage(std::vector<std::uint8_t> bytes) {
  CapturedImage image;
  image.handle = CapturedImage::ImageHandle::png(std::move(bytes));
  image.windowRef.windowID = 9;
  return image;
}

// A blank white page: no text at all.
std::vector<std::uint8_t> blankPNG() {
  RGBAImage image{200, 80, std::vector<std::uint8_t>(200 * 80 * 4, 0xFF)};
  return *LibpngImageCodec().encode(image);
}

class FixedResolver final : public DeferredImageResolving {
 public:
  explicit FixedResolver(std::optional<std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::vector<std::uint8_t>> imageData(const std::string&) override { return bytes_; }

 private:
  std::optional<std::vector<std::uint8_t>> bytes_;
};

TEST(TesseractTextRecognizer, UnreadableImagesGiveNothingWithTheirLines) {
  test::LogCapture log;
  TesseractTextRecognizer recognizer;
  EXPECT_TRUE(recognizer.recognizeText(pngImage({1, 2, 3, 4})).empty());
  EXPECT_TRUE(recognizer.recognizeText(pngImage(blankPNG())).empty());
  EXPECT_TRUE(log.messages("windowsearch.ocr").empty());

  CapturedImage deferred;
  deferred.handle = CapturedImage::ImageHandle::deferred("6C9B5E2A-0000-4000-8000-000000000001");
  EXPECT_TRUE(recognizer.recognizeText(deferred).empty());
  EXPECT_EQ(log.count("deferred image handle but no resolver wired; skipping OCR"), 1u);

  FixedResolver nothing(std::nullopt);
  TesseractTextRecognizer withEmptyResolver({}, &nothing);
  EXPECT_TRUE(withEmptyResolver.recognizeText(deferred, {}).empty());
  EXPECT_EQ(log.count("deferred image handle could not be resolved to pixels"), 1u);

  // Bytes that are not an image: nothing, and no line.
  FixedResolver garbage(std::vector<std::uint8_t>{9, 9, 9});
  TesseractTextRecognizer withGarbage({}, &garbage);
  log.clear();
  EXPECT_TRUE(withGarbage.recognizeText(deferred, {}).empty());
  EXPECT_TRUE(log.messages("windowsearch.ocr").empty());
}

TEST(TesseractTextRecognizer, LanguagesMapToTesseractNamesAndMissingDataIsOneError) {
  using R = TesseractTextRecognizer;
  EXPECT_EQ(R::tesseractLanguages({}), "eng");
  EXPECT_EQ(R::tesseractLanguages({"en"}), "eng");
  EXPECT_EQ(R::tesseractLanguages({"en-GB", "de"}), "eng+deu");
  EXPECT_EQ(R::tesseractLanguages({"zh-Hans-CN"}), "chi_sim");
  EXPECT_EQ(R::tesseractLanguages({"xx"}), std::nullopt);
  EXPECT_TRUE(R::engineName().starts_with("Tesseract 5"));

  test::LogCapture log;
  TesseractTextRecognizer::Options options;
  options.languages = {"de"};  // Debian's German data is not installed here
  options.dataPath = "/nonexistent/tessdata";
  TesseractTextRecognizer german(options);
  RGBAImage image{20, 20, std::vector<std::uint8_t>(20 * 20 * 4, 0x20)};
  EXPECT_TRUE(german.recognizeText(pngImage(*LibpngImageCodec().encode(image)), {}).empty());
  EXPECT_EQ(log.count("text recognition failed: no Tesseract language data for deu"), 1u);
}

TEST(TesseractTextRecognizer, ConcurrentCallersShareAPoolOfAtMostItsWidth) {
  TesseractTextRecognizer::Options options;
  options.maxEngines = 2;
  TesseractTextRecognizer recognizer(options);
  const auto blank = pngImage(blankPNG());
  std::atomic<int> empty{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (recognizer.recognizeText(blank).empty()) ++empty;
    });
  }
  threads.clear();
  EXPECT_EQ(empty.load(), 6);
}

}  // namespace
}  // namespace orvane
