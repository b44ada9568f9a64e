#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"
#include "OrvaneKit/Diagnostics/PrivateFolder.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Image/PNGCoding.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

// The agent's developer trace, off unless ORVANE_AGENT_VERBOSE switches it on:
// lines to standard error, the convention the traced planner states its points
// in, and a dump of every screenshot sent to the local model (with a marked
// copy when the model pointed somewhere). Callers test level() or isOn()
// before composing anything.
namespace AgentVerbose {

inline constexpr std::string_view environmentVariable = "ORVANE_AGENT_VERBOSE";
inline constexpr std::string_view dumpFolderName = "orvane-agent-turns";

// A point the model named, in image pixels (origin top left, y downwards),
// with the caller's name for it. Only the point is drawn.
struct Mark {
  Point point;
  std::string label;
  bool operator==(const Mark&) const = default;
};

// Where one turn's screenshot went; `marked` only when a marked copy was made.
// The paths are given even when a write failed.
struct SavedTurn {
  std::filesystem::path raw;
  std::optional<std::filesystem::path> marked;
  bool operator==(const SavedTurn&) const = default;
};

// The level one value of the variable gives: unset, empty or "0" is 0;
// exactly "full" or "2" is 2; anything else is 1. No trimming, no case folding.
int levelFor(std::optional<std::string_view> value);

// The per-user dump folder: "orvane-agent-turns" under $XDG_RUNTIME_DIR, else
// $XDG_CACHE_HOME, else ~/.cache (relative or empty values are skipped, as
// the base directory rules say). None when no home can be found.
std::optional<std::filesystem::path> defaultDumpDirectory(const EnvironmentLookup& environment);

// The file names of turn `n`: "turn-001.png", "turn-001-marked.png"; at least three digits.
std::string rawFileName(int turn);
std::string markedFileName(int turn);

// The trace state of one process run: the dump folder, emptied at its first
// use, and the turn counter. The process has one (below); tests make their own
// with their own environment and folder.
class TurnRecorder {
public:
  // With no dump folder, saveTurn saves nothing and returns nothing.
  TurnRecorder(EnvironmentLookup environment, std::optional<std::filesystem::path> dumpDirectory,
               std::shared_ptr<const PNGCoding> codec = nullptr);
  TurnRecorder(const TurnRecorder&) = delete;
  TurnRecorder& operator=(const TurnRecorder&) = delete;

  // Read from the environment on every call.
  int level() const;
  const std::optional<std::filesystem::path>& dumpDirectory() const { return dumpDirectory_; }
  // The codec annotate() decodes and encodes with; without one there is no marked copy.
  void setImageCodec(std::shared_ptr<const PNGCoding> codec);

  // Saves one screenshot as the next turn, and a marked copy when there are
  // marks and the image could be marked. Nothing happens (and no turn is
  // counted) when the level is 0 or the data is empty. The first call empties
  // the dump folder (never through a link) and makes it 0700 again; files are
  // 0600. Failures are passed over. Any thread, concurrently.
  std::optional<SavedTurn> saveTurn(std::span<const std::uint8_t> png, std::span<const Mark> marks);

  // The image with every mark drawn on it; none when it cannot be decoded or
  // encoded, or there is no codec. Any thread.
  std::optional<std::vector<std::uint8_t>> annotate(std::span<const std::uint8_t> png,
                                                    std::span<const Mark> marks) const;

private:
  std::shared_ptr<const PNGCoding> codec() const;

  EnvironmentLookup environment_;
  std::optional<std::filesystem::path> dumpDirectory_;

  mutable std::mutex codecLock_;
  std::shared_ptr<const PNGCoding> codec_;

  // Guards the clearing and the counter; images are written outside it.
  std::mutex lock_;
  bool cleared_ = false;
  int turn_ = 0;
  std::optional<PrivateFolder> folder_;  // set once, under lock_, at the first saved turn
};

// The trace level of this process, read from the environment on every call.
int level();
bool isOn();

// Writes the line and a newline (unless it ends with one) to standard error
// in one write. Does not look at the level.
void emit(std::string_view line);

// The convention the traced planner gives its points in; imagePixels until a
// caller sets another. Not guarded: set it before points are mapped with it.
ModelCoordinateSpace activeSpace();
void setActiveSpace(ModelCoordinateSpace space);

// A point given in activeSpace() as a pixel of an image of `imageSize`.
Point mapToImage(Point point, Size imageSize);

// The process recorder, its dump folder computed at first use from the
// process environment.
TurnRecorder& recorder();
std::optional<std::filesystem::path> dumpDir();
// Installed once at launch by the application with the platform's PNG codec.
void setImageCodec(std::shared_ptr<const PNGCoding> codec);
std::optional<SavedTurn> saveTurn(std::span<const std::uint8_t> png, std::span<const Mark> marks);
std::optional<std::vector<std::uint8_t>> annotate(std::span<const std::uint8_t> png,
                                                  std::span<const Mark> marks);

}  // namespace AgentVerbose
}  // namespace orvane
