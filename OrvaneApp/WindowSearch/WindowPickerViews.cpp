#include "OrvaneApp/WindowSearch/WindowPickerViews.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

#include "OrvaneApp/Overlays/SystemColors.h"

namespace orvane {
namespace {

QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

QFont monospaceFont(int pixels) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixels);
  return font;
}

QColor secondaryText() { return QApplication::palette().color(QPalette::PlaceholderText); }
QColor tertiaryText() {
  QColor c = QApplication::palette().color(QPalette::WindowText);
  c.setAlphaF(0.4f);
  return c;
}

void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// A label for text that comes from other programs: never read as markup.
QLabel* plainLabel(QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QString marked(const std::string& text, bool isMatch) {
  const QString escaped = QString::fromStdString(text).toHtmlEscaped();
  if (!isMatch) return escaped;
  return "<span style=\"font-weight:700; background-color:rgba(255,204,0,0.3)\">" + escaped + "</span>";
}

}  // namespace

namespace WindowPickerText {

std::string displayTitle(const WindowSearchPickerViewState::Row& row) {
  if (row.title) return row.appName + " \u2014 " + *row.title;
  return row.appName;
}

std::string relativeSeen(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now) {
  const double interval = std::chrono::duration<double>(now - date).count();
  if (!(interval >= 1)) return "just now";
  if (interval < 60) return std::to_string(static_cast<long long>(interval)) + "s ago";
  if (interval < 3600) return std::to_string(static_cast<long long>(interval / 60)) + "m ago";
  return std::to_string(static_cast<long long>(interval / 3600)) + "h ago";
}

std::string scoreLine(const WindowSearchPickerViewState::Row& row) {
  std::string line = std::to_string(row.scorePercent) + "%   \u00B7   semantic " + std::to_string(row.semanticPercent) +
                     " \u00B7 exact " + std::to_string(row.exactPercent) + " \u00B7 lexical " +
                     std::to_string(row.lexicalPercent) + " \u00B7 recency " + std::to_string(row.recencyPercent);
  if (row.matchedTabTitle) line += "   \u00B7  tab: " + *row.matchedTabTitle;
  if (row.backendBadge) line += "   \u00B7  " + *row.backendBadge;
  return line;
}

QString snippetHTML(const std::vector<WindowSearchSnippet::Segment>& segments) {
  QString html;
  for (const auto& segment : segments) {
    if (!html.isEmpty()) html += ' ';
    html += marked(segment.text, segment.isMatch);
  }
  return html;
}

QString highlightedHTML(const std::vector<WindowSearchSnippet::Segment>& segments) {
  QString html;
  for (const auto& segment : segments) html += marked(segment.text, segment.isMatch);
  // Line breaks of recognised text survive the rich-text reading.
  html.replace('\n', "<br>");
  return "<span style=\"white-space:pre-wrap\">" + html + "</span>";
}

}  // namespace WindowPickerText

ScoreBarView::ScoreBarView(QWidget* parent) : QWidget(parent) { setFixedSize(240, 6); }

void ScoreBarView::configure(int semantic, int exact, int lexical, int recency) {
  shares_[0] = semantic;
  shares_[1] = exact;
  shares_[2] = lexical;
  shares_[3] = recency;
  update();
}

std::vector<std::pair<double, double>> ScoreBarView::segmentSpans() const {
  const int total = shares_[0] + shares_[1] + shares_[2] + shares_[3];
  const double divisor = std::max(total, 1);
  std::vector<std::pair<double, double>> spans;
  double x = 0;
  for (int share : shares_) {
    const double w = width() * share / divisor;
    spans.emplace_back(x, x + w);
    x += w;
  }
  return spans;
}

void ScoreBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  capsule.addRoundedRect(rect(), height() / 2.0, height() / 2.0);
  painter.setClipPath(capsule);
  QColor track = QApplication::palette().color(QPalette::WindowText);
  track.setAlphaF(0.1f * 0.3f + 0.05f);
  painter.fillRect(rect(), track);
  const QColor colours[4] = {SystemColors::blue(), SystemColors::purple(), SystemColors::green(),
                             SystemColors::orange()};
  const auto spans = segmentSpans();
  for (int i = 0; i < 4; ++i) {
    painter.fillRect(QRectF(spans[i].first, 0, spans[i].second - spans[i].first, height()), colours[i]);
  }
}

WindowPickerCellView::WindowPickerCellView(QWidget* parent) : QWidget(parent) {
  thumb_ = new QLabel(this);
  thumb_->setFixedSize(132, 84);
  thumb_->setAlignment(Qt::AlignCenter);
  thumb_->setStyleSheet("QLabel { border: 1px solid rgba(0,0,0,0.12); border-radius: 4px; }");

  title_ = plainLabel();
  title_->setFont(systemFont(13, QFont::DemiBold));
  title_->setWordWrap(true);
  title_->setMaximumHeight(QFontMetrics(title_->font()).lineSpacing() * 2 + 2);  // at most 2 lines

  score_ = plainLabel();
  score_->setFont(monospaceFont(11));
  setTextColor(score_, secondaryText());

  bar_ = new ScoreBarView();

  snippet_ = new QLabel();
  snippet_->setTextFormat(Qt::RichText);  // built from escaped segments only
  snippet_->setFont(systemFont(12));
  snippet_->setWordWrap(true);
  snippet_->setMaximumHeight(QFontMetrics(snippet_->font()).lineSpacing() * 3 + 2);  // at most 3 lines
  setTextColor(snippet_, secondaryText());

  auto* column = new QVBoxLayout();
  column->setSpacing(5);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(title_);
  column->addWidget(score_);
  column->addWidget(bar_);
  column->addWidget(snippet_);
  column->addStretch(1);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 28, 12);
  row->setSpacing(12);
  row->addWidget(thumb_, 0, Qt::AlignTop);
  row->addLayout(column, 1);
  setMinimumHeight(108);
}

void WindowPickerCellView::configure(const WindowSearchPickerViewState::Row& row,
                                     const std::optional<QPixmap>& thumbnail) {
  if (thumbnail && !thumbnail->isNull()) {
    thumb_->setPixmap(thumbnail->scaled(thumb_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    placeholder_ = false;
  } else {
    // The window symbol in the secondary colour.
    thumb_->setPixmap(style()->standardIcon(QStyle::SP_TitleBarNormalButton).pixmap(40, 40));
    placeholder_ = true;
  }
  title_->setText(QString::fromStdString(WindowPickerText::displayTitle(row)));
  score_->setText(QString::fromStdString(WindowPickerText::scoreLine(row)));
  bar_->configure(row.semanticPercent, row.exactPercent, row.lexicalPercent, row.recencyPercent);
  snippet_->setText(WindowPickerText::snippetHTML(row.snippetSegments));
}

void WindowPickerCellView::setSelected(bool selected) {
  // Style sheets, as the list view's own styling would otherwise win over a
  // palette set on a cell's labels.
  auto colour = [](QLabel* label, const QColor& color) {
    label->setStyleSheet(QStringLiteral("color: %1").arg(color.name(QColor::HexArgb)));
  };
  const QPalette palette = QApplication::palette();
  if (selected) {
    QColor text = palette.color(QPalette::HighlightedText);
    colour(title_, text);
    text.setAlphaF(0.85f);
    colour(score_, text);
    text.setAlphaF(0.9f);
    colour(snippet_, text);
  } else {
    colour(title_, palette.color(QPalette::WindowText));
    colour(score_, secondaryText());
    colour(snippet_, secondaryText());
  }
}

WindowPickerDetailPane::WindowPickerDetailPane(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  doc_ = new QWidget();
  stack_ = new QVBoxLayout(doc_);
  stack_->setContentsMargins(16, 16, 16, 16);
  stack_->setSpacing(12);
  stack_->setAlignment(Qt::AlignTop);
  setWidget(doc_);
  setMinimumWidth(300);
}

void WindowPickerDetailPane::configure(const WindowSearchPickerViewState::Detail* detail, const std::string& title,
                                       const std::string& seenText) {
  // The previous content goes at once (hidden now, deleted by the event loop).
  auto discard = [](QWidget* widget) {
    widget->hide();
    widget->deleteLater();
  };
  while (QLayoutItem* item = stack_->takeAt(0)) {
    if (auto* widget = item->widget()) discard(widget);
    if (auto* layout = item->layout()) {
      while (QLayoutItem* inner = layout->takeAt(0)) {
        if (inner->widget()) discard(inner->widget());
        delete inner;
      }
    }
    delete item;
  }
  labels_.clear();
  if (!detail) {
    auto* placeholder = plainLabel();
    placeholder->setText("Select a result to see its full details.");
    placeholder->setFont(systemFont(12));
    setTextColor(placeholder, tertiaryText());
    stack_->addWidget(addLabel(placeholder));
    return;
  }
  auto* titleLabel = plainLabel();
  titleLabel->setText(QString::fromStdString(title));
  titleLabel->setFont(systemFont(14, QFont::DemiBold));
  titleLabel->setWordWrap(true);
  titleLabel->setMaximumHeight(QFontMetrics(titleLabel->font()).lineSpacing() * 2 + 2);
  stack_->addWidget(addLabel(titleLabel));

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  std::vector<WindowSearchPickerViewState::Detail::Fact> facts = detail->facts;
  facts.push_back({"Seen", seenText});
  for (int i = 0; i < static_cast<int>(facts.size()); ++i) {
    auto* label = plainLabel();
    label->setText(QString::fromStdString(facts[i].label));
    label->setFont(systemFont(11, QFont::Medium));
    setTextColor(label, secondaryText());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* value = plainLabel();
    value->setText(QString::fromStdString(facts[i].value));
    value->setFont(monospaceFont(11));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(addLabel(label), i, 0, Qt::AlignRight);
    grid->addWidget(addLabel(value), i, 1, Qt::AlignLeft);
  }
  grid->setColumnStretch(1, 1);
  stack_->addLayout(grid);

  appendSection("Recognized text", WindowPickerText::highlightedHTML(detail->fullTextSegments), Qt::RichText);
  if (detail->descriptionSegments) {
    appendSection("Description", WindowPickerText::highlightedHTML(*detail->descriptionSegments), Qt::RichText);
  }
  if (!detail->tabTitles.empty()) {
    QString tabs;
    for (const auto& tab : detail->tabTitles) {
      if (!tabs.isEmpty()) tabs += '\n';
      tabs += "\u2022  " + QString::fromStdString(tab);
    }
    appendSection("Tabs", tabs, Qt::PlainText);
  }
}

void WindowPickerDetailPane::appendSection(const QString& header, const QString& body, Qt::TextFormat format) {
  // An empty body (white space only) adds nothing.
  QString text = body;
  if (format == Qt::RichText) {
    QTextDocument document;
    document.setHtml(body);
    text = document.toPlainText();
  }
  if (text.trimmed().isEmpty()) return;
  auto* section = new QVBoxLayout();
  section->setSpacing(3);
  auto* headerLabel = plainLabel();
  headerLabel->setText(header.toUpper());
  headerLabel->setFont(systemFont(10, QFont::DemiBold));
  setTextColor(headerLabel, tertiaryText());
  auto* bodyLabel = new QLabel();
  bodyLabel->setTextFormat(format);
  bodyLabel->setText(body);
  bodyLabel->setFont(systemFont(12));
  bodyLabel->setWordWrap(true);
  bodyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  section->addWidget(addLabel(headerLabel));
  section->addWidget(addLabel(bodyLabel));
  stack_->addLayout(section);
}

QLabel* WindowPickerDetailPane::addLabel(QLabel* label) {
  labels_.push_back(label);
  return label;
}

QStringList WindowPickerDetailPane::shownTexts() const {
  QStringList texts;
  for (auto* label : labels_) texts << label->text();
  return texts;
}

}  // namespace orvane
