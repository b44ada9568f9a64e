#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Image/RGBAImage.h"
#include "OrvaneKit/WindowSearch/DeferredImageResolving.h"
#include "OrvaneKit/WindowSearch/TextRecognizing.h"

namespace tesseract {
class TessBaseAPI;
}

namespace orvane {

class PNGCoding;

// Text recognition with Tesseract's LSTM engine, dictionary on. One line of
// text per recognised text line, in block, paragraph and line order. An
// instance of Tesseract serves one thread at a time and takes a tenth of a
// second or more to initialise, so initialised instances are pooled, at most
// `maxEngines` of them, each made on first need or by prepare().
class TesseractTextRecognizer final : public TextRecognizing {
 public:
  // How Tesseract cuts a page into text:
  //   column     one column of lines of varying size (PSM 4): a window's
  //              lines stay whole, where automatic layout analysis splits
  //              off narrow columns such as "[ ] (A)" of a list, and the
  //              window frame's title bar joins the text above it
  //   automatic  fully automatic page segmentation (PSM 3)
  //   sparse     as much text as possible in no particular order (PSM 11)
  enum class PageSegmentation { column, automatic, sparse };

  struct Options {
    // BCP-47 codes ("en", "de-CH"); empty means English, Tesseract having no
    // language detection.
    std::vector<std::string> languages;
    PageSegmentation segmentation = PageSegmentation::column;
    // Pixels of the image's own background added on every side before
    // recognition: Tesseract misreads text that touches the image's edge, as
    // a window's first column does.
    int margin = 12;
    // Most instances alive at once; 0 means the analysis width, processors − 1
    // (at least 1).
    int maxEngines = 0;
    // Where the traineddata files are; empty: Tesseract's own default.
    std::string dataPath;
  };

  TesseractTextRecognizer();
  explicit TesseractTextRecognizer(Options options, DeferredImageResolving* deferredResolver = nullptr);
  ~TesseractTextRecognizer() override;

  // The lines of the image, each trimmed, empty ones dropped, never re-sorted.
  // [] for undecodable bytes (no log line), a deferred handle that cannot be
  // resolved (one debug line), or missing language data (one error line).
  // Blocks; any thread, concurrently.
  std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token stop = {}) override;
  // The same lines, each with the image rows its box spans.
  std::vector<RecognizedLine> recognizeLines(const CapturedImage& image, std::stop_token stop = {}) override;

  // Makes every engine the pool may hold, in parallel, so the first
  // recognitions do not wait for them. Blocks; any thread.
  void prepare(std::stop_token stop = {}) override;

  // Ends the idle engines: all of them when no recognition runs. Any thread.
  void unload() override;
  // Ends idle engines until at most `recognitions` are left alive.
  void keepAtMost(int recognitions) override;

  // "Tesseract" and its version, for the analysis provenance.
  static std::string engineName();

  // The Tesseract language string for BCP-47 codes: "en" → "eng",
  // "de" → "deu", joined with "+"; "eng" for an empty list. Codes without a
  // Tesseract name are left out; nothing when none is left.
  static std::optional<std::string> tesseractLanguages(const std::vector<std::string>& languages);

  // The image as RGBA inside a border `margin` pixels wide of its most common
  // colour (sampled), which is its background, in one pass; the image itself
  // for a margin of 0.
  static RGBAImage withMargin(const PixelRows& image, int margin);

 private:
  std::unique_ptr<tesseract::TessBaseAPI> makeEngine();
  std::unique_ptr<tesseract::TessBaseAPI> takeEngine();
  void giveBack(std::unique_ptr<tesseract::TessBaseAPI> engine);

  Options options_;
  DeferredImageResolving* deferredResolver_;
  std::unique_ptr<PNGCoding> codec_;
  std::optional<std::string> languageString_;

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
  int created_ = 0;
};

}  // namespace orvane
