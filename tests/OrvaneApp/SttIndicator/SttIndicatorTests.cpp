// gtest and Qt come before Xlib, whose macros (None, Bool) clash with them.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <QWidget>

#include "OrvaneApp/Overlays/SystemColors.h"
#include "OrvaneApp/SttIndicator/NoticeText.h"
#include "OrvaneApp/SttIndicator/SttIndicator.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "tests/support/LogCapture.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The size goes in explicitly because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
QString name(SpeechBackend backend) { return qs(displayName(backend)); }

// Recording colours are spelled out here, so a changed shade in the indicator fails the test; the
// transcription and notice colours are compared with SystemColors instead.
const QColor red(255, 59, 48);
const QColor gray(142, 142, 147);

// Each test builds its own SttIndicator and feeds it snapshots from the static helpers below. They
// fill in only what the expectations depend on; a test that needs more, such as an engine list or
// an audio format, sets it on the returned copy.
class SttIndicatorTest : public ::testing::Test {
protected:
  // Widgets cannot exist without a Qt application. A skip raised in SetUp also keeps the test body
  // from running, so nothing below has to check again.
  void SetUp() override {
    if (!test::qtTestApplication()) GTEST_SKIP();
  }

  static CaptureAudioFormat format(std::optional<std::string> device) {
    CaptureAudioFormat result;
    result.deviceName = std::move(device);
    return result;
  }

  // The start time is now, so the timer reads just above zero. With the default seq of 0 the
  // snapshot applies whatever came before it. The format stays unset, which is why the device row
  // falls back to "default input".
  static SttLiveInfo recording(bool micLive, std::uint64_t seq = 0) {
    SttLiveInfo info;
    info.activity = SttActivity::recording;
    info.backend = SpeechBackend::fluidAudio;
    info.micLive = micLive;
    info.startedAt = std::chrono::system_clock::now();
    info.seq = seq;
    return info;
  }

  // The hyper form sets engineCount to 3 but leaves the engines list empty, so engine rows can
  // come only from updateEngineRace.
  static SttLiveInfo transcribing(bool hyper, std::uint64_t seq = 0) {
    SttLiveInfo info;
    info.activity = SttActivity::transcribing;
    info.backend = SpeechBackend::fluidAudio;
    info.isHyper = hyper;
    info.engineCount = hyper ? 3 : 1;
    info.seq = seq;
    return info;
  }

  // Activity is left at its default, which the indicator takes as the end of a session: applying
  // this snapshot hides it.
  static SttLiveInfo idle(std::uint64_t seq = 0) {
    SttLiveInfo info;
    info.seq = seq;
    return info;
  }
};

TEST_F(SttIndicatorTest, RecordingBeforeAndAfterTheMicrophoneIsLive) {
  SttIndicator indicator;
  EXPECT_FALSE(indicator.isVisible());

  indicator.update(recording(false));
  EXPECT_TRUE(indicator.isVisible());
  // The prefix stops after "0:0" because the clock is running; any reading from 0:00.0 to 0:09.9
  // passes.
  EXPECT_TRUE(indicator.title().startsWith("Starting microphone…  ·  0:0")) << indicator.title().toStdString();
  EXPECT_EQ(indicator.subtitle(), name(SpeechBackend::fluidAudio));
  EXPECT_EQ(indicator.device(), "🎙 default input");
  EXPECT_EQ(indicator.detail(), "waiting for the microphone to start…");
  EXPECT_EQ(indicator.orbColor(), gray);
  EXPECT_FALSE(indicator.isPulsing());
  EXPECT_EQ(indicator.rows().size(), 4u);
  // A margin of 16, the 22 high title, a gap of 5, three rows of 18 with 3 after each, less the 3
  // after the last one, and 16 at the bottom: 119 in all.
  EXPECT_EQ(indicator.contentHeight(), 16 + 22 + 5 + 3 * (18 + 3) - 3 + 16);

  // Live without a format: the detail row is still there, empty.
  indicator.update(recording(true));
  EXPECT_TRUE(indicator.title().startsWith("Listening  ·  0:0"));
  EXPECT_EQ(indicator.detail(), "");
  EXPECT_EQ(indicator.rows().size(), 4u);
  EXPECT_EQ(indicator.orbColor(), red);
  EXPECT_TRUE(indicator.isPulsing());

  // Live with a format: its summary and its device.
  SttLiveInfo live = recording(true);
  live.format = format("USB Mic");
  live.format->sampleRate = 48000;
  live.format->channelCount = 2;
  live.format->bitDepth = 16;
  indicator.update(live);
  EXPECT_EQ(indicator.device(), "🎙 USB Mic");
  EXPECT_EQ(indicator.detail(), qs(live.format->summary()));
  // A format without a device name must read the same as no format at all.
  live.format->deviceName.reset();
  indicator.update(live);
  EXPECT_EQ(indicator.device(), "🎙 default input");

  indicator.update(idle());
  EXPECT_FALSE(indicator.isVisible());
}

TEST_F(SttIndicatorTest, HyperRecordingShowsTheQueuedEnginesUnderTheWorkAreaTop) {
  SttIndicator indicator;
  SttLiveInfo info = recording(true);
  info.isHyper = true;
  info.engineCount = 3;
  info.engines = {SpeechBackend::whisperKit, SpeechBackend::fluidAudio, SpeechBackend::nemotron};
  // Started 1.2 seconds ago, the title reads from 0:01.2 up to 0:01.9, so the test can expect
  // "0:01." if the update follows within 0.8 seconds.
  info.startedAt = std::chrono::system_clock::now() - 1200ms;
  indicator.update(info);

  EXPECT_TRUE(indicator.title().startsWith("Listening · Hyper Mode  ·  0:01.")) << indicator.title().toStdString();
  // The whole title shows, timer included, as it would after ten minutes.
  int titles = 0;
  // The indicator hands out its title as text, not as a widget, so the label is found by comparing
  // texts. The width check needs the label's real font and width.
  for (QLabel* label : indicator.window()->findChildren<QLabel*>()) {
    if (label->text() != indicator.title()) continue;
    ++titles;
    // The running timer is cut off the title and "10:59.9" put in its place, one digit more than
    // now. That wider text has to fit the same label, or a long recording would lose its last
    // digits.
    const QString longest = label->text().left(label->text().lastIndexOf(QStringLiteral("0:01."))) + "10:59.9";
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(longest), label->width()) << longest.toStdString();
  }
  // Without this count, a loop that matched no label would pass having measured nothing.
  EXPECT_EQ(titles, 1);
  EXPECT_EQ(indicator.subtitle(), "⚡ comparing 3 engines");
  const auto rows = indicator.rows();
  ASSERT_EQ(rows.size(), 7u);
  // Rows 0 to 3 are title, subtitle, device and detail, so engine i stands in row 4 + i, in the
  // order of info.engines.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[4 + i], "○  " + name(info.engines[i]) + "   queued");
  }
  // Same sum as for a plain recording, now with six rows under the title: 16 + 22 + 5 + 6 * 21 - 3
  // + 16 = 182.
  EXPECT_EQ(indicator.contentHeight(), 182);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Window geometry on X11 can settle after the call that asked for it, so the position is read
  // only once the final size has arrived.
  ASSERT_TRUE(test::waitForQt([&] { return indicator.window()->geometry().size() == QSize(420, 182); }));
  EXPECT_EQ(indicator.window()->geometry().top(), area.top() + 8);
  EXPECT_EQ(indicator.window()->geometry().center().x(), area.center().x());
  indicator.window()->grab().save("/tmp/orvane-indicator-hyper-recording.png");
}

TEST_F(SttIndicatorTest, TranscriptionPlainAndRaced) {
  SttIndicator indicator;
  indicator.update(transcribing(false));
  EXPECT_EQ(indicator.title(), "Transcribing");
  // Title, subtitle and device remain. While recording, by contrast, an empty detail keeps its
  // row.
  EXPECT_EQ(indicator.rows().size(), 3u);  // the empty detail is left out
  EXPECT_EQ(indicator.orbColor(), SystemColors::blue());
  EXPECT_TRUE(indicator.isPulsing());

  SttLiveInfo first = transcribing(false);
  first.firstRun = true;
  indicator.update(first);
  EXPECT_EQ(indicator.detail(), "First run loads on-device models (one-time — later runs are fast)");
  EXPECT_EQ(indicator.rows().size(), 4u);

  // A race update before the hyper snapshot is dropped by it.
  indicator.updateEngineRace(SpeechBackend::appleSpeechAnalyzer, EngineRaceState::failed());
  indicator.update(transcribing(true));
  EXPECT_EQ(indicator.title(), "Comparing 3 engines…");
  // A raced transcription drops the subtitle and the detail. Four rows here would mean that the
  // early failed update had survived the snapshot.
  EXPECT_EQ(indicator.rows().size(), 2u);  // title, device

  // Rows appear in the order in which engines first report, after the title and the device. They
  // follow the updates and not engineCount: four engines report here although the count is 3,
  // giving 2 + 4 = 6 rows.
  indicator.updateEngineRace(SpeechBackend::whisperKit, EngineRaceState::finished(1.2));
  indicator.updateEngineRace(SpeechBackend::fluidAudio, EngineRaceState::empty(1.2));
  indicator.updateEngineRace(SpeechBackend::nemotron, EngineRaceState::failed());
  indicator.updateEngineRace(SpeechBackend::appleSpeechAnalyzer, EngineRaceState::running());
  auto rows = indicator.rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[2], "✓  " + name(SpeechBackend::whisperKit) + "   1.2s");
  EXPECT_EQ(rows[3], "∅  " + name(SpeechBackend::fluidAudio) + "   nothing (1.2s)");
  EXPECT_EQ(rows[4], "⚠  " + name(SpeechBackend::nemotron) + "   failed");
  // A running engine's time moves between the update and this read, so only the "0." before the
  // tenths and the ending are fixed.
  EXPECT_TRUE(rows[5].startsWith("●  " + name(SpeechBackend::appleSpeechAnalyzer) + "   0.")) << rows[5].toStdString();
  EXPECT_TRUE(rows[5].endsWith("s…"));
  indicator.window()->grab().save("/tmp/orvane-indicator-race.png");

  // The running engine counts up through the ticker, without a new layout.
  const int layouts = indicator.layoutCount();
  ASSERT_TRUE(test::waitForQt([&] { return indicator.rows()[5].contains("0.3s…"); }));
  EXPECT_EQ(indicator.layoutCount(), layouts);
}

TEST_F(SttIndicatorTest, StaleSequenceNumbersAreIgnoredAndZeroAlwaysApplies) {
  SttIndicator indicator;
  // Sets the highest sequence number seen to 5; the updates that follow are measured against it.
  indicator.update(recording(true, 5));
  EXPECT_TRUE(indicator.isVisible());
  indicator.update(idle(5));  // equal: ignored, also when idle
  EXPECT_TRUE(indicator.isVisible());
  indicator.update(idle(4));
  EXPECT_TRUE(indicator.isVisible());
  indicator.update(transcribing(false, 3));
  EXPECT_TRUE(indicator.title().startsWith("Listening"));
  indicator.update(transcribing(false, 0));  // unsequenced: applied
  EXPECT_EQ(indicator.title(), "Transcribing");
  // Applying the unsequenced update must not lower the remembered 5 to 0. If it did, this 4 would
  // count as newer and hide the indicator.
  indicator.update(idle(4));  // still below 5
  EXPECT_TRUE(indicator.isVisible());
  indicator.update(idle(6));
  EXPECT_FALSE(indicator.isVisible());
}

TEST_F(SttIndicatorTest, NegativeElapsedTimesReadAsZero) {
  SttIndicator indicator;
  SttLiveInfo info = recording(true);
  // A start one hour ahead gives an elapsed time of minus one hour. It is held at zero, so the
  // title can be compared exactly although the ticker runs.
  info.startedAt = std::chrono::system_clock::now() + 1h;
  indicator.update(info);
  EXPECT_EQ(indicator.title(), "Listening  ·  0:00.0");
  // A race started "in the future" cannot be made from outside; a fresh one reads 0.0s….
  indicator.update(transcribing(true));
  indicator.updateEngineRace(SpeechBackend::nemotron, EngineRaceState::running());
  EXPECT_EQ(indicator.rows().back(), "●  " + name(SpeechBackend::nemotron) + "   0.0s…");
}

TEST_F(SttIndicatorTest, ModelStatusChangesTheSubtitleAndIsForgottenOnHide) {
  SttIndicator indicator;
  indicator.update(recording(true));
  indicator.updateModelStatus(ModelStatus::downloading(0.42));
  // The expected text is built from menuLabel, so its wording is not repeated here; the next check
  // makes sure that 0.42 really comes out as 42%.
  EXPECT_EQ(indicator.subtitle(), name(SpeechBackend::fluidAudio) + "  ·  model " +
                                      qs(ModelStatus::downloading(0.42).menuLabel()));
  EXPECT_TRUE(indicator.subtitle().contains("42%")) << indicator.subtitle().toStdString();
  // Hiding clears the stored status, so the next session starts with the backend name alone.
  indicator.hide();
  indicator.update(recording(true));
  EXPECT_EQ(indicator.subtitle(), name(SpeechBackend::fluidAudio));
  // Kept while hidden, for the next session.
  indicator.hide();
  // Order matters: the status arrives after the hide that would have cleared it, so it is still
  // there when the next session shows.
  indicator.updateModelStatus(ModelStatus::ready());
  indicator.update(transcribing(false));
  EXPECT_EQ(indicator.subtitle(), name(SpeechBackend::fluidAudio) + "  ·  model " + qs(ModelStatus::ready().menuLabel()));
}

TEST_F(SttIndicatorTest, NoticesShowAloneForTheirTimeAndNeverCoverASession) {
  SttIndicator indicator;
  // Read before the notice is shown, so the measured span cannot come out shorter than the time on
  // screen. The bound of 2300 ms leaves 100 ms for a timer that fires a little early.
  const auto shown = std::chrono::steady_clock::now();
  indicator.flashNotice("Couldn't type the dictated text", 2.4);
  EXPECT_TRUE(indicator.isVisible());
  EXPECT_EQ(indicator.title(), "Couldn't type the dictated text");
  EXPECT_EQ(indicator.rows().size(), 1u);
  EXPECT_EQ(indicator.contentHeight(), 56);
  EXPECT_EQ(indicator.orbColor(), SystemColors::orange());
  indicator.window()->grab().save("/tmp/orvane-indicator-notice.png");
  ASSERT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 6s));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 2300ms);

  // A session takes over and cancels the notice's timer.
  indicator.flashNotice("first", 0.2);
  indicator.update(recording(true));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(test::waitForQt([&] { return !indicator.isVisible(); }, 600ms));
  // Confirms that the wait really lasted past the notice's end. Had it given up early, "still
  // visible" would prove nothing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  EXPECT_TRUE(indicator.title().startsWith("Listening"));

  // While the session is on screen a notice does nothing.
  indicator.flashNotice("covering", 0.2);
  EXPECT_TRUE(indicator.title().startsWith("Listening"));
  // The session has to end first, since a notice is ignored while one is on screen.
  indicator.update(idle());
  // Hidden: a notice shows whatever the last mode was; a second one replaces it.
  indicator.flashNotice("one", 5);
  // The wait below lasts at most 3 seconds, less than the 5 of the first notice, so hiding in time
  // shows that the second notice's timer replaced the first.
  indicator.flashNotice("two", 0.1);
  EXPECT_EQ(indicator.title(), "two");
  ASSERT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 3s));
}

// Whether `label` is as tall as its text needs at its width (nothing cut).
bool showsWhole(const QLabel* label) {
  // The rectangle is 10000 high so that only the width limits the text: the result is the height
  // of all wrapped lines, however many there are.
  const QRect needed = QFontMetrics(label->font()).boundingRect(QRect(0, 0, label->width(), 10000),
                                                                Qt::TextWordWrap, label->text());
  return label->isVisible() && label->height() >= needed.height();
}

// Finds the visible label holding exactly this text, or null, so a hit also proves that the text
// is on screen unaltered. The label belongs to the indicator's window and must not be used after
// the indicator is gone.
const QLabel* rowShowing(const SttIndicator& indicator, const QString& text) {
  for (const QLabel* label : indicator.window()->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return label;
  }
  return nullptr;
}

TEST_F(SttIndicatorTest, ALongNoticeAndALongDetailAreLaidOutWhole) {
  const QString french = QStringLiteral(
      "The built-in recogniser understands English only. Choose Whisper in Settings \u2192 Dictation for French.");
  SttIndicator indicator;
  indicator.flashNotice(french.toStdString(), 2.4);
  const QLabel* title = rowShowing(indicator, french);
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(showsWhole(title)) << title->height();
  // 22 is the height of a one-line title in a 56 high panel, which leaves 34 around it. A title of
  // 44, for example, must therefore give a panel of 78.
  EXPECT_GT(title->height(), 22) << "a two-line notice kept the one-line height";
  // The panel grows by what the title grew, and holds it.
  EXPECT_EQ(indicator.contentHeight(), 56 + title->height() - 22);
  // The title's geometry is relative to its parent, and the last 16 pixels of the window are the
  // bottom margin.
  EXPECT_LE(title->geometry().bottom(), indicator.window()->height() - 16);
  indicator.window()->grab().save("/tmp/orvane-indicator-long-notice.png");
  indicator.hide();

  // The first-run note under a plain transcription wraps too.
  SttLiveInfo first = transcribing(false);
  first.firstRun = true;
  indicator.update(first);
  // Searching by the detail's own text also checks that the label holds it in full.
  const QLabel* detail = rowShowing(indicator, indicator.detail());
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(showsWhole(detail)) << detail->height();

  // A notice of many sentences stops growing after a few lines, and what it
  // holds is cut at the end, never at the start.
  QString endless;
  // Twelve copies are far more than the panel accepts; the trailing space is trimmed below so that
  // the notice ends on a word.
  for (int i = 0; i < 12; ++i) endless += french + ' ';
  indicator.hide();
  indicator.flashNotice(endless.trimmed().toStdString(), 2.4);
  // Looked up by title() because the text on screen is no longer the one passed in.
  const QLabel* capped = rowShowing(indicator, indicator.title());
  ASSERT_NE(capped, nullptr);
  // The limit is four lines of the label's own font, so it holds whatever font the machine
  // provides.
  EXPECT_LE(capped->height(), 4 * QFontMetrics(capped->font()).lineSpacing());
  EXPECT_TRUE(showsWhole(capped)) << capped->text().toStdString();
  EXPECT_TRUE(capped->text().startsWith(french.left(40)));
  EXPECT_TRUE(capped->text().endsWith(QStringLiteral("\u2026")));
}

// A notice too long for the panel: a damaged model set's path used to run off
// the panel and the label, centred on its lines, cut the notice at both ends,
// so its reason never showed. Now the path gives way in the middle, the reason
// follows what failed when the notice cannot be shown whole, only the end is
// cut, and the whole text goes to the log.
TEST_F(SttIndicatorTest, ALongNoticeShowsItsReasonAndIsCutOnlyAtTheEnd) {
  const QString head = QStringLiteral("Moonshine could not load its model: ");
  const QString path = QStringLiteral("~/.local/share/orvane/models/models--orvane--moonshine-tiny-int8-2024");
  const QString reason = QStringLiteral("tokens.txt line 1 holds a token that is not base64");
  // Eight sentences after the reason use up the room, so that in the third case the text is cut
  // before the path comes round.
  QString chatter;
  for (int i = 0; i < 8; ++i) chatter += QStringLiteral(" Then something else happened as well.");
  struct Row {
    const char* what;
    QString notice;
    bool pathShows;  // a part of the path shows, shortened in its middle
  };
  // The first two cases fit their reason and still have room for part of a path; the third does
  // not.
  const Row rows[] = {
      {"a path and its reason", head + "the model set in " + path + " is damaged: " + reason, true},
      {"two paths", head + "the model set in " + path + " (kept in " + path + "/.cache) is damaged: " + reason, true},
      {"a reason followed by more than fits", head + "the model set in " + path + " is damaged: " + reason + '.' + chatter,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Made before the notice so that it catches the log line, and anew for each row so that the
    // count covers one notice only.
    test::LogCapture log;
    SttIndicator indicator;
    indicator.flashNotice(row.notice.toStdString(), 2.4);
    const QString shown = indicator.title();
    const QLabel* title = rowShowing(indicator, shown);
    ASSERT_NE(title, nullptr);
    EXPECT_NE(shown, row.notice) << "the notice did not need shortening";
    // In the notice, "the model set in … is damaged: " stands between the two. Finding the reason
    // directly after the head proves that it was moved forward.
    EXPECT_TRUE(shown.startsWith(head + reason)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
    // "~/.l" is the start of the path, which stays when its middle is shortened. In the third row
    // the cut at the end comes before it.
    EXPECT_EQ(shown.contains(QStringLiteral("~/.l")), row.pathShows) << shown.toStdString();
    EXPECT_FALSE(shown.contains(path)) << "the path was not shortened";
    EXPECT_TRUE(showsWhole(title)) << shown.toStdString();
    const QFontMetrics metrics(title->font());
    // Wrapping breaks lines between words, so a single word wider than the label would still run
    // past its edge.
    for (const QString& word : shown.split(' ')) {
      EXPECT_LE(metrics.horizontalAdvance(word), title->width()) << word.toStdString() << " runs off the panel";
    }
    EXPECT_LE(title->geometry().bottom(), indicator.window()->height() - 16);
    // Exactly one entry, holding the notice as it was passed in and not the shortened text.
    EXPECT_EQ(log.count("notice shortened on screen, in full: " + row.notice.toStdString()), 1u)
        << "the whole notice is in the log";
  }
}

TEST_F(SttIndicatorTest, FittedNoticeTextKeepsTheStartAndCutsTheEnd) {
  const QFontMetrics metrics(QGuiApplication::font());
  const int width = 356;
  const QString shortText = QStringLiteral("Couldn't type the dictated text");
  // The last argument is the greatest number of lines, the one before it the line width in pixels.
  EXPECT_EQ(fittedNoticeText(shortText, metrics, width, 4), shortText) << "a notice that fits stays whole";

  QString many;
  // Numbered words are all different, so one that was dropped, moved or changed shows up in the
  // comparison below.
  for (int i = 0; i < 40; ++i) many += QStringLiteral("word%1 ").arg(i);
  many = many.trimmed();
  const QString cut = fittedNoticeText(many, metrics, width, 2);
  EXPECT_TRUE(cut.startsWith(QStringLiteral("word0 word1 word2"))) << cut.toStdString();
  EXPECT_TRUE(cut.endsWith(QStringLiteral("\u2026"))) << cut.toStdString();
  EXPECT_LE(metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, cut).height(), 2 * metrics.lineSpacing());
  // Whole words from the start, none of them altered.
  const QStringList cutWords = cut.chopped(1).split(' ');
  EXPECT_EQ(cutWords, many.split(' ').mid(0, cutWords.size()));

  // A notice that fits once its path gives way keeps its order.
  const QString inOrder = QStringLiteral("Moonshine could not load its model: the model set in ") +
                          QStringLiteral("~/.local/share/orvane/models/models--orvane--moonshine-tiny-int8") +
                          QStringLiteral(" is damaged");
  // Shortening the path is enough to fit four lines here, so the ending stays last and the
  // ellipsis stands inside the path.
  const QString kept = fittedNoticeText(inOrder, metrics, width, 4);
  EXPECT_TRUE(kept.startsWith(QStringLiteral("Moonshine could not load its model: the model set in ~/."))) << kept.toStdString();
  EXPECT_TRUE(kept.endsWith(QStringLiteral(" is damaged"))) << kept.toStdString();
  EXPECT_TRUE(kept.contains(QStringLiteral("\u2026"))) << kept.toStdString();

  // One word wider than the line: shortened in its middle, both ends kept.
  const QString word = QStringLiteral("start-") + QString(200, 'x') + QStringLiteral("-end");
  const QString shortened = fittedNoticeText(word, metrics, width, 4);
  EXPECT_TRUE(shortened.startsWith(QStringLiteral("start-"))) << shortened.toStdString();
  EXPECT_TRUE(shortened.endsWith(QStringLiteral("-end"))) << shortened.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(shortened), width);
}

// A plain window under the indicator that counts the clicks it gets.
class ClickCounter final : public QWidget {
public:
  int clicks = 0;

protected:
  // Counts presses and not releases, so a full click adds one.
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

TEST_F(SttIndicatorTest, ClicksPassThroughToTheWindowBelow) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ClickCounter below;
  // Without a frame, the geometry set below is the area that takes the clicks, with no title bar
  // shifting it.
  below.setWindowFlags(Qt::FramelessWindowHint);
  // Centred and 500 by 250 from the top of the work area, it lies under the whole indicator, which
  // is 420 wide and starts 8 pixels lower.
  below.setGeometry(area.x() + area.width() / 2 - 250, area.y(), 500, 250);
  below.show();
  // A click sent before the window is on screen would not reach it.
  ASSERT_TRUE(test::waitForQt([&] { return below.isVisible() && below.windowHandle()->isExposed(); }));

  // A connection of its own to the same X server: the clicks are routed by the server, as a real
  // mouse's would be, and not handed to a widget inside Qt.
  Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
  ASSERT_NE(display, nullptr);
  // Forty pixels down is 32 below the indicator's top edge, well inside its panel.
  const QPoint inside(area.x() + area.width() / 2, area.y() + 40);
  // The point reaches the window below on its own…
  test::xtest::moveTo(display, inside.x(), inside.y());
  test::xtest::click(display, 1);
  ASSERT_TRUE(test::waitForQt([&] { return below.clicks == 1; }, 5s));

  // …and still does with the indicator over it.
  SttIndicator indicator;
  indicator.update(transcribing(false));
  ASSERT_TRUE(test::waitForQt([&] { return indicator.window()->windowHandle()->isExposed(); }));
  // If the indicator did not cover the point, the second click would reach the window below and
  // prove nothing.
  ASSERT_TRUE(indicator.window()->geometry().contains(inside));
  // One pixel aside, so that the pointer really moves again now that another window lies on top.
  test::xtest::moveTo(display, inside.x() + 1, inside.y());
  test::xtest::click(display, 1);
  // Closing the connection also sends requests still waiting in it, so the click is on its way
  // before the wait begins.
  XCloseDisplay(display);
  // The counter is not reset: 2 is the click from before plus the one sent through the indicator.
  EXPECT_TRUE(test::waitForQt([&] { return below.clicks == 2; }, 5s));
}

}  // namespace
}  // namespace orvane
