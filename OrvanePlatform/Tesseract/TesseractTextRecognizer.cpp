/*
 * Reads lines of text from captured images with a bounded pool of Tesseract engines.
 * recognizeLines() gets a view of the pixels, cuts it to the window's content, adds a margin,
 * borrows an engine and maps the line boxes back to image rows. takeEngine() and giveBack() move
 * engines out of and into idle_, and prepare(), unload() and keepAtMost() fill or shrink it.
 * mutex_ guards idle_ and created_, where created_ counts idle engines, borrowed ones and those
 * still being made.
 */
#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <thread>
#include <utility>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/WindowSearch/ConcurrentMap.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"

namespace orvane {
namespace {

std::shared_ptr<spdlog::logger> ocrLog() { return Log::category("windowsearch.ocr"); }

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> languageCodes = {{
    {"ar", "ara"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"},     {"en", "eng"},
    {"es", "spa"}, {"fi", "fin"}, {"fr", "fra"}, {"he", "heb"}, {"hu", "hun"},     {"it", "ita"},
    {"ja", "jpn"}, {"ko", "kor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"},     {"pt", "por"},
    {"ru", "rus"}, {"sv", "swe"}, {"tr", "tur"}, {"uk", "ukr"}, {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"},
}};

// Cuts white space at both ends and leaves inner spaces alone. Text of nothing but white space
// gives an empty string, which recognizeLines() drops.
std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

// One processor is left free: 8 give 7. hardware_concurrency() may return 0 when the number is
// unknown, and the lower bound then makes the result 1.
int analysisWidth() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, processors - 1);
}

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer() : TesseractTextRecognizer(Options{}) {}

// languageString_ is worked out from options_, so options_ has to stay declared before it in the
// class. The resolver is a plain pointer that is not owned here and must outlive the recognizer.
TesseractTextRecognizer::TesseractTextRecognizer(Options options, DeferredImageResolving* deferredResolver)
    : options_(std::move(options)),
      deferredResolver_(deferredResolver),
      codec_(std::make_unique<LibpngImageCodec>()),
      languageString_(tesseractLanguages(options_.languages)) {
  if (options_.maxEngines <= 0) options_.maxEngines = analysisWidth();
}

// Defined here because the header just forward-declares the engine and codec types, and unique_ptr
// needs them complete to delete them.
TesseractTextRecognizer::~TesseractTextRecognizer() = default;

std::string TesseractTextRecognizer::engineName() {
  return std::string("Tesseract ") + tesseract::TessBaseAPI::Version();
}

std::optional<std::string> TesseractTextRecognizer::tesseractLanguages(const std::vector<std::string>& languages) {
  if (languages.empty()) return "eng";
  std::string joined;
  for (const auto& code : languages) {
    // "zh-Hans-CN" keeps its script; "de-CH" is German.
    const std::string_view tag(code);
    std::optional<std::string_view> found;
    for (const auto& [bcp47, tess] : languageCodes) {
      // The hyphen test stops a longer code from matching by its first letters: "fil" starts with
      // "fi" but is not Finnish, so it is left out. A bare "zh" matches nothing, as the table
      // lists it only with a script. The list {"de-CH", "en"} becomes "deu+eng", in the caller's
      // order.
      if (tag == bcp47 || (tag.starts_with(bcp47) && tag.size() > bcp47.size() && tag[bcp47.size()] == '-')) {
        if (!found || bcp47.size() > 2) found = tess;
      }
    }
    if (!found) continue;
    if (!joined.empty()) joined += '+';
    joined += *found;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// Returns null when no language is known or Init fails; Init reports success as 0. This does not
// touch the pool counts, so the caller that reserved the slot must give it back on null.
std::unique_ptr<tesseract::TessBaseAPI> TesseractTextRecognizer::makeEngine() {
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  // A null path makes Tesseract look in its default place.
  const char* dataPath = options_.dataPath.empty() ? nullptr : options_.dataPath.c_str();
  if (!languageString_ || engine->Init(dataPath, languageString_->c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    ocrLog()->error("text recognition failed: {}", languageString_ ? "no Tesseract language data for " + *languageString_
                                                                    : std::string("no Tesseract language for the list"));
    return nullptr;
  }
  // Tesseract's own remarks ("Estimating resolution as …", "Warning: guessing
  // pitch …") would otherwise go to standard error on every recognition.
  engine->SetVariable("debug_file", "/dev/null");
  switch (options_.segmentation) {
    case PageSegmentation::column: engine->SetPageSegMode(tesseract::PSM_SINGLE_COLUMN); break;
    case PageSegmentation::automatic: engine->SetPageSegMode(tesseract::PSM_AUTO); break;
    case PageSegmentation::sparse: engine->SetPageSegMode(tesseract::PSM_SPARSE_TEXT); break;
  }
  return engine;
}

std::unique_ptr<tesseract::TessBaseAPI> TesseractTextRecognizer::takeEngine() {
  {
    std::unique_lock lock(mutex_);
    // Waits only while no engine is idle and the limit is reached. An idle engine is preferred to
    // making a new one.
    available_.wait(lock, [&] { return !idle_.empty() || created_ < options_.maxEngines; });
    if (!idle_.empty()) {
      auto engine = std::move(idle_.back());
      idle_.pop_back();
      return engine;
    }
    // The slot is counted before the engine exists, so two threads cannot both take the last one
    // while the engine loads.
    ++created_;
  }
  // Initialised outside the lock: it takes a while, and other threads may
  // take idle instances meanwhile.
  auto engine = makeEngine();
  if (!engine) {
    std::lock_guard lock(mutex_);
    --created_;
    // The freed slot lets one waiting thread try to make an engine itself.
    available_.notify_one();
  }
  return engine;
}

void TesseractTextRecognizer::prepare(std::stop_token stop) {
  int missing = 0;
  {
    std::lock_guard lock(mutex_);
    missing = options_.maxEngines - created_;
    // All open slots are reserved at once: with a limit of 8 and 3 already counted, 5 are made
    // here and takeEngine() makes no more meanwhile. When the count is already at the limit
    // nothing is added.
    created_ += std::max(0, missing);
  }
  if (missing <= 0) return;
  // Each engine is handed out as soon as it is made: a recognition waiting
  // for one starts while the others still load.
  std::vector<int> slots(static_cast<std::size_t>(missing));
  concurrentMap(
      slots, missing,
      [&](int, std::stop_token token) {
        // After a stop the remaining slots still pass through here without loading anything, so
        // their reservations are returned below.
        auto engine = token.stop_requested() ? std::unique_ptr<tesseract::TessBaseAPI>() : makeEngine();
        std::lock_guard lock(mutex_);
        if (engine) {
          idle_.push_back(std::move(engine));
        } else {
          --created_;
        }
        // Needed after a failure too, since a returned slot is also something a waiting
        // takeEngine() can use.
        available_.notify_one();
        return 0;
      },
      stop);
}

RGBAImage TesseractTextRecognizer::withMargin(const PixelRows& image, int margin) {
  if (!image.isWellFormed()) return {};
  if (margin <= 0) return image.toRGBA();
  // The most common colour among about 4096 evenly spread pixels.
  std::unordered_map<std::uint32_t, int> counts;
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // At least 1, so small images are sampled pixel by pixel. At 1920 by 1080 the step is 2073600 /
  // 4096 = 506, which gives 4099 samples.
  const std::size_t step = std::max<std::size_t>(1, count / 4096);
  for (std::size_t i = 0; i < count; i += step) {
    const auto pixel = image.rgba(static_cast<int>(i % image.width), static_cast<int>(i / image.width));
    std::uint32_t colour = 0;
    // The four bytes are packed as they lie in memory and written back the same way below, so the
    // machine's byte order does not matter.
    std::memcpy(&colour, pixel.data(), sizeof colour);
    ++counts[colour];
  }
  std::uint32_t background = 0;
  int best = -1;
  for (const auto& [colour, seen] : counts) {
    // On a tie the smaller packed value wins, so the result does not depend on the order of the
    // hash map.
    if (seen > best || (seen == best && colour < background)) {
      background = colour;
      best = seen;
    }
  }
  RGBAImage out;
  // A 100 by 50 image with a margin of 12 becomes 124 by 74.
  out.width = image.width + 2 * margin;
  out.height = image.height + 2 * margin;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                    RGBAImage::bytesPerPixel);
  for (std::size_t i = 0; i < out.pixels.size(); i += RGBAImage::bytesPerPixel) {
    std::memcpy(&out.pixels[i], &background, sizeof background);
  }
  // The whole output already holds the background, so copying the rows inwards leaves the border
  // around them.
  for (int y = 0; y < image.height; ++y) image.copyRowAsRGBA(y, &out.pixels[out.offset(margin, y + margin)]);
  return out;
}

// Borrowed engines are not touched; they return to the pool through giveBack(). No notification is
// needed: a thread already woken for one of these engines finds created_ lowered and makes its
// own.
void TesseractTextRecognizer::unload() {
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(idle_);
    created_ -= static_cast<int>(ended.size());
  }
  // Ended outside the lock: a recognition may take or make an engine meanwhile.
  ended.clear();
}

void TesseractTextRecognizer::keepAtMost(int recognitions) {
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> ended;
  {
    std::lock_guard lock(mutex_);
    // Borrowed engines count but cannot be ended here. With 5 alive, 2 of them idle, and a limit
    // of 2, both idle ones go and 3 stay. A negative limit acts as 0.
    while (created_ > std::max(0, recognitions) && !idle_.empty()) {
      ended.push_back(std::move(idle_.back()));
      idle_.pop_back();
      --created_;
    }
  }
  ended.clear();
}

void TesseractTextRecognizer::giveBack(std::unique_ptr<tesseract::TessBaseAPI> engine) {
  // Drops the image and the results but keeps the loaded language data, which is what makes reuse
  // cheap. It runs before the lock is taken, while this thread still owns the engine.
  engine->Clear();
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(engine));
  available_.notify_one();
}

std::vector<std::string> TesseractTextRecognizer::recognizeText(const CapturedImage& image, std::stop_token stop) {
  std::vector<std::string> lines;
  for (RecognizedLine& line : recognizeLines(image, stop)) lines.push_back(std::move(line.text));
  return lines;
}

std::vector<RecognizedLine> TesseractTextRecognizer::recognizeLines(const CapturedImage& image, std::stop_token stop) {
  // Captured pixels are read where they are; only PNG bytes are decoded.
  std::optional<RGBAImage> decoded;
  std::optional<PixelRows> pixels = image.handle.pixelRows();
  if (!pixels) {
    std::optional<std::vector<std::uint8_t>> resolved;
    const std::vector<std::uint8_t>* bytes = image.handle.pngBytes();
    if (const auto* deferred = std::get_if<CapturedImage::ImageHandle::Deferred>(&image.handle.value)) {
      if (!deferredResolver_) {
        ocrLog()->debug("deferred image handle but no resolver wired; skipping OCR");
        return {};
      }
      resolved = deferredResolver_->imageData(deferred->uuid);
      if (!resolved) {
        ocrLog()->debug("deferred image handle could not be resolved to pixels");
        return {};
      }
      bytes = &*resolved;
    }
    if (!bytes) return {};
    decoded = codec_->decode(*bytes);
    if (decoded) pixels = PixelRows::of(*decoded);
  }
  if (!pixels || !pixels->isWellFormed()) return {};
  // Only what the window draws itself, not the window manager's frame.
  // Where the read part starts in the image, for placing the lines.
  int readTop = 0;
  if (const auto& content = image.content) {
    const int x = std::clamp(content->x, 0, pixels->width);
    const int y = std::clamp(content->y, 0, pixels->height);
    readTop = y;
    const int width = std::min(content->width, pixels->width - x);
    // Content that reaches past the image is cut: y = 30 and height 580 in an image 600 high leave
    // 570 rows. Nothing left means no text.
    const int height = std::min(content->height, pixels->height - y);
    if (width <= 0 || height <= 0) return {};
    // Just the start and size of the view change. bytesPerLine stays that of the full image, so
    // stepping down a row still lands in the right column.
    pixels->data = pixels->row(y) + static_cast<std::size_t>(x) * 4;
    pixels->width = width;
    pixels->height = height;
  }
  // Tesseract reads RGBA rows: rows of another order, or the framed image,
  // are made in one pass.
  std::optional<RGBAImage> framed;
  if (options_.margin > 0 || pixels->order != PixelOrder::rgba) {
    framed = withMargin(*pixels, options_.margin);
    pixels = PixelRows::of(*framed);
  }

  // The last look at the stop token, taken before a possible wait for an engine. Recognition
  // itself gets no monitor and runs to its end.
  if (stop.stop_requested()) return {};
  auto engine = takeEngine();
  if (!engine) return {};
  // The runtime already runs one analysis per core; Tesseract's own OpenMP
  // threads would only compete with them. The limit is per thread, so it is
  // set on the thread that recognises.
  omp_set_max_active_levels(0);
  engine->SetImage(pixels->data, pixels->width, pixels->height, 4, static_cast<int>(pixels->bytesPerLine));
  // The height without the added border, which is the range a line's rows are clamped to.
  const int readHeight = pixels->height - 2 * std::max(0, options_.margin);
  std::vector<RecognizedLine> lines;
  if (engine->Recognize(nullptr) != 0) {
    ocrLog()->error("text recognition failed: {}", "Tesseract could not recognise the image");
    giveBack(std::move(engine));
    return {};
  }
  std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
  if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      // In this loop continue goes to the Next() test, so a skipped line still moves the iterator
      // on.
      if (!text) continue;
      std::string line = trimmed(text.get());
      if (line.empty()) continue;
      RowSpan rows;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
        const int margin = std::max(0, options_.margin);
        // Undoes the border and the cut: with readTop 30 and a margin of 12, a box top of 52
        // becomes 30 + 40 = 70. Clamping keeps a box that reaches into the border within the rows
        // read.
        rows.top = readTop + std::clamp(top - margin, 0, readHeight);
        rows.bottom = readTop + std::clamp(bottom - margin, 0, readHeight);
      }
      lines.push_back(RecognizedLine{std::move(line), rows});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  // The iterator refers to results held by the engine, so it must go before giveBack() clears
  // them.
  it.reset();
  giveBack(std::move(engine));
  return lines;
}

}  // namespace orvane
