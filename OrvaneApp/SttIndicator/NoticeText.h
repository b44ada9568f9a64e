#pragma once

#include <QFontMetrics>
#include <QString>

namespace orvane {

// A notice as the indicator shows it in at most `lines` word-wrapped lines of
// `width` pixels. A notice that fits is shown whole. Otherwise the words too
// wide for a line, and then the paths in it ("~/.local/share/orvane/…"), are
// shortened in the middle, so what the notice says after a path (its reason)
// still shows; what is still too long is cut at the end with "…". The start
// of a notice is never cut.
QString fittedNoticeText(const QString& text, const QFontMetrics& metrics, int width, int lines);

}  // namespace orvane
