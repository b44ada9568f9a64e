/*
 * Draws the inventory panel: a header, one of three pages (loading, rows or an empty notice) and a
 * status line. The panel view listens to the model's changed signal and brings all of it up to
 * date in showModel, which picks the page and rebuilds the rows only when they differ. Button
 * clicks go to the model, and their effect comes back as another changed signal. Spinners and the
 * loading page run their timers only while shown. Qt parents own the widgets, so the pointers kept
 * here are plain.
 */
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanelViews.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvane {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// `points` is set as a pixel size, so the text height does not follow the screen's DPI; the family
// and other traits come from the font passed in.
QFont sized(QFont font, int points, QFont::Weight weight) {
  font.setPixelSize(points);
  font.setWeight(weight);
  return font;
}

// The text drawn in the secondary style.
void makeSecondary(QWidget* widget) {
  QPalette palette = widget->palette();
  // Read once, from the palette the widget has at this moment, so the widget should already have
  // its parent.
  const QColor secondary = ScreenInventoryTextStyle::secondary(widget);
  palette.setColor(QPalette::WindowText, secondary);
  palette.setColor(QPalette::Text, secondary);
  widget->setPalette(palette);
}

// A label that wraps to at most two lines.
void limitToTwoLines(QLabel* label) {
  label->setWordWrap(true);
  // Measured from the current font, so the font must be set before this call. A line spacing of 16
  // gives 2 * 16 + 2 = 34 pixels; text beyond that is cut off.
  label->setMaximumHeight(2 * QFontMetrics(label->font()).lineSpacing() + 2);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

QLabel* captionLabel(QWidget* parent, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setFont(ScreenInventoryTextStyle::caption());
  makeSecondary(label);
  return label;
}

// Replaces the colour's alpha, it does not multiply it.
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

// The source badge: caption 2 on a faint rounded plate.
class SourceBadge final : public QLabel {
 public:
  SourceBadge(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(ScreenInventoryTextStyle::caption2());
    setContentsMargins(6, 2, 6, 2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The inner scope ends this painter before QLabel::paintEvent opens its own; two painters
      // may not be active on one widget. The plate goes first so that the text lies on top.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(ScreenInventoryTextStyle::secondary(this), 0.16));
      painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    QLabel::paintEvent(event);
  }
};

struct ActionButton {
  const char* title;
  ScreenInventoryActionKind action;
  // Ends in a space because the row number is appended, as in "Left-click item 7".
  const char* tooltip;
};

// The buttons of a row appear in this order.
constexpr ActionButton kActionButtons[] = {
    {"Move", ScreenInventoryActionKind::move, "Move the pointer to item "},
    {"Click", ScreenInventoryActionKind::click, "Left-click item "},
    {"Double Click", ScreenInventoryActionKind::doubleClick, "Double-click item "},
    {"Right Click", ScreenInventoryActionKind::rightClick, "Right-click item "},
};

}  // namespace

namespace ScreenInventoryTextStyle {
QFont title3() { return sized(QApplication::font(), 15, QFont::DemiBold); }
QFont headline() { return sized(QApplication::font(), 13, QFont::DemiBold); }
QFont body() { return sized(QApplication::font(), 13, QFont::Normal); }
QFont caption() { return sized(QApplication::font(), 10, QFont::Normal); }
QFont caption2() { return sized(QApplication::font(), 10, QFont::DemiBold); }
QColor secondary(const QWidget* widget) {
  // Without a widget the application's palette decides.
  return (widget ? widget->palette() : QApplication::palette()).color(QPalette::PlaceholderText);
}
}  // namespace ScreenInventoryTextStyle

// --- OneLineLabel ---

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent) {
  // As wide as the text where there is room, narrower (and elided) where not.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setWordWrap(false);
}

// A minimum width of zero lets a layout make the label narrower than its text, which paintEvent
// then elides. The height stays QLabel's.
QSize OneLineLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void OneLineLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  // Elided only for drawing: text() keeps the full string, so a label that grows wider shows more
  // of it without being set again.
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  // Drawn through the style with the label's own alignment, enabled state and colour role, which
  // skipping QLabel's painting would otherwise lose.
  style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

// --- BusySpinner ---

BusySpinner::BusySpinner(Size size, QWidget* parent)
    : QWidget(parent), diameter_(size == Size::small ? 14 : 28) {
  setFixedSize(diameter_, diameter_);
  timer_.setInterval(80);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // 30 degrees every 80 ms makes a full turn in 12 steps, 960 ms. The remainder keeps the angle
    // between 0 and 330.
    angle_ = (angle_ + 30) % 360;
    QWidget::update();
  });
}

QSize BusySpinner::sizeHint() const { return {diameter_, diameter_}; }

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The regular spinner of 28 gets a pen of about 3.1; the small one of 14 would get 1.6 and is
  // held at 2.
  const double pen = std::max(2.0, diameter_ / 9.0);
  // A stroke is centred on its outline, so without this inset half of it would fall outside the
  // widget.
  const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  painter.setPen(QPen(withAlpha(ScreenInventoryTextStyle::secondary(this), 0.25), pen));
  painter.drawEllipse(ring);
  painter.setPen(QPen(palette().color(QPalette::WindowText), pen, Qt::SolidLine, Qt::RoundCap));
  // Qt takes sixteenths of a degree and counts counter-clockwise, so the negative start turns the
  // arc clockwise. At an angle of 30 it starts at -480 and spans 100 degrees.
  painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

// Starting here and stopping in hideEvent means a spinner on a hidden page or status line causes
// no wake-ups.
void BusySpinner::showEvent(QShowEvent*) { timer_.start(); }

void BusySpinner::hideEvent(QHideEvent*) { timer_.stop(); }

// --- ScreenInventoryPreviewView ---

ScreenInventoryPreviewView::ScreenInventoryPreviewView(std::optional<std::vector<std::uint8_t>> data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)) {
  setFixedSize(86, 54);
}

// Makes the same decoding test as paintEvent, so true means the picture is painted and not the
// dashed symbol. Each call decodes the bytes again.
bool ScreenInventoryPreviewView::showsImage() const {
  QImage image;
  return data_ && !data_->empty() && image.loadFromData(data_->data(), int(data_->size()));
}

QRectF ScreenInventoryPreviewView::symbolRect(QSizeF size) {
  const QSizeF symbol(26, 18);
  // Centres the symbol: in the 86 by 54 preview it starts at x = (86 - 26) / 2 = 30 and y = (54 -
  // 18) / 2 = 18.
  return QRectF(QPointF((size.width() - symbol.width()) / 2, (size.height() - symbol.height()) / 2), symbol);
}

void ScreenInventoryPreviewView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(rect());
  QPainterPath shape;
  shape.addRoundedRect(box, 5, 5);
  // Keeps a picture's square corners inside the rounded box.
  painter.setClipPath(shape);
  // The alpha comes to 36 of 255, as 0.14 * 255 = 35.7 is rounded.
  painter.fillPath(shape, QColor(0, 0, 0, int(std::lround(0.14 * 255))));

  const QColor secondary = ScreenInventoryTextStyle::secondary(this);
  QImage image;
  // Absent, empty and undecodable data all end in the dashed symbol.
  if (data_ && !data_->empty() && image.loadFromData(data_->data(), int(data_->size())) && !image.isNull()) {
    const QRectF inner = box.adjusted(2, 2, -2, -2);
    // The inner box is 82 by 50, so a 200 by 100 picture becomes 82 by 41 and is centred with 4.5
    // pixels free above and below. Smaller pictures are scaled up.
    const QSizeF fitted = QSizeF(image.size()).scaled(inner.size(), Qt::KeepAspectRatio);
    const QRectF target(inner.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    painter.drawImage(target, image);
  } else {
    // The "rectangle.dashed" symbol.
    QPen dashed(secondary, 1.5, Qt::CustomDashLine, Qt::FlatCap);
    // Dash lengths count in pen widths: with a pen of 1.5 that is 4.5 pixels drawn and 3 left out.
    dashed.setDashPattern({3, 2});
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(symbolRect(box.size()), 3, 3);
  }

  // The border is drawn last and unclipped, over the edge of the fill.
  painter.setClipping(false);
  painter.setPen(QPen(withAlpha(secondary, 0.18), 1));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the one-pixel line wholly inside the widget and onto whole pixels.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

// --- ScreenInventoryLoadingView ---

ScreenInventoryLoadingView::ScreenInventoryLoadingView(const Clock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
  auto* stack = new QWidget(this);
  stack->setMaximumWidth(520);
  stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* rows = new QVBoxLayout(stack);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(14);

  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(new BusySpinner(BusySpinner::Size::regular, stack), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  title_ = new QLabel(stack);
  title_->setFont(ScreenInventoryTextStyle::headline());
  detail_ = new QLabel(stack);
  detail_->setFont(ScreenInventoryTextStyle::body());
  makeSecondary(detail_);
  limitToTwoLines(detail_);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  top->addLayout(texts, 1);
  rows->addLayout(top);

  bar_ = new QProgressBar(stack);
  // Thousandths, so the bar moves smoothly: a fraction of 0.25 sets 250.
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  step_ = captionLabel(stack);
  waiting_ = captionLabel(stack, "Waiting for the next inventory stage...");
  rows->addWidget(bar_);
  rows->addWidget(step_);
  rows->addWidget(waiting_);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(16);
  elapsed_ = captionLabel(stack);
  itemCount_ = captionLabel(stack);
  bottom->addWidget(elapsed_);
  bottom->addWidget(itemCount_);
  bottom->addStretch(1);
  rows->addLayout(bottom);

  // The stack, centred in all the space there is.
  auto* across = new QHBoxLayout;
  across->addStretch(1);
  // A stretch of 100 against 1 on either side gives the stack nearly all the width until it
  // reaches its maximum of 520; the sides then share the rest equally.
  across->addWidget(stack, 100);
  across->addStretch(1);
  auto* down = new QVBoxLayout(this);
  down->setContentsMargins(0, 0, 0, 0);
  down->addStretch(1);
  down->addLayout(across);
  down->addStretch(1);

  timer_.setInterval(1000);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  // Fills the labels for the state without progress. It must follow their creation, because tick
  // writes to them all.
  tick();
}

void ScreenInventoryLoadingView::setState(const std::optional<ScreenInventoryProgress>& progress,
                                          const std::optional<Clock::WallTime>& startedAt) {
  progress_ = progress;
  startedAt_ = startedAt;
  tick();
}

// Serves both a new state and the one-second timer. Between states only the elapsed time moves,
// since the rest is derived from the stored progress.
void ScreenInventoryLoadingView::tick() {
  title_->setText(progress_ ? qs(progress_->title) : QStringLiteral("Building screen inventory"));
  detail_->setText(progress_ && !progress_->detail.empty() ? qs(progress_->detail) : QStringLiteral("Working."));
  // Without a fraction the bar and step text give way to the waiting line; their old values can
  // stay because they are hidden.
  const std::optional<double> fraction = progress_ ? progress_->fractionCompleted() : std::nullopt;
  const bool measurable = fraction.has_value();
  if (measurable) {
    bar_->setValue(int(std::lround(*fraction * bar_->maximum())));
    step_->setText(qs(stepText(progress_)));
  }
  bar_->setVisible(measurable);
  step_->setVisible(measurable);
  waiting_->setVisible(!measurable);
  elapsed_->setText(qs("Elapsed " + elapsedText(startedAt_, clock_.wallNow())));
  const std::string count = itemCountText(progress_);
  itemCount_->setText(qs(count));
  // An unknown count gives an empty text, and its label is then hidden.
  itemCount_->setVisible(!count.empty());
}

void ScreenInventoryLoadingView::showEvent(QShowEvent*) {
  // The timer stood still while the page was hidden, so the elapsed time is brought up to date
  // before the first tick a second later.
  tick();
  timer_.start();
}

void ScreenInventoryLoadingView::hideEvent(QHideEvent*) { timer_.stop(); }

std::string ScreenInventoryLoadingView::stepText(const std::optional<ScreenInventoryProgress>& progress) {
  if (!progress || progress->totalUnits <= 0) return {};
  // Names the step under way, not the last one finished: 2 of 5 completed reads "Step 3 of 5". The
  // minimum keeps 5 of 5 from reading "Step 6 of 5".
  const int step = std::min(progress->completedUnits + 1, progress->totalUnits);
  return "Step " + std::to_string(step) + " of " + std::to_string(progress->totalUnits);
}

std::string ScreenInventoryLoadingView::elapsedText(const std::optional<Clock::WallTime>& startedAt,
                                                    Clock::WallTime now) {
  if (!startedAt) return "0s";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *startedAt).count();
  // Part seconds are dropped, so 4.9 seconds read "4s". A wall clock set back during a build would
  // give a negative span, shown as "0s".
  return std::to_string(std::max<long long>(0, seconds)) + "s";
}

std::string ScreenInventoryLoadingView::itemCountText(const std::optional<ScreenInventoryProgress>& progress) {
  // An absent count differs from zero, which reads "0 items so far".
  if (!progress || !progress->itemCount) return {};
  const int count = *progress->itemCount;
  return std::to_string(count) + " item" + (count == 1 ? "" : "s") + " so far";
}

// --- ScreenInventoryRowView ---

ScreenInventoryRowView::ScreenInventoryRowView(const ScreenInventoryPanelRow& row, ScreenInventoryPanelModel& model,
                                               QWidget* parent)
    : QWidget(parent), row_(row), model_(model) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(8, 4, 8, 4);
  line->setSpacing(12);

  number_ = new QLabel(QString::number(row.number), this);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(13);
  mono.setWeight(QFont::DemiBold);
  number_->setFont(mono);
  // A fixed width and right alignment in a fixed-pitch font line the digits up from row to row.
  number_->setFixedWidth(34);
  number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->addWidget(number_);

  preview_ = new ScreenInventoryPreviewView(row.item.previewImageData, this);
  line->addWidget(preview_);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addStretch(1);
  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  label_ = new OneLineLabel(this);
  QFont medium = ScreenInventoryTextStyle::body();
  medium.setWeight(QFont::Medium);
  label_->setFont(medium);
  label_->setText(qs(row.item.label));
  badge_ = new SourceBadge(qs(row.sourceText()), this);
  title->addWidget(label_);
  title->addWidget(badge_);
  // Takes up the spare width, so the badge stays beside a short label.
  title->addStretch(1);
  texts->addLayout(title);
  place_ = new OneLineLabel(this);
  place_->setFont(ScreenInventoryTextStyle::caption());
  makeSecondary(place_);
  place_->setText(qs(row.pointText() + "  " + row.boundsText()));
  texts->addWidget(place_);
  texts->addStretch(1);
  line->addLayout(texts, 1);
  line->addSpacing(12);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(6);
  QFont small = QApplication::font();
  small.setPixelSize(11);
  for (const ActionButton& spec : kActionButtons) {
    auto* button = new QPushButton(spec.title, this);
    button->setFont(small);
    button->setToolTip(QString::fromUtf8(spec.tooltip) + QString::number(row.number));
    // The buttons can be reached with Tab, but a click does not move the focus to them.
    button->setFocusPolicy(Qt::TabFocus);
    // A local copy for the lambda to capture by value; `spec` is a reference that ends with the
    // loop.
    const ScreenInventoryActionKind action = spec.action;
    QObject::connect(button, &QPushButton::clicked, this, [this, action] { model_.perform(action, row_); });
    actions->addWidget(button);
    buttons_.push_back(button);
  }
  line->addLayout(actions);
  updateEnabled();
}

// Mirrors the model's own rule: perform ignores actions while loading, and the greyed buttons show
// it.
void ScreenInventoryRowView::updateEnabled() {
  for (QPushButton* button : buttons_) button->setEnabled(!model_.isLoading());
}

// --- ScreenInventoryPanelView ---

ScreenInventoryPanelView::ScreenInventoryPanelView(ScreenInventoryPanelModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  // The same minimum the panel gives its window, whose layout adds no margins.
  setMinimumSize(860, 560);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = new QLabel(QStringLiteral("Screen Inventory"), this);
  title_->setFont(ScreenInventoryTextStyle::title3());
  subtitle_ = captionLabel(this);
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles);
  header->addStretch(1);
  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  refresh_->setDefault(true);
  QObject::connect(refresh_, &QPushButton::clicked, this, [this] { model_.refresh(); });
  header->addWidget(refresh_);
  column->addLayout(header);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  content_ = new QStackedWidget(this);
  loading_ = new ScreenInventoryLoadingView(model.clock(), content_);
  list_ = new QScrollArea(content_);
  // The body follows the width of the area, and with no horizontal scroll bar the one-line labels
  // of a row elide when space is short.
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // An empty placeholder, replaced by the first rebuildRows.
  listBody_ = new QWidget(list_);
  list_->setWidget(listBody_);

  empty_ = new QWidget(content_);
  {
    auto* notice = new QVBoxLayout;
    notice->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("No numbered items"), empty_);
    heading->setFont(ScreenInventoryTextStyle::headline());
    auto* hint = new QLabel(QStringLiteral("Refresh after visible controls are on screen."), empty_);
    hint->setFont(ScreenInventoryTextStyle::body());
    makeSecondary(hint);
    notice->addWidget(heading);
    notice->addWidget(hint);
    auto* across = new QHBoxLayout;
    across->addStretch(1);
    across->addLayout(notice);
    across->addStretch(1);
    auto* down = new QVBoxLayout(empty_);
    down->addStretch(1);
    down->addLayout(across);
    down->addStretch(1);
  }
  content_->addWidget(loading_);
  content_->addWidget(list_);
  content_->addWidget(empty_);
  column->addWidget(content_, 1);

  statusLine_ = new QWidget(this);
  auto* status = new QHBoxLayout(statusLine_);
  status->setContentsMargins(0, 0, 0, 0);
  status->setSpacing(8);
  statusSpinner_ = new BusySpinner(BusySpinner::Size::small, statusLine_);
  status_ = captionLabel(statusLine_);
  limitToTwoLines(status_);
  status->addWidget(statusSpinner_, 0, Qt::AlignVCenter);
  status->addWidget(status_, 1);
  column->addWidget(statusLine_);

  // With `this` as the context the connection ends with the view, so a model that lives longer
  // does not call into a destroyed one.
  QObject::connect(&model_, &ScreenInventoryPanelModel::changed, this, [this] { showModel(); });
  // Changes made before the connection sent no signal here, so the present state is shown once.
  // All widgets must exist by now.
  showModel();
}

QWidget* ScreenInventoryPanelView::currentContent() const { return content_->currentWidget(); }

void ScreenInventoryPanelView::showModel() {
  const std::vector<ScreenInventoryPanelRow> rows = model_.rows();
  // A snapshot wins over progress, so the subtitle keeps its profile and count if progress arrives
  // while the snapshot is still held.
  if (const auto& snapshot = model_.snapshot()) {
    subtitle_->setText(qs(snapshot->profileName + " - " + std::to_string(rows.size()) + " items"));
    subtitle_->setVisible(true);
  } else if (const auto& progress = model_.progress()) {
    subtitle_->setText(qs(progress->title));
    subtitle_->setVisible(true);
  } else {
    subtitle_->clear();
    subtitle_->setVisible(false);
  }
  refresh_->setEnabled(!model_.isLoading());

  // Progress and status changes leave the rows equal; rebuilding then would be wasted work and
  // would throw the list back to its top.
  if (rows != shownRows_) rebuildRows(rows);
  // Loading is not part of a row's data, so the buttons are updated even when the rows were not
  // rebuilt.
  for (ScreenInventoryRowView* view : rowViews_) view->updateEnabled();

  // The loading page is only for when there is nothing older to show. With a snapshot held, its
  // rows stay visible with their buttons disabled.
  if (model_.isLoading() && !model_.snapshot()) {
    loading_->setState(model_.progress(), model_.startedAt());
    content_->setCurrentWidget(loading_);
  } else if (!rows.empty()) {
    content_->setCurrentWidget(list_);
  } else {
    // Reached with a snapshot of no items, or with neither a snapshot nor a build under way.
    content_->setCurrentWidget(empty_);
  }

  if (const auto& text = model_.status()) {
    status_->setText(qs(*text));
    // The status text can outlast the loading, for instance as a finished item count; the spinner
    // cannot.
    statusSpinner_->setVisible(model_.isLoading());
    statusLine_->setVisible(true);
  } else {
    status_->clear();
    statusLine_->setVisible(false);
  }
}

void ScreenInventoryPanelView::rebuildRows(const std::vector<ScreenInventoryPanelRow>& rows) {
  // The new rows are laid out in a body of their own, swapped in whole. The
  // old body goes later: a button of an old row may be the one whose click
  // led here.
  rowViews_.clear();
  // Must match the rows built below, because showModel compares against it to decide on a rebuild.
  shownRows_ = rows;
  auto* body = new QWidget;
  auto* blocks = new QVBoxLayout(body);
  blocks->setContentsMargins(0, 0, 0, 0);
  blocks->setSpacing(0);
  // Rows go in blocks of a few: Qt checks every sibling when it places a
  // widget, which hundreds of rows side by side would make slow.
  constexpr std::size_t kRowsPerBlock = 16;
  const QPalette base = list_->palette();
  QVBoxLayout* block = nullptr;
  QWidget* blockWidget = nullptr;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    // 40 rows make three blocks, of 16, 16 and 8. The row at index 0 opens the first block, so
    // `block` is set before its first use.
    if (index % kRowsPerBlock == 0) {
      blockWidget = new QWidget(body);
      block = new QVBoxLayout(blockWidget);
      block->setContentsMargins(0, 0, 0, 0);
      block->setSpacing(0);
      blocks->addWidget(blockWidget);
    }
    auto* view = new ScreenInventoryRowView(rows[index], model_, blockWidget);
    // A plain child widget does not paint its background by itself; without this the alternating
    // colour would not show.
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, base.color(index % 2 == 0 ? QPalette::Base : QPalette::AlternateBase));
    view->setPalette(palette);
    block->addWidget(view);
    rowViews_.push_back(view);
  }
  // Keeps a short list at the top and its rows at their own height.
  blocks->addStretch(1);
  // takeWidget hands ownership back. Otherwise setWidget would delete the old body at once,
  // possibly inside the click handler of one of its buttons.
  if (QWidget* old = list_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  // The scroll area takes ownership of the body, which had no parent until now.
  list_->setWidget(body);
  listBody_ = body;
  list_->verticalScrollBar()->setValue(0);
}

}  // namespace orvane
