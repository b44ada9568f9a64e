/*
 * Writes an agent's trace to standard error and its screenshots to numbered PNG files, re-reading
 * the level from the environment each time it is asked for. A saved screenshot passes the level
 * check, takes its turn number under a lock, and is then written, decoded, marked and re-encoded
 * outside that lock. The free functions for saving and annotating forward to one process-wide
 * recorder built at first use. A turn gets a marked copy only if a codec was installed before it.
 * The active coordinate space is a separate process-wide value that no lock covers.
 */
#include "OrvaneKit/Diagnostics/AgentVerbose.h"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "OrvaneKit/Diagnostics/TraceMarkPainter.h"
#include "OrvaneKit/Support/BaseFolders.h"

namespace orvane::AgentVerbose {
namespace {

// A function-local static is built on the first call, so code running during another file's static
// initialisation still finds it constructed.
ModelCoordinateSpace& activeSpaceStorage() {
  static ModelCoordinateSpace space = ModelCoordinateSpace::imagePixels();
  return space;
}

}  // namespace

int levelFor(std::optional<std::string_view> value) {
  if (!value) return 0;
  if (*value == "full" || *value == "2") return 2;
  if (value->empty() || *value == "0") return 0;
  // The comparisons above are byte for byte, so "FULL", "3" and even "false" all end up here as
  // level 1.
  return 1;
}

std::optional<std::filesystem::path> defaultDumpDirectory(const EnvironmentLookup& environment) {
  auto base = base_folders::runtimeOrCacheHome(environment);
  if (!base) return std::nullopt;
  return *base / dumpFolderName;
}

// Padded names sort as text in turn order up to turn 999; turn 1000 gives "turn-1000.png", which
// sorts before "turn-101.png".
std::string rawFileName(int turn) {
  return fmt::format("turn-{:03d}.png", turn);
}

std::string markedFileName(int turn) {
  return fmt::format("turn-{:03d}-marked.png", turn);
}

TurnRecorder::TurnRecorder(EnvironmentLookup environment, std::optional<std::filesystem::path> dumpDirectory,
                           std::shared_ptr<const PNGCoding> codec)
    : environment_(std::move(environment)),
      dumpDirectory_(std::move(dumpDirectory)),
      codec_(std::move(codec)) {}

int TurnRecorder::level() const {
  return levelFor(environment_(environmentVariable));
}

void TurnRecorder::setImageCodec(std::shared_ptr<const PNGCoding> codec) {
  std::lock_guard guard(codecLock_);
  codec_ = std::move(codec);
}

// Hands out its own share of the codec, so an annotate() in progress keeps it alive when
// setImageCodec() replaces it.
std::shared_ptr<const PNGCoding> TurnRecorder::codec() const {
  std::lock_guard guard(codecLock_);
  return codec_;
}

std::optional<SavedTurn> TurnRecorder::saveTurn(std::span<const std::uint8_t> png,
                                                std::span<const Mark> marks) {
  // Tested before the lock and the clearing, so a call that saves nothing leaves earlier dumps in
  // place.
  if (level() <= 0 || png.empty() || !dumpDirectory_) return std::nullopt;

  int turn = 0;
  const PrivateFolder* folder = nullptr;
  {
    std::lock_guard guard(lock_);
    if (!cleared_) {
      // Emptied once per run whatever happens: a folder that cannot be made
      // private stays unused rather than retried on every turn.
      folder_ = PrivateFolder::recreate(*dumpDirectory_);
      cleared_ = true;
    }
    // Taken under the lock, so concurrent callers get distinct numbers, though their files may be
    // finished in another order.
    turn = ++turn_;
    // The pointer is used after the lock is released. That holds because folder_ is assigned only
    // in the one-time block above.
    if (folder_) folder = &*folder_;
  }

  SavedTurn saved{*dumpDirectory_ / rawFileName(turn), std::nullopt};
  if (folder) folder->write(rawFileName(turn), png);
  if (!marks.empty()) {
    if (auto marked = annotate(png, marks)) {
      if (folder) folder->write(markedFileName(turn), *marked);
      saved.marked = *dumpDirectory_ / markedFileName(turn);
    }
  }
  return saved;
}

std::optional<std::vector<std::uint8_t>> TurnRecorder::annotate(std::span<const std::uint8_t> png,
                                                                std::span<const Mark> marks) const {
  const auto coder = codec();
  if (!coder) return std::nullopt;
  auto image = coder->decode(png);
  if (!image || !image->isWellFormed()) return std::nullopt;
  std::vector<Point> points;
  points.reserve(marks.size());
  for (const Mark& mark : marks) points.push_back(mark.point);
  TraceMarkPainter::draw(*image, points);
  return coder->encode(*image);
}

int level() {
  return levelFor(processEnvironment(environmentVariable));
}

bool isOn() {
  return level() > 0;
}

void emit(std::string_view line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0) {
      // A signal before any byte was written is retried; any other error drops the rest of the
      // line, so tracing never fails its caller.
      if (errno == EINTR) continue;
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

ModelCoordinateSpace activeSpace() {
  return activeSpaceStorage();
}

void setActiveSpace(ModelCoordinateSpace space) {
  activeSpaceStorage() = space;
}

Point mapToImage(Point point, Size imageSize) {
  return activeSpace().toImagePixels(point, imageSize);
}

TurnRecorder& recorder() {
  // Built without a codec, so annotate() returns nothing until setImageCodec() is called.
  static TurnRecorder process(processEnvironment, defaultDumpDirectory(processEnvironment));
  return process;
}

std::optional<std::filesystem::path> dumpDir() {
  return recorder().dumpDirectory();
}

void setImageCodec(std::shared_ptr<const PNGCoding> codec) {
  recorder().setImageCodec(std::move(codec));
}

std::optional<SavedTurn> saveTurn(std::span<const std::uint8_t> png, std::span<const Mark> marks) {
  // Returns before the recorder exists, so a run with tracing off never
  // computes the dump folder.
  if (level() <= 0 || png.empty()) return std::nullopt;
  return recorder().saveTurn(png, marks);
}

std::optional<std::vector<std::uint8_t>> annotate(std::span<const std::uint8_t> png,
                                                  std::span<const Mark> marks) {
  return recorder().annotate(png, marks);
}

}  // namespace orvane::AgentVerbose
