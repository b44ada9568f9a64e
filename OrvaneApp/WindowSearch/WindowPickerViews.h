#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/WindowSearchPickerViewState.h"
#include "OrvaneKit/WindowSearch/WindowSearchSnippet.h"

class QGridLayout;
class QVBoxLayout;

namespace orvane {

// The picker's two text helpers.
namespace WindowPickerText {
// App name, " — " and the title when the row has one (even an empty one); the
// app name alone otherwise.
std::string displayTitle(const WindowSearchPickerViewState::Row& row);
// "just now", "42s ago", "5m ago", "48h ago" (no day unit).
std::string relativeSeen(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);
// "87%   ·   semantic 60 · exact 20 · lexical 15 · recency 5", then the tab and the badge parts.
std::string scoreLine(const WindowSearchPickerViewState::Row& row);
// HTML of the row snippet: segments joined with single spaces, matches bold on
// yellow; every text escaped.
QString snippetHTML(const std::vector<WindowSearchSnippet::Segment>& segments);
// HTML of the detail pane's marked text: segments concatenated, matches bold
// on yellow; every text escaped.
QString highlightedHTML(const std::vector<WindowSearchSnippet::Segment>& segments);
}  // namespace WindowPickerText

// The stacked bar of a row's four score components: blue semantic, purple
// exact, green lexical, orange recency, side by side over a faint track.
class ScoreBarView final : public QWidget {
 public:
  explicit ScoreBarView(QWidget* parent = nullptr);
  void configure(int semantic, int exact, int lexical, int recency);
  // The segments' x extents for the current width, in the order above.
  std::vector<std::pair<double, double>> segmentSpans() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int shares_[4] = {0, 0, 0, 0};
};

// One row of the results list: thumbnail, title, score line, bar, snippet.
class WindowPickerCellView final : public QWidget {
 public:
  explicit WindowPickerCellView(QWidget* parent = nullptr);
  // Outside text (titles, snippets) is shown as plain text or escaped.
  void configure(const WindowSearchPickerViewState::Row& row, const std::optional<QPixmap>& thumbnail);
  void setSelected(bool selected);

  QLabel* titleLabel() const { return title_; }
  QLabel* scoreLabel() const { return score_; }
  QLabel* snippetLabel() const { return snippet_; }
  QLabel* thumbnailLabel() const { return thumb_; }
  ScoreBarView* bar() const { return bar_; }
  bool showsPlaceholder() const { return placeholder_; }

 private:
  QLabel* thumb_;
  QLabel* title_;
  QLabel* score_;
  ScoreBarView* bar_;
  QLabel* snippet_;
  bool placeholder_ = true;
};

// The right-hand pane: the selected window's title, its facts (ending in
// "Seen") and the sections of recognised text, description and tabs.
class WindowPickerDetailPane final : public QScrollArea {
 public:
  explicit WindowPickerDetailPane(QWidget* parent = nullptr);
  void configure(const WindowSearchPickerViewState::Detail* detail, const std::string& title,
                 const std::string& seenText);

  // For tests: the texts shown, in order (section headers included).
  QStringList shownTexts() const;

 private:
  void appendSection(const QString& header, const QString& body, Qt::TextFormat format);

  QLabel* addLabel(QLabel* label);

  QWidget* doc_;
  QVBoxLayout* stack_;
  std::vector<QLabel*> labels_;  // the current content's labels, in order
};

}  // namespace orvane
