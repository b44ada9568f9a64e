#include "OrvaneApp/SttIndicator/NoticeText.h"

#include <QRect>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace orvane {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");
const QString kClause = QStringLiteral(": ");

bool fits(const QStringList& words, const QFontMetrics& metrics, int width, int lines) {
  // A word wider than the line would run past its edge: word wrap does not
  // break inside a word.
  for (const QString& word : words) {
    if (metrics.horizontalAdvance(word) > width) return false;
  }
  const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, words.join(' '));
  return bounds.height() <= lines * metrics.lineSpacing();
}

bool isPath(const QString& word) { return word.count('/') >= 2; }

// The words of `text`, none wider than a line, and its paths shortened in the
// middle, a step at a time, until the whole fits or each path is down to
// `shortestPath` pixels.
QStringList shortenedWords(const QString& text, const QFontMetrics& metrics, int width, int lines, int shortestPath) {
  QStringList words = text.split(' ', Qt::SkipEmptyParts);
  // Told apart before any is shortened: a shortened path has lost slashes.
  std::vector<bool> paths;
  for (const QString& word : words) paths.push_back(isPath(word));
  for (QString& word : words) {
    if (metrics.horizontalAdvance(word) > width) word = metrics.elidedText(word, Qt::ElideMiddle, width);
  }
  for (int pathWidth = width; !fits(words, metrics, width, lines) && pathWidth > shortestPath;) {
    pathWidth = std::max(shortestPath, pathWidth - std::max(1, width / 16));
    for (qsizetype i = 0; i < words.size(); ++i) {
      if (paths[static_cast<std::size_t>(i)] && metrics.horizontalAdvance(words[i]) > pathWidth) {
        words[i] = metrics.elidedText(words[i], Qt::ElideMiddle, pathWidth);
      }
    }
  }
  return words;
}

// "<what failed>: <where>: <why>" as "<what failed>: <why> — <where>": the
// last clause is the reason. Other texts stay as they are.
QString reasonFirst(const QString& text) {
  const QStringList clauses = text.split(kClause);
  if (clauses.size() < 3) return text;
  return clauses.front() + kClause + clauses.back() + QStringLiteral(" \u2014 ") +
         clauses.mid(1, clauses.size() - 2).join(kClause);
}

// The most words from the start that fit with "…" after the last of them.
QString cutAtTheEnd(const QStringList& words, const QFontMetrics& metrics, int width, int lines) {
  qsizetype low = 0, high = words.size();
  while (low < high) {
    const qsizetype middle = (low + high + 1) / 2;
    QStringList kept = words.mid(0, middle);
    kept.last() += kEllipsis;
    if (fits(kept, metrics, width, lines)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  if (low == 0) return metrics.elidedText(words.join(' '), Qt::ElideRight, width);
  QStringList kept = words.mid(0, low);
  kept.last() += kEllipsis;
  return kept.join(' ');
}

}  // namespace

QString fittedNoticeText(const QString& text, const QFontMetrics& metrics, int width, int lines) {
  if (fits(text.split(' ', Qt::SkipEmptyParts), metrics, width, lines)) return text;
  // 1. In its own order, with its paths shortened as far as it takes.
  const QStringList inOrder = shortenedWords(text, metrics, width, lines, width / 8);
  if (fits(inOrder, metrics, width, lines)) return inOrder.join(' ');
  // 2. Still too long: the reason moves up to follow what failed, the
  //    paths keep a third of a line, and the end goes.
  const QString reordered = reasonFirst(text);
  if (reordered == text) return cutAtTheEnd(inOrder, metrics, width, lines);
  const QStringList words = shortenedWords(reordered, metrics, width, lines, width / 3);
  if (fits(words, metrics, width, lines)) return words.join(' ');
  return cutAtTheEnd(words, metrics, width, lines);
}

}  // namespace orvane
