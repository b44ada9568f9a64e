/*
 * Folds search events one at a time into a row per stage, then renders those rows as display
 * strings and JSON. Each event is visited by a short-lived Folder that holds a reference to the
 * trace and the event's time; its overloads change the rows the event touches and stamp their
 * elapsed seconds. Times need a Started event first, since it sets the start that the others
 * measure from. Describing may run on in the background, so enrichActive exempts that row from the
 * closing done by Ranked and Finished until a later event clears the flag.
 */
#include "OrvaneKit/WindowSearch/WindowSearchTrace.h"

#include <fmt/format.h>

#include "OrvaneKit/Desktop/RecordCoding.h"

namespace orvane {
namespace {

using Status = WindowSearchTrace::Status;
using Event = WindowSearchEvent;

std::string_view glyph(Status status) {
  switch (status) {
    case Status::pending: return "○";
    case Status::active: return "●";
    case Status::done: return "✓";
    case Status::failed: return "⚠";
  }
  // Reached only by a value outside the enum, which then looks like a pending row.
  return "○";
}

// Only appends an "s", so it fits regular nouns: 1 gives "1 window", 0 gives "0 windows", 3 gives
// "3 windows".
std::string plural(int count, std::string_view noun) {
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

// Applies one event; every rule reads the trace as it stands.
class Folder {
public:
  Folder(WindowSearchTrace& trace, Event::Date at) : t_(trace), at_(at) {}

  void operator()(const Event::Started& e) {
    t_.query = e.query;
    t_.describeModel = e.describeModel;
    t_.startedAt = at_;
    t_.isFinished = false;
    t_.captureFailures = 0;
    t_.enrichActive = false;
    t_.enrichTarget = 0;
    // The whole vector is replaced before row() is first called; a reference into the old rows
    // would dangle.
    t_.rows = WindowSearchTrace::freshRows();
    row(WindowSearchStage::enumerate).status = Status::active;
    elapse(row(WindowSearchStage::enumerate));
    if (e.describeModel) {
      auto& describe = row(WindowSearchStage::describe);
      // The row stays pending but already names the model, so the user sees what will describe the
      // windows.
      describe.detail = *e.describeModel;
      elapse(describe);
    }
  }

  void operator()(const Event::Enumerated& e) {
    auto& r = row(WindowSearchStage::enumerate);
    r.count = e.count;
    r.status = Status::done;
    r.detail = plural(e.count, "window");
    elapse(r);
  }

  void operator()(const Event::Captured& e) {
    // The failure is counted before the status and text are worked out, so both include it. If the
    // first picture fails, the row is failed with "0 captured, 1 failed"; when the next one
    // succeeds it turns active again with "1 captured, 1 failed".
    if (!e.ok) t_.captureFailures += 1;
    settleEnumerate();
    auto& r = row(WindowSearchStage::capture);
    if (e.ok) r.count += 1;
    r.status = (r.count > 0 || t_.captureFailures == 0) ? Status::active : Status::failed;
    r.detail = fmt::format("{} captured", r.count);
    if (t_.captureFailures >= 1) r.detail += fmt::format(", {} failed", t_.captureFailures);
    elapse(r);
  }

  void operator()(const Event::Ocr&) { advance(WindowSearchStage::ocr, "read"); }

  void operator()(const Event::Described&) {
    settleEnumerate();
    auto& r = row(WindowSearchStage::describe);
    r.count += 1;
    r.status = Status::active;
    // With model "m" and a background run of 5, the third description reads "m · 3/5 described";
    // outside such a run it reads "m · 3 described".
    r.detail = t_.enrichActive ? fmt::format("{}{}/{} described", prefix(), r.count, t_.enrichTarget)
                               : fmt::format("{}{} described", prefix(), r.count);
    elapse(r);
  }

  void operator()(const Event::DescribeSkipped& e) {
    // Without clearing the flag the row would stay marked as a background run. Its failed status
    // then survives Ranked and Finished, because those change only pending or active rows.
    t_.enrichActive = false;
    auto& r = row(WindowSearchStage::describe);
    r.status = Status::failed;
    r.detail = std::string(detail(e.reason));
    elapse(r);
  }

  void operator()(const Event::DescribeStarted& e) {
    t_.enrichActive = true;
    t_.enrichTarget = e.count;
    auto& r = row(WindowSearchStage::describe);
    r.status = Status::active;
    r.detail = fmt::format("{}enriching {} in background", prefix(), e.count);
    elapse(r);
  }

  void operator()(const Event::Embedded&) { advance(WindowSearchStage::embed, "embedded"); }

  void operator()(const Event::Ranked& e) {
    // Ranking means the earlier stages are over. A row still pending had no event of its own and
    // becomes done as "cached"; an active row becomes done and keeps its text; a failed row is
    // left alone.
    for (auto stage : {WindowSearchStage::capture, WindowSearchStage::ocr, WindowSearchStage::describe,
                       WindowSearchStage::embed}) {
      // Descriptions are still arriving in the background, so DescribeComplete closes this row
      // instead.
      if (stage == WindowSearchStage::describe && t_.enrichActive) continue;
      auto& r = row(stage);
      if (r.status == Status::pending) {
        r.status = Status::done;
        // Without a model nothing is described, so nothing came from a cache.
        if (stage != WindowSearchStage::describe || t_.describeModel) r.detail = "cached";
        elapse(r);
      } else if (r.status == Status::active) {
        r.status = Status::done;
        elapse(r);
      }
    }
    auto& rank = row(WindowSearchStage::rank);
    rank.count = static_cast<int>(e.summaries.size());
    rank.status = Status::done;
    if (e.summaries.empty()) {
      rank.detail = "no matches";
    } else {
      // The first summary is taken as the best hit, and front() needs the emptiness check above.
      // Three summaries led by "Editor" with title "notes" give "3 hits · top: Editor — notes".
      const HitSummary& top = e.summaries.front();
      rank.detail = plural(rank.count, "hit") + " · top: " + top.appName;
      if (top.title) rank.detail += " — " + *top.title;
    }
    elapse(rank);
  }

  void operator()(const Event::Acted& e) {
    auto& r = row(WindowSearchStage::act);
    r.status = e.raised ? Status::done : Status::failed;
    r.detail = (e.windowID && e.raised) ? fmt::format("raised window #{}", *e.windowID) : "no match raised";
    elapse(r);
  }

  void operator()(const Event::DescribeComplete&) {
    // Ends the row's exemption from closing, and the text changes from "n/target" to a plain
    // total.
    t_.enrichActive = false;
    auto& r = row(WindowSearchStage::describe);
    r.status = Status::done;
    r.detail = r.count < 1 ? prefix() + "no descriptions" : fmt::format("{}{} described", prefix(), r.count);
    elapse(r);
  }

  void operator()(const Event::Finished&) {
    t_.isFinished = true;
    // Only active rows are closed: pending ones stay pending, showing that the stage was not
    // reached, and failed ones keep their status. A describe row with a background run stays
    // active, so DescribeComplete may still arrive after this event.
    for (auto& r : t_.rows) {
      if (r.status != Status::active) continue;
      if (r.stage == WindowSearchStage::describe && t_.enrichActive) continue;
      r.status = Status::done;
      elapse(r);
    }
  }

private:
  // The stage's enum value is the index, unchecked, so the rows must hold one entry per stage in
  // enum order. Reordering or removing rows would make events update the wrong one.
  WindowSearchTrace::Row& row(WindowSearchStage stage) { return t_.rows[static_cast<std::size_t>(stage)]; }

  // Uses the event's own time, not the clock, so folding the same events again gives the same
  // seconds. Before any Started event the row's value is left as it is.
  void elapse(WindowSearchTrace::Row& r) const {
    if (t_.startedAt) r.elapsed = std::chrono::duration<double>(at_ - *t_.startedAt).count();
  }

  // Work on a window proves that the listing is over, even if no Enumerated event came. A row
  // already done keeps its earlier time.
  void settleEnumerate() {
    auto& r = row(WindowSearchStage::enumerate);
    if (r.status == Status::pending || r.status == Status::active) {
      r.status = Status::done;
      elapse(r);
    }
  }

  // The shared rule of the ocr and embed rows: one more, active, "n <verb>".
  void advance(WindowSearchStage stage, std::string_view verb) {
    settleEnumerate();
    auto& r = row(stage);
    r.count += 1;
    r.status = Status::active;
    r.detail = fmt::format("{} {}", r.count, verb);
    elapse(r);
  }

  // The model name and a separator, or nothing when the search has no describe model, so callers
  // can put it before any text.
  std::string prefix() const { return t_.describeModel ? *t_.describeModel + " · " : std::string(); }

  WindowSearchTrace& t_;
  Event::Date at_;
};

}  // namespace

std::string_view toString(WindowSearchTrace::Status status) {
  switch (status) {
    case Status::pending: return "pending";
    case Status::active: return "active";
    case Status::done: return "done";
    case Status::failed: return "failed";
  }
  return "pending";
}

// The order of allCases becomes the row order that row() depends on.
std::vector<WindowSearchTrace::Row> WindowSearchTrace::freshRows() {
  std::vector<Row> rows;
  for (auto stage : allCases<WindowSearchStage>()) {
    Row row;
    row.stage = stage;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The visit needs a Folder overload for every kind of event, so a new kind without one does not
// compile.
void WindowSearchTrace::apply(const WindowSearchEvent& event) { std::visit(Folder(*this, event.at), event.kind); }

std::string_view WindowSearchTrace::title(WindowSearchStage stage) const {
  // A search without a describe model reads windows by their text alone.
  if (stage == WindowSearchStage::describe && startedAt && !describeModel) return "Describe (OCR only)";
  return displayName(stage);
}

WindowSearchTraceViewState WindowSearchTrace::viewState() const {
  WindowSearchTraceViewState state;
  state.query = query;
  state.isFinished = isFinished;
  for (const Row& row : rows) {
    state.rows.push_back({
        .stage = std::string(toString(row.stage)),
        .title = std::string(title(row.stage)),
        .status = std::string(toString(row.status)),
        .glyph = std::string(glyph(row.status)),
        .detail = row.detail,
        // fmt::format ignores the C locale, so a German desktop still reads "0.5s".
        .elapsedText = row.elapsed ? fmt::format("{:.1f}s", *row.elapsed) : std::string(),
    });
  }
  return state;
}

std::expected<WindowSearchTraceViewState::Row, DecodeError> WindowSearchTraceViewState::Row::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "trace row"); !ok) return std::unexpected(ok.error());
  Row row;
  // Pairs each key with the field it fills. Reading stops at the first failure, so this order
  // decides which error is reported when several keys are bad.
  for (auto [key, field] : {std::pair{"stage", &row.stage}, std::pair{"title", &row.title},
                            std::pair{"status", &row.status}, std::pair{"glyph", &row.glyph},
                            std::pair{"detail", &row.detail}, std::pair{"elapsedText", &row.elapsedText}}) {
    if (auto step = required(json, key, *field, readString); !step) return std::unexpected(step.error());
  }
  return row;
}

nlohmann::ordered_json WindowSearchTraceViewState::Row::toJSON() const {
  // An ordered object keeps the keys in the order they are assigned here.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["stage"] = stage;
  json["title"] = title;
  json["status"] = status;
  json["glyph"] = glyph;
  json["detail"] = detail;
  json["elapsedText"] = elapsedText;
  return json;
}

std::expected<WindowSearchTraceViewState, DecodeError> WindowSearchTraceViewState::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "trace"); !ok) return std::unexpected(ok.error());
  WindowSearchTraceViewState state;
  // Takes a value and its key like readString, so `required` can use it in the same way. One bad
  // row fails the whole list.
  auto readRows = [](const Json& value, std::string_view key) -> std::expected<std::vector<Row>, DecodeError> {
    if (!value.is_array()) return std::unexpected(mismatch(key, "an array of rows"));
    std::vector<Row> rows;
    for (const Json& element : value) {
      auto row = Row::fromJSON(element);
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
    }
    return rows;
  };
  std::expected<void, DecodeError> step;
  // The chain stops at the first field that fails, and `step` then holds that field's error.
  if (!(step = required(json, "query", state.query, readString)) ||
      !(step = required(json, "isFinished", state.isFinished, readBool)) ||
      !(step = required(json, "rows", state.rows, readRows))) {
    return std::unexpected(step.error());
  }
  return state;
}

nlohmann::ordered_json WindowSearchTraceViewState::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["query"] = query;
  json["isFinished"] = isFinished;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : rows) list.push_back(row.toJSON());
  json["rows"] = std::move(list);
  return json;
}

}  // namespace orvane
