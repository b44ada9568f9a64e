/*
 * Shows the state of a speech-to-text session, or a short notice, in a small click-through panel
 * at the top centre of the primary screen. SttIndicator passes its calls on to one
 * SttIndicatorWindow, which it owns. A session update or a notice picks a mode, sets the label
 * texts, fits the title's font, stacks the rows that the mode shows and then presents the window.
 * In between, a 100 ms ticker rewrites the texts that count time, without a new layout. Texts and
 * title font must be set before the layout, because row heights are measured from them.
 */
#include "OrvaneApp/SttIndicator/SttIndicator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QRegion>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QWidget>

#include "OrvaneApp/Overlays/SystemColors.h"
#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvaneApp/SttIndicator/NoticeText.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

constexpr int kCornerRadius = 16;
// Black at 0.66 lets 0.34 of the desktop through: over a mid-gray of 128 that gives about 43, the
// value paintEvent uses for the opaque fill.
constexpr double kPanelAlpha = 0.66;
// The times on screen show tenths of a second, so one tick is one step of the last digit.
constexpr int kTickMilliseconds = 100;
// Used both to lay out the rows and to measure texts (title size, notice shortening, wrapped
// height), so that what is measured is what is shown.
constexpr int kRowWidth = 356;
// The line limit for shortening a notice as well as the cap on a wrapped row's height.
constexpr int kMaxRowLines = 4;
constexpr double kTitlePointSize = 15;
constexpr double kSmallestTitlePointSize = 11;

QColor red() { return QColor(255, 59, 48); }
QColor gray() { return QColor(142, 142, 147); }
QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

// The length is passed on because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Seconds from `since` to now, never negative.
double secondsSince(SttInstant since) {
  // The start is a wall-clock time, and that clock can be set back during a session; the
  // difference would then be negative and is shown as 0.
  const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - since).count();
  return std::max(0.0, seconds);
}

// Minutes, then seconds padded to four characters with one decimal: 65 s gives minutes = 1 and
// "05.0", so "1:05.0"; 75.34 s gives "1:15.3".
QString durationString(SttInstant since) {
  const double elapsed = secondsSince(since);
  const int minutes = int(elapsed) / 60;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d:%04.1f", minutes, elapsed - 60.0 * minutes);
  return QString::fromLatin1(buffer);
}

// `pattern` must hold exactly one conversion, for a double. It may contain UTF-8 such as "…",
// which snprintf copies as bytes and fromUtf8 decodes. The result is limited to 63 bytes.
QString format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return QString::fromUtf8(buffer);
}

bool compositorRunning() { return NativeWindows::compositorRunning(); }

// The coloured dot; `pulse` runs from 0 (small, faint) to 1 (large, opaque).
class Orb final : public QWidget {
public:
  static constexpr int diameter = 14;
  static constexpr int box = 18;  // room for the largest pulse

  explicit Orb(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

  double pulse() const { return pulse_; }
  void setPulse(double pulse) {
    pulse_ = pulse;
    update();
  }
  void setColor(QColor color) {
    color_ = color;
    update();
  }
  QColor color() const { return color_; }
  // Does not repaint by itself: startPulse relies on the animation's next setPulse for that,
  // stopPulse calls update().
  void setPulsing(bool pulsing) { pulsing_ = pulsing; }
  bool pulsing() const { return pulsing_; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pulse of 0 to 1 scales the dot from 0.7 to 1.25, so its diameter runs from 9.8 to 17.5
    // pixels and stays inside the 18-pixel box. A dot at rest ignores pulse_ and is drawn at its
    // full 14 pixels, opaque, wherever the animation stopped.
    const double scale = pulsing_ ? 0.7 + 0.55 * pulse_ : 1.0;
    const double opacity = pulsing_ ? 0.45 + 0.55 * pulse_ : 1.0;
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    const double radius = diameter * scale / 2;
    painter.drawEllipse(QRectF(rect()).center(), radius, radius);
  }

private:
  QColor color_ = red();
  double pulse_ = 1;
  bool pulsing_ = false;
};

}  // namespace

// The panel itself. mode_ decides which rows relayout() shows and what tick() refreshes; the
// labels, timers and animations are children of the window and go with it.
class SttIndicatorWindow final : public QWidget {
public:
  // The mode outlives hiding: after a session ends it keeps its last value until the next update
  // or notice, so code that asks whether a session is showing must check isVisible() as well.
  enum class Mode { recording, transcribingPlain, transcribingHyper, notice };

  SttIndicatorWindow()
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                             Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::WindowTransparentForInput) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    // Under sway, above every window on a layer-shell surface of ours.
    NativeWindows::showOnLayerSurface(*this);
    resize(SttIndicator::width, 120);

    orb_ = new Orb(this);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont titleFont = font();
    titleFont.setPointSizeF(kTitlePointSize);
    titleFont.setWeight(QFont::DemiBold);
    QFont subtitleFont = font();
    subtitleFont.setPointSizeF(12);
    subtitleFont.setWeight(QFont::Medium);
    QFont small = fixed;
    small.setPointSizeF(11);
    engineFont_ = fixed;
    engineFont_.setPointSizeF(12);
    title_ = makeLabel(titleFont, white(1), true);
    subtitle_ = makeLabel(subtitleFont, white(0.82), true);
    device_ = makeLabel(small, white(0.62), true);
    detail_ = makeLabel(small, white(0.58), true);

    // Two halves of 650 ms make a cycle of 1.3 s. The second starts at the value where the first
    // ends, and ends where the first starts, so the endless loop has no jump.
    auto* grow = new QVariantAnimation(this);
    grow->setStartValue(0.0);
    grow->setEndValue(1.0);
    grow->setDuration(650);
    grow->setEasingCurve(QEasingCurve::InOutQuad);
    auto* shrink = new QVariantAnimation(this);
    shrink->setStartValue(1.0);
    shrink->setEndValue(0.0);
    shrink->setDuration(650);
    shrink->setEasingCurve(QEasingCurve::InOutQuad);
    for (QVariantAnimation* half : {grow, shrink}) {
      QObject::connect(half, &QVariantAnimation::valueChanged, orb_,
                       [orb = orb_](const QVariant& value) { orb->setPulse(value.toDouble()); });
    }
    pulse_ = new QSequentialAnimationGroup(this);
    pulse_->addAnimation(grow);
    pulse_->addAnimation(shrink);
    pulse_->setLoopCount(-1);

    ticker_ = new QTimer(this);
    ticker_->setInterval(kTickMilliseconds);
    ticker_->setTimerType(Qt::CoarseTimer);
    QPointer<SttIndicatorWindow> self(this);
    QObject::connect(ticker_, &QTimer::timeout, this, [self] {
      if (self) self->tick();
    });
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a notice stays its whole time.
    noticeTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(noticeTimer_, &QTimer::timeout, this, [self] {
      if (self) self->hideIndicator();
    });
  }

  // Applies a session snapshot. Sequence numbers guard against late delivery: after 9, both 7 and
  // a second 9 are dropped, while 0 means unnumbered and is applied without touching the last
  // number. The check comes before the idle case, so a stale idle cannot hide a newer session.
  void update(const SttLiveInfo& info) {
    if (info.seq != 0) {
      if (lastAppliedSeq_ >= info.seq) return;
      lastAppliedSeq_ = info.seq;
    }
    if (info.activity == SttActivity::idle) {
      hideIndicator();
      return;
    }
    // A notice may still be counting down; its timeout would hide the session that now takes over
    // the panel.
    noticeTimer_->stop();
    if (info.activity == SttActivity::transcribing && info.isHyper) {
      mode_ = Mode::transcribingHyper;
      baseTitle_ = QStringLiteral("Comparing %1 engines…").arg(info.engineCount);
      orb_->setColor(SystemColors::blue());
      setDevice(info);
      detail_->setText(firstRunNote(info.firstRun));
      // A comparison starts with an empty table and its own clock. Engine states reported before
      // this update are dropped here, so they have to arrive after it, and a further update of
      // this kind restarts the race display.
      raceStates_.clear();
      raceOrder_.clear();
      raceStartedAt_ = std::chrono::system_clock::now();
    } else if (info.activity == SttActivity::transcribing) {
      mode_ = Mode::transcribingPlain;
      baseTitle_ = QStringLiteral("Transcribing");
      orb_->setColor(SystemColors::blue());
      lastEngineName_ = qs(displayName(info.backend));
      subtitle_->setText(subtitleText());
      setDevice(info);
      detail_->setText(firstRunNote(info.firstRun));
    } else {
      mode_ = Mode::recording;
      // Until the microphone is live the title says so, the dot is gray and still, and the detail
      // row explains the wait; a later update with micLive set switches all of them.
      micLive_ = info.micLive;
      startedAt_ = info.startedAt;
      isHyperSession_ = info.isHyper;
      sessionEngines_ = info.engines;
      baseTitle_ = !micLive_ ? QStringLiteral("Starting microphone…")
                   : isHyperSession_ ? QStringLiteral("Listening · Hyper Mode")
                                     : QStringLiteral("Listening");
      orb_->setColor(micLive_ ? red() : gray());
      lastEngineName_ = qs(displayName(info.backend));
      subtitle_->setText(isHyperSession_ ? QStringLiteral("⚡ comparing %1 engines").arg(info.engineCount)
                                         : subtitleText());
      setDevice(info);
      if (!micLive_) {
        detail_->setText(QStringLiteral("waiting for the microphone to start…"));
      } else {
        // Without a format the text is empty, but the row keeps its place in recording mode, so
        // the panel does not change height when the format arrives.
        detail_->setText(info.format ? qs(info.format->summary()) : QString());
      }
    }
    refreshTitle();
    relayout();
    present();
    if (mode_ != Mode::recording || micLive_) {
      startPulse();
    } else {
      stopPulse();
    }
    // Starting an active QTimer restarts its interval, so frequent updates would keep pushing the
    // next tick back.
    if (!ticker_->isActive()) ticker_->start();
  }

  // Ends whatever is shown and forgets the session's data, the model status included, so the next
  // session does not open with the previous one's. Label texts, mode_ and lastAppliedSeq_ stay: an
  // update older than the last one applied is still refused after hiding.
  void hideIndicator() {
    ticker_->stop();
    stopPulse();
    noticeTimer_->stop();
    startedAt_.reset();
    modelStatus_ = ModelStatus::unknown();
    raceStates_.clear();
    raceOrder_.clear();
    raceStartedAt_.reset();
    isHyperSession_ = false;
    sessionEngines_.clear();
    QWidget::hide();
  }

  void flashNotice(const std::string& text, double duration) {
    // A visible session wins: the notice is dropped, not queued. A visible notice is replaced by
    // the new one.
    if (mode_ != Mode::notice && isVisible()) return;
    ticker_->stop();
    stopPulse();
    startedAt_.reset();
    raceStates_.clear();
    raceOrder_.clear();
    raceStartedAt_.reset();
    isHyperSession_ = false;
    sessionEngines_.clear();
    mode_ = Mode::notice;
    // Shortened to what the panel holds, its reason kept; the log has it whole.
    baseTitle_ = fittedNoticeText(qs(text), QFontMetrics(title_->font()), kRowWidth, kMaxRowLines);
    if (baseTitle_ != qs(text)) Log::category("stt.indicator")->info("notice shortened on screen, in full: {}", text);
    orb_->setColor(SystemColors::orange());
    subtitle_->clear();
    device_->clear();
    detail_->clear();
    refreshTitle();
    relayout();
    present();
    // Seconds to milliseconds: 2.5 becomes 2500. A negative duration counts as 0, which hides the
    // notice as soon as the event loop runs. Starting again while a previous notice counts down
    // gives the new one its full time.
    noticeTimer_->start(int(std::max(0.0, duration) * 1000));
  }

  // Rows keep the order in which the engines first reported: a later state for the same engine
  // replaces its entry in raceStates_ but does not move its row. Outside the comparison mode the
  // state is stored without a layout.
  void updateEngineRace(SpeechBackend backend, const EngineRaceState& state) {
    if (std::find(raceOrder_.begin(), raceOrder_.end(), backend) == raceOrder_.end()) raceOrder_.push_back(backend);
    raceStates_[backend] = state;
    if (mode_ == Mode::transcribingHyper) relayout();
  }

  void updateModelStatus(const ModelStatus& status) {
    modelStatus_ = status;
    // A hidden panel just stores the status; the next update reads it through subtitleText(),
    // unless hideIndicator() resets it first. The comparison mode has no subtitle row to change.
    if (isVisible() && mode_ != Mode::transcribingHyper) {
      subtitle_->setText(subtitleText());
      relayout();
    }
  }

  QString title() const { return title_->text(); }
  QString subtitle() const { return subtitle_->text(); }
  QString device() const { return device_->text(); }
  QString detail() const { return detail_->text(); }
  // Texts of the last layout from top to bottom, title first. Hiding the panel does not clear
  // them.
  std::vector<QString> rows() const {
    std::vector<QString> texts;
    for (const QLabel* row : laidOut_) texts.push_back(row->text());
    return texts;
  }
  QColor orbColor() const { return orb_->color(); }
  bool isPulsing() const { return orb_->pulsing(); }
  int contentHeight() const { return contentHeight_; }
  int layoutCount() const { return layoutCount_; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the old pixels with transparent ones; with SourceOver, painting
    // transparent would leave them as they were, and the corners outside the rounded shape would
    // keep stale content.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(Qt::NoPen);
    // Without blending, black at 0.66 would read as plain black: use the
    // colour it gives over a mid-gray desktop instead, opaque.
    painter.setBrush(blended_ ? QColor::fromRgbF(0, 0, 0, float(kPanelAlpha)) : QColor(43, 43, 43));
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  }

  void resizeEvent(QResizeEvent*) override { updateMask(); }

private:
  QLabel* makeLabel(const QFont& font, QColor color, bool wraps) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    label->setFont(font);
    setColor(label, color);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    return label;
  }

  static void setColor(QLabel* label, QColor color) {
    QPalette palette = label->palette();
    // The ticker comes through here ten times a second for engine rows, so an unchanged colour
    // returns before setPalette makes the label handle a palette change.
    if (palette.color(QPalette::WindowText) == color) return;
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
  }

  void setDevice(const SttLiveInfo& info) {
    const bool named = info.format && info.format->deviceName;
    device_->setText(QStringLiteral("🎙 ") + (named ? qs(*info.format->deviceName) : QStringLiteral("default input")));
  }

  static QString firstRunNote(bool firstRun) {
    return firstRun ? QStringLiteral("First run loads on-device models (one-time — later runs are fast)") : QString();
  }

  QString subtitleText() const {
    if (modelStatus_ == ModelStatus::unknown()) return lastEngineName_;
    return lastEngineName_ + QStringLiteral("  ·  model ") + qs(modelStatus_.menuLabel());
  }

  void refreshTitle() {
    // The font is fitted first, against the widest timer, so the text set below does not decide
    // the size.
    fitTitleFont();
    if (mode_ == Mode::recording && startedAt_) {
      title_->setText(baseTitle_ + QStringLiteral("  ·  ") + durationString(*startedAt_));
    } else {
      title_->setText(baseTitle_);
    }
  }

  // A session's title keeps to one line; a long one ("Listening · Hyper
  // Mode" with its timer) takes a smaller size rather than being cut. It is
  // measured with the widest timer it may show, so the size holds while the
  // time counts.
  void fitTitleFont() {
    // The fit depends only on the title and the mode, not on the timer's
    // ticks that refresh the title.
    if (fittedFor_ && fittedFor_->first == baseTitle_ && fittedFor_->second == mode_) return;
    fittedFor_ = std::make_pair(baseTitle_, mode_);
    // Each fit starts again from 15 points and goes down in steps of 0.5, at most eight of them,
    // to 11. A title too wide even at 11 points stays at that size. Outside recording there is no
    // timer, and the full size is used.
    QFont font = title_->font();
    font.setPointSizeF(kTitlePointSize);
    if (mode_ == Mode::recording) {
      const QString widest = baseTitle_ + QStringLiteral("  ·  88:88.8");
      while (font.pointSizeF() > kSmallestTitlePointSize &&
             QFontMetrics(font).horizontalAdvance(widest) > kRowWidth) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
      }
    }
    if (font != title_->font()) title_->setFont(font);
  }

  // Labels are made on first use and kept for later sessions, so the map can hold engines that
  // take no part in the current one; relayout() hides them all before it shows its own.
  QLabel* engineLabel(SpeechBackend backend) {
    if (auto found = engineLabels_.find(backend); found != engineLabels_.end()) return found->second;
    QLabel* label = makeLabel(engineFont_, white(0.92), false);
    engineLabels_[backend] = label;
    return label;
  }

  void setEngineRowText(QLabel* label, SpeechBackend backend) {
    const QString name = qs(displayName(backend));
    const auto found = raceStates_.find(backend);
    // An engine without a stored state is shown as running.
    const EngineRaceState state = found == raceStates_.end() ? EngineRaceState::running() : found->second;
    QString glyph;
    QString stateText;
    QColor color;
    switch (state.kind) {
      case EngineRaceState::Kind::finished:
        glyph = QStringLiteral("✓");
        stateText = format("%.1fs", state.seconds);
        color = SystemColors::green();
        break;
      case EngineRaceState::Kind::empty:
        glyph = QStringLiteral("∅");
        stateText = format("nothing (%.1fs)", state.seconds);
        color = white(0.5);
        break;
      case EngineRaceState::Kind::failed:
        glyph = QStringLiteral("⚠");
        stateText = QStringLiteral("failed");
        color = SystemColors::orange();
        break;
      case EngineRaceState::Kind::running:
        glyph = QStringLiteral("●");
        // Running engines share the race's one clock and count up on each tick; finished and empty
        // ones show the fixed seconds from their own state.
        stateText = format("%.1fs…", raceStartedAt_ ? secondsSince(*raceStartedAt_) : 0.0);
        color = white(0.92);
        break;
    }
    setColor(label, color);
    label->setText(glyph + QStringLiteral("  ") + name + QStringLiteral("   ") + stateText);
  }

  void relayout() {
    ++layoutCount_;
    // A notice's title wraps; a session's title, with its running timer,
    // keeps to one line so the panel does not jump as the time counts.
    title_->setWordWrap(mode_ == Mode::notice);
    // Lines that do not fit go at the bottom, never at the top.
    title_->setAlignment(mode_ == Mode::notice ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
    // Everything is hidden first, since the mode or the set of engines may have changed; only the
    // rows collected in laidOut_ are shown again.
    for (QLabel* label : {title_, subtitle_, device_, detail_}) label->hide();
    for (auto& [backend, label] : engineLabels_) label->hide();
    laidOut_.assign({title_});
    switch (mode_) {
      case Mode::recording:
        laidOut_.insert(laidOut_.end(), {subtitle_, device_, detail_});
        if (isHyperSession_) {
          for (SpeechBackend backend : sessionEngines_) {
            QLabel* label = engineLabel(backend);
            setColor(label, white(0.6));
            label->setText(QStringLiteral("○  ") + qs(displayName(backend)) + QStringLiteral("   queued"));
            laidOut_.push_back(label);
          }
        }
        break;
      case Mode::transcribingPlain:
        laidOut_.insert(laidOut_.end(), {subtitle_, device_});
        // Here an empty detail gives up its row, unlike in recording mode, so the panel is shorter
        // when there is no first-run note.
        if (!detail_->text().isEmpty()) laidOut_.push_back(detail_);
        break;
      case Mode::transcribingHyper:
        laidOut_.push_back(device_);
        if (!detail_->text().isEmpty()) laidOut_.push_back(detail_);
        for (SpeechBackend backend : raceOrder_) {
          QLabel* label = engineLabel(backend);
          setEngineRowText(label, backend);
          laidOut_.push_back(label);
        }
        break;
      case Mode::notice:
        break;
    }
    // Rows stack from 16 pixels down, with 5 pixels after the title and 3 after the others. Title
    // plus three one-line rows: 16 + 22 + 5 + 3 × (18 + 3) = 106; taking off the last gap and
    // adding the bottom margin gives a height of 119.
    int y = 16;
    bool first = true;
    for (QLabel* row : laidOut_) {
      const int height = rowHeight(row);
      row->setGeometry(48, y, kRowWidth, height);
      row->show();
      y += height + (first ? 5 : 3);
      first = false;
    }
    contentHeight_ = y - 3 + 16;
    // The box is 2 pixels larger than the resting dot on each side, so it starts at 18 for the dot
    // itself to start at 20. Its centre, 27, is also that of a one-line title (16 + 22 / 2).
    const int orbInset = (Orb::box - Orb::diameter) / 2;
    orb_->setGeometry(20 - orbInset, 20 - orbInset, Orb::box, Orb::box);
    resize(SttIndicator::width, contentHeight_);
    positionTopCenter();
  }

  // A row's height: one line in its fixed height, a text that wraps in as
  // many lines as it takes, up to a few (the rest is elided by the label).
  int rowHeight(QLabel* row) const {
    const int single = row == title_ ? 22 : 18;
    // Labels that do not wrap, and empty ones, take one fixed line; engine rows are of this kind,
    // so the ticker can rewrite them without a new layout.
    if (!row->wordWrap() || row->text().isEmpty()) return single;
    const QFontMetrics metrics(row->font());
    if (metrics.horizontalAdvance(row->text()) <= kRowWidth) return single;
    const int wrapped = metrics.boundingRect(QRect(0, 0, kRowWidth, 10000), Qt::TextWordWrap, row->text()).height();
    return std::clamp(wrapped, single, kMaxRowLines * metrics.lineSpacing());
  }

  // Runs on every layout, so the panel follows a change of primary screen or of its available
  // area. Its top stays 8 pixels below the area's top, and extra rows extend it downwards. Without
  // a screen it stays where it is.
  void positionTopCenter() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = NativeWindows::availableGeometry(screen);
    move(area.x() + (area.width() - width()) / 2, area.y() + 8);
  }

  // Compositing can start or stop while the program runs, so it is asked for each time, before the
  // mask and the paint that depend on it.
  void present() {
    blended_ = compositorRunning();
    updateMask();
    if (!isVisible()) {
      // Asking for the id creates the native window, so the hints can be set on it before show()
      // maps it.
      winId();
      markAsStatusWindow();
      QWidget::show();
    }
    ignoreInput();
    raise();
    // Qualified because this class's own update(const SttLiveInfo&) hides the inherited name.
    QWidget::update();
  }

  // The window is override-redirect: a window manager's frame around it
  // would take the clicks its empty input shape lets through. Unmanaged, it
  // stays above the others on every desktop and out of taskbar and pager;
  // the hints say the same to pagers and compositors. Set before mapping.
  void markAsStatusWindow() {
    NativeWindows::markAsStatusWindow(*this, /*allDesktops=*/true, /*notification=*/false);
  }

  // An empty input shape sends every click to the window below. Qt's own
  // input-transparency does not survive a bounding mask, so it is set again
  // after every mask change.
  void ignoreInput() {
    NativeWindows::setInputPassesThrough(*this, true);
  }

  // Without blending, the area outside the rounded corners cannot be transparent, so the window
  // itself is cut to that shape. The shape depends on the size, which is why resizeEvent comes
  // here too.
  void updateMask() {
    if (blended_) {
      clearMask();
      return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    ignoreInput();
  }

  void startPulse() {
    orb_->setPulsing(true);
    // A running pulse is left alone, so repeated updates do not throw the dot back to the start of
    // its cycle.
    if (pulse_->state() != QAbstractAnimation::Running) pulse_->start();
  }

  void stopPulse() {
    pulse_->stop();
    orb_->setPulsing(false);
    orb_->update();
  }

  // Rewrites just the texts that count time: engine rows during a comparison, the title's timer
  // while recording. Layout and window position are left alone.
  void tick() {
    if (mode_ == Mode::transcribingHyper) {
      for (SpeechBackend backend : raceOrder_) {
        if (auto found = engineLabels_.find(backend); found != engineLabels_.end()) {
          setEngineRowText(found->second, backend);
        }
      }
    } else if (mode_ == Mode::recording) {
      refreshTitle();
    }
  }

  Orb* orb_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* device_ = nullptr;
  QLabel* detail_ = nullptr;
  QFont engineFont_;
  // The window owns the labels as their parent; this map and laidOut_ only point to them.
  std::map<SpeechBackend, QLabel*> engineLabels_;
  std::vector<QLabel*> laidOut_;
  Mode mode_ = Mode::recording;
  bool micLive_ = false;
  std::optional<SttInstant> startedAt_;
  QString baseTitle_;
  std::optional<std::pair<QString, Mode>> fittedFor_;  // the title and mode the font was fitted to
  ModelStatus modelStatus_ = ModelStatus::unknown();
  QString lastEngineName_;
  QTimer* ticker_ = nullptr;
  std::map<SpeechBackend, EngineRaceState> raceStates_;
  std::vector<SpeechBackend> raceOrder_;
  // Set when the comparison's update arrives, by this machine's clock, not taken from the update.
  std::optional<SttInstant> raceStartedAt_;
  bool isHyperSession_ = false;
  std::vector<SpeechBackend> sessionEngines_;
  // Never goes back during the window's life, so numbered updates must keep rising across
  // sessions; a count that began again at 1 would be ignored until it passed this value.
  std::uint64_t lastAppliedSeq_ = 0;
  QTimer* noticeTimer_ = nullptr;
  QSequentialAnimationGroup* pulse_ = nullptr;
  bool blended_ = false;
  int contentHeight_ = 120;
  // Goes up by one per relayout(), which makes it visible that ticks cause none.
  int layoutCount_ = 0;
};

SttIndicator::SttIndicator() : window_(new SttIndicatorWindow) {}
// The window has no parent widget, so nothing else in Qt's object tree would delete it.
SttIndicator::~SttIndicator() { delete window_; }

void SttIndicator::update(const SttLiveInfo& info) { window_->update(info); }
void SttIndicator::hide() { window_->hideIndicator(); }
void SttIndicator::flashNotice(const std::string& text, double duration) { window_->flashNotice(text, duration); }
void SttIndicator::updateEngineRace(SpeechBackend backend, const EngineRaceState& state) {
  window_->updateEngineRace(backend, state);
}
void SttIndicator::updateModelStatus(const ModelStatus& status) { window_->updateModelStatus(status); }

QWidget* SttIndicator::window() const { return window_; }
bool SttIndicator::isVisible() const { return window_->isVisible(); }
// The text getters read the labels, so after hiding they still return what was last set.
QString SttIndicator::title() const { return window_->title(); }
QString SttIndicator::subtitle() const { return window_->subtitle(); }
QString SttIndicator::device() const { return window_->device(); }
QString SttIndicator::detail() const { return window_->detail(); }
std::vector<QString> SttIndicator::rows() const { return window_->rows(); }
QColor SttIndicator::orbColor() const { return window_->orbColor(); }
bool SttIndicator::isPulsing() const { return window_->isPulsing(); }
int SttIndicator::contentHeight() const { return window_->contentHeight(); }
int SttIndicator::layoutCount() const { return window_->layoutCount(); }

}  // namespace orvane
