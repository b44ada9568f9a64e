#include <gtest/gtest.h>

#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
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

// Lines of capitals in a 5×7 bitmap font, black on white, each font pixel
// `scale` × `scale`, `gap` pixels between lines, with no resolution recorded
// in the file.
RGBAImage bitmapText(const std::vector<std::string>& lines, int scale = 2, int gap = 10) {
  const std::map<char, std::array<const char*, 7>> font = {
      {'H', {"10001", "10001", "10001", "11111", "10001", "10001", "10001"}},
      {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
      {'L', {"10000", "10000", "10000", "10000", "10000", "10000", "11111"}},
      {'O', {"01110", "10001", "10001", "10001", "10001", "10001", "01110"}},
      {'W', {"10001", "10001", "10001", "10101", "10101", "10101", "01010"}},
      {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}},
      {'D', {"11110", "10001", "10001", "10001", "10001", "10001", "11110"}},
  };
  std::size_t longest = 0;
  for (const auto& line : lines) longest = std::max(longest, line.size());
  const int lineHeight = scale * 7 + gap;
  const int width = 20 + scale * 6 * int(longest), height = 20 + lineHeight * int(lines.size()) - gap;
  RGBAImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0xFF)};
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::string& text = lines[l];
    const int top = 10 + int(l) * lineHeight;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto glyph = font.find(text[i]);
      if (glyph == font.end()) continue;
      for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
          if (glyph->second[row][column] != '1') continue;
          for (int y = top + row * scale; y < top + (row + 1) * scale; ++y) {
            for (int x = 10 + (int(i) * 6 + column) * scale; x < 10 + (int(i) * 6 + column + 1) * scale; ++x) {
              for (int channel = 0; channel < 3; ++channel) image.pixels[image.offset(x, y) + channel] = 0;
            }
          }
        }
      }
    }
  }
  return image;
}

// "HELLO WORLD", each font pixel 2×2.
std::vector<std::uint8_t> helloWorldPNG() { return *LibpngImageCodec().encode(bitmapText({"HELLO WORLD"})); }

class FixedResolver final : public DeferredImageResolving {
 public:
  explicit FixedResolver(std::optional<std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::vector<std::uint8_t>> imageData(const std::string&) override { return bytes_; }

 private:
  std::optional<std::vector<std::uint8_t>> bytes_;
};

// A window as the capture takes it: the window manager's title bar above a
// list whose items start at the left edge. Automatic layout analysis split the
// "[ ] (A)" column off its lines and misread it; each line comes out whole.
TEST(TesseractTextRecognizer, ReadsAWindowsLinesWhole) {
  std::ifstream file(ORVANE_OCR_WINDOW_FIXTURE, std::ios::binary);
  ASSERT_TRUE(file) << ORVANE_OCR_WINDOW_FIXTURE;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  TesseractTextRecognizer recognizer;
  const auto lines = recognizer.recognizeText(pngImage(bytes));
  for (const char* wanted : {"# TODO this week", "(A) renew passport before March", "(A) pay electricity bill",
                             "(B) fix the leaking kitchen tap", "(C) sort out the garage",
                             "(C) call the dentist for a check-up"}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(wanted) != std::string::npos; }))
        << wanted;
  }
}

// A capture that holds the window manager's frame names the client's part:
// only that part is read, and a part outside the image reads nothing.
TEST(TesseractTextRecognizer, ReadsOnlyTheWindowsOwnPart) {
  TesseractTextRecognizer recognizer;
  CapturedImage image = pngImage(helloWorldPNG());
  const auto whole = recognizer.recognizeText(image);
  ASSERT_EQ(whole, std::vector<std::string>{"HELLO WORLD"});

  auto text = [&] {
    std::string out;
    for (const auto& line : recognizer.recognizeText(image)) out += line + "\n";
    return out;
  };
  image.content = CapturedImage::Region{0, 0, 80, 34};  // "HELLO " and the page around it
  EXPECT_EQ(text(), "HELLO\n");
  image.content = CapturedImage::Region{80, 0, 400, 400};  // runs past the image: cut to it
  const std::string right = text();
  EXPECT_NE(right.find("WOR"), std::string::npos) << right;  // the lone "D" may read as "O"
  EXPECT_EQ(right.find("HEL"), std::string::npos) << right;
  image.content = CapturedImage::Region{500, 0, 40, 34};
  EXPECT_TRUE(recognizer.recognizeText(image).empty());
}

TEST(TesseractTextRecognizer, MarginTakesTheMostCommonColour) {
  // Three white pixels and one black: the border is white, the image intact.
  RGBAImage image{2, 2, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}};
  const RGBAImage framed = TesseractTextRecognizer::withMargin(PixelRows::of(image), 2);
  ASSERT_EQ(framed.width, 6);
  ASSERT_EQ(framed.height, 6);
  ASSERT_TRUE(framed.isWellFormed());
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x < 4 && y >= 2 && y < 4;
      const auto* got = &framed.pixels[framed.offset(x, y)];
      const auto* want = inside ? &image.pixels[image.offset(x - 2, y - 2)] : &image.pixels[0];
      EXPECT_TRUE(std::equal(got, got + 4, want)) << x << "," << y;
    }
  }
  EXPECT_EQ(TesseractTextRecognizer::withMargin(PixelRows::of(image), 0), image);
  // The server's rows (B, G, R and a byte that means nothing, padded) come
  // out as the same RGBA, framed alike.
  const std::uint8_t server[] = {255, 255, 255, 0, 0, 0, 0, 9, 0xEE, 0xEE, 255, 255, 255, 0, 255, 255, 255, 3, 0xEE, 0xEE};
  const PixelRows rows{server, 2, 2, 10, PixelOrder::bgrx};
  EXPECT_EQ(TesseractTextRecognizer::withMargin(rows, 2), framed);
  EXPECT_EQ(TesseractTextRecognizer::withMargin(rows, 0), image);
}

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

// What the process writes to its standard error while `body` runs.
template <typename Body>
std::string standardErrorOf(Body&& body) {
  char path[] = "/tmp/orvane-ocr-stderr-XXXXXX";
  const int file = ::mkstemp(path);
  if (file < 0) return "mkstemp failed";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path);
  return written;
}

TEST(TesseractTextRecognizer, TesseractsOwnMessagesStayOffStandardError) {
  // Without a resolution Tesseract guesses one from the text and says so
  // ("Estimating resolution as …").
  TesseractTextRecognizer recognizer;
  std::vector<std::string> lines;
  const std::string written = standardErrorOf([&] { lines = recognizer.recognizeText(pngImage(helloWorldPNG())); });
  EXPECT_EQ(lines, std::vector<std::string>{"HELLO WORLD"});
  EXPECT_EQ(written, "");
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
  const auto page = pngImage(*LibpngImageCodec().encode(bitmapText({"HELLO WORLD", "LOWER HOLE", "HERO"}, 3)));
  const std::vector<std::string> wanted{"HELLO WORLD", "LOWER HOLE", "HERO"};
  std::atomic<int> right{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (recognizer.recognizeText(page) == wanted) ++right;
    });
  }
  threads.clear();
  EXPECT_EQ(right.load(), 6);
  // Prepared, the pool holds its width; a second prepare makes none.
  recognizer.prepare();
  recognizer.prepare();
  EXPECT_EQ(recognizer.recognizeText(page), wanted);
  // Let go, the engines are made again: by the next readings, all of them
  // at once, or by prepare().
  recognizer.unload();
  right = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (recognizer.recognizeText(page) == wanted) ++right;
    });
  }
  threads.clear();
  EXPECT_EQ(right.load(), 4);
  recognizer.unload();
  recognizer.prepare();
  EXPECT_EQ(recognizer.recognizeText(page), wanted);
}

}  // namespace
}  // namespace orvane
