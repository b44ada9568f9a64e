#include "OrvaneKit/Grounding/ScreenInventoryWindowMapper.h"

#include <algorithm>
#include <numeric>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

// Windows smaller than this are tooltips, drag handles and the like.
constexpr double minimumWidth = 40;
constexpr double minimumHeight = 30;
// Frames this alike belong to one window listed twice (a tab group, a sheet).
constexpr double duplicateOverlap = 0.98;
// A window showing less than this share of itself cannot be aimed at.
constexpr double minimumVisibleShare = 0.08;
// Edges closer than this count as aligned when ordering.
constexpr double alignmentTolerance = 1;

bool sameApplication(const WindowInfo& a, const WindowInfo& b) { return a.pid == b.pid || a.bundleID == b.bundleID; }

bool nearlySameFrame(const Rect& a, const Rect& b) {
  const Rect shared = a.intersection(b);
  if (shared.isNull() || !(shared.width() > 0) || !(shared.height() > 0)) return false;
  const double covered = a.area() + b.area() - shared.area();
  return covered > 0 && shared.area() / covered >= duplicateOverlap;
}

std::string cleaned(std::string_view text) {
  std::string out(trimWhitespaceAndNewlines(text));
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Groups values into bands: walking them in ascending order, a value more
// than the tolerance past the first value of the current band starts a new
// band. Returns each value's band index. Unlike comparing two values with a
// tolerance, this gives every window one fixed key, so sorting by it is a
// strict weak ordering even for a chain such as 0, 0.8, 1.6.
std::vector<std::size_t> bands(const std::vector<double>& values, const std::vector<std::size_t>& subset) {
  std::vector<std::size_t> order = subset;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<std::size_t> band(values.size(), 0);
  std::size_t current = 0;
  double first = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const double value = values[order[i]];
    if (i == 0) {
      first = value;
    } else if (value - first > alignmentTolerance) {
      ++current;
      first = value;
    }
    band[order[i]] = current;
  }
  return band;
}

// Rows by top edge, then columns by left edge within each row, then window
// number: top to bottom and left to right, with 1-point slack on both edges.
std::vector<std::size_t> readingOrder(std::span<const WindowInfo> windows) {
  const std::size_t count = windows.size();
  std::vector<double> tops(count), lefts(count);
  for (std::size_t i = 0; i < count; ++i) {
    tops[i] = windows[i].frame.minY();
    lefts[i] = windows[i].frame.minX();
  }
  std::vector<std::size_t> everyone(count);
  std::iota(everyone.begin(), everyone.end(), 0);
  const auto row = bands(tops, everyone);

  std::vector<std::size_t> column(count, 0);
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t i = 0; i < count; ++i) {
    if (row[i] >= rows.size()) rows.resize(row[i] + 1);
    rows[row[i]].push_back(i);
  }
  for (const auto& members : rows) {
    const auto within = bands(lefts, members);
    for (std::size_t i : members) column[i] = within[i];
  }

  std::vector<std::size_t> order = everyone;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (row[a] != row[b]) return row[a] < row[b];
    if (column[a] != column[b]) return column[a] < column[b];
    return windows[a].windowID < windows[b].windowID;
  });
  return order;
}

}  // namespace

std::vector<ScreenInventoryItem> ScreenInventoryWindowMapper::items(std::span<const WindowInfo> windows,
                                                                    const Rect& displayBounds,
                                                                    const std::set<std::int32_t>& excludedPIDs,
                                                                    const std::set<std::string>& sensitiveDenylist) {
  if (!(displayBounds.width() > 0) || !(displayBounds.height() > 0)) return {};

  std::vector<const WindowInfo*> candidates;
  for (const auto& window : windows) {
    // Only windows the user can see and reach.
    if (!window.isCapturable()) continue;
    // Our own panels and overlays are not targets.
    if (excludedPIDs.contains(window.pid)) continue;
    if (isSensitiveApp(window.bundleID, sensitiveDenylist)) continue;
    if (window.frame.width() < minimumWidth || window.frame.height() < minimumHeight) continue;
    // A frame that only touches the covered area passes here and drops out as
    // having no visible area below.
    if (window.frame.intersection(displayBounds).isNull()) continue;
    candidates.push_back(&window);
  }

  // The frontmost of two near-identical windows of one application survives.
  std::vector<const WindowInfo*> accepted;
  for (const WindowInfo* candidate : candidates) {
    const bool duplicate = std::any_of(accepted.begin(), accepted.end(), [&](const WindowInfo* kept) {
      return sameApplication(*kept, *candidate) && nearlySameFrame(kept->frame, candidate->frame);
    });
    if (!duplicate) accepted.push_back(candidate);
  }

  std::vector<WindowInfo> visible;
  std::vector<Rect> clippedFrames;
  std::vector<Rect> covering;
  for (const WindowInfo* window : accepted) {
    const Rect clipped = window->frame.intersection(displayBounds).standardized();
    const double area = clipped.width() * clipped.height();
    if (!(area > 0)) continue;
    if (visibleArea(clipped, covering) / area >= minimumVisibleShare) {
      visible.push_back(*window);
      clippedFrames.push_back(clipped);
    }
    // Hidden or not, a window still hides what lies behind it.
    covering.push_back(clipped);
  }

  std::vector<ScreenInventoryItem> out;
  out.reserve(visible.size());
  for (std::size_t index : readingOrder(visible)) {
    const Rect& clipped = clippedFrames[index];
    out.push_back({"window-" + std::to_string(out.size() + 1),
                   description(visible[index]),
                   normalized(clipped, displayBounds),
                   {clipped.minX() - displayBounds.minX(), clipped.minY() - displayBounds.minY(), clipped.width(),
                    clipped.height()},
                   clipped,
                   clipped.center(),
                   "windows",
                   std::nullopt});
  }
  return out;
}

std::string ScreenInventoryWindowMapper::description(const WindowInfo& window) {
  const std::string app = cleaned(window.appName);
  const std::string title = cleaned(window.title.value_or(""));
  if (app.empty() && title.empty()) return "Window";
  if (app.empty()) return "Window: " + title;
  if (title.empty()) return "Window: " + app;
  return "Window: " + app + " - " + title;
}

std::vector<Rect> ScreenInventoryWindowMapper::subtract(const Rect& piece, const Rect& cover) {
  const Rect i = cover.intersection(piece);
  if (i.isNull() || !(i.width() > 0) || !(i.height() > 0)) return {piece};
  const Rect candidates[] = {
      {piece.minX(), piece.minY(), piece.width(), i.minY() - piece.minY()},  // above
      {piece.minX(), i.maxY(), piece.width(), piece.maxY() - i.maxY()},      // below
      {piece.minX(), i.minY(), i.minX() - piece.minX(), i.height()},         // left
      {i.maxX(), i.minY(), piece.maxX() - i.maxX(), i.height()},             // right
  };
  std::vector<Rect> out;
  for (const Rect& band : candidates) {
    if (band.size.width > 0 && band.size.height > 0) out.push_back(band);
  }
  return out;
}

double ScreenInventoryWindowMapper::visibleArea(const Rect& rect, std::span<const Rect> covering) {
  std::vector<Rect> pieces = {rect.standardized()};
  std::vector<Rect> next;
  for (const Rect& cover : covering) {
    next.clear();
    for (const Rect& piece : pieces) {
      auto left = subtract(piece, cover);
      next.insert(next.end(), left.begin(), left.end());
    }
    pieces.swap(next);
    if (pieces.empty()) return 0;
  }
  double area = 0;
  for (const Rect& piece : pieces) area += piece.size.width * piece.size.height;
  return area;
}

Rect ScreenInventoryWindowMapper::normalized(const Rect& clipped, const Rect& bounds) {
  if (!(bounds.width() > 0) || !(bounds.height() > 0)) return {};
  auto scaled = [](double value, double origin, double length) {
    return std::clamp((value - origin) / length * 1000, 0.0, 1000.0);
  };
  const double x0 = scaled(clipped.minX(), bounds.minX(), bounds.width());
  const double x1 = scaled(clipped.maxX(), bounds.minX(), bounds.width());
  const double y0 = scaled(clipped.minY(), bounds.minY(), bounds.height());
  const double y1 = scaled(clipped.maxY(), bounds.minY(), bounds.height());
  return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

}  // namespace orvane
