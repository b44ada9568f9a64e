/*
 * Paints the chooser's row widgets and turns raw mouse and key events into callbacks. A row
 * reports its own index on left clicks, a label draws a styled document wrapped to its current
 * width, and the editor picks out the submit and cancel keys before QTextEdit sees them. The
 * widgets change no chooser state themselves; whoever builds them sets the callbacks, and an unset
 * callback is skipped.
 */
#include "OrvaneApp/TranscriptChooser/ChooserViews.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextDocument>

namespace orvane {
namespace {

// Scales the palette's own opacity instead of replacing it, so a label colour that is already
// translucent stays proportionally fainter.
QColor labelColor(double alpha) {
  QColor color = QApplication::palette().color(QPalette::WindowText);
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

void fillRounded(QWidget& widget, double radius, const QColor& fill, const QColor& border) {
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF area = QRectF(widget.rect());
  // A 1-pixel pen straddles its path. On a 100-pixel-wide widget the outline runs from 0.5 to
  // 99.5, so the stroke covers 0 to 100 and is not cut off at the edge.
  if (border.isValid()) area.adjust(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(area, radius, radius);
  painter.fillPath(path, fill);
  if (border.isValid()) {
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
  }
}

}  // namespace

ChoiceRow::ChoiceRow(std::size_t index, QWidget* parent) : QWidget(parent), index_(index) {}

void ChoiceRow::paintEvent(QPaintEvent*) {
  // The quaternary label colour (a tenth of the label colour) at a tenth.
  fillRounded(*this, 8, labelColor(0.1 * 0.1), QColor());
}

void ChoiceRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  event->accept();
  if (onSingleClick) onSingleClick(index_);
}

// Qt reports the second press of a double-click as its own event; the first
// already came as a single click.
void ChoiceRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  event->accept();
  if (onDoubleClick) onDoubleClick(index_);
}

void ChoiceRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  event->accept();
}

ChooserTextBox::ChooserTextBox(QWidget* parent) : QWidget(parent) {}

void ChooserTextBox::paintEvent(QPaintEvent*) {
  // Text background at half, framed in the separator colour.
  QColor background = QApplication::palette().color(QPalette::Base);
  background.setAlphaF(0.5f);
  fillRounded(*this, 6, background, labelColor(0.1));
}

ChooserRowLabel::ChooserRowLabel(const StyledText& text, QWidget* parent) : QWidget(parent) { setText(text); }

ChooserRowLabel::~ChooserRowLabel() = default;

void ChooserRowLabel::setText(const StyledText& text) {
  // The previous document is destroyed here, so a pointer obtained from document() does not
  // survive this call.
  document_ = TranscriptChooser::document(text);
  update();
}

QString ChooserRowLabel::plainText() const { return document_->toPlainText(); }

void ChooserRowLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Wrapping is set at each paint, so a geometry change needs no separate update of the document.
  document_->setTextWidth(width());
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  context.palette.setColor(QPalette::Text, labelColor(1));
  context.clip = QRectF(rect());
  document_->documentLayout()->draw(&painter, context);
}

ChooserEditTextView::ChooserEditTextView(QWidget* parent) : QTextEdit(parent) {}

void ChooserEditTextView::keyPressEvent(QKeyEvent* event) {
  const bool submitKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Control is tested as one bit because the keypad's Enter also carries the keypad modifier; an
  // exact comparison would miss it.
  if (submitKey && (event->modifiers() & Qt::ControlModifier)) {
    event->accept();
    if (onSubmit) onSubmit();
    return;
  }
  // Escape ends the edit here; it must not reach the dialog, which would
  // cancel the whole choice.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (onCancelOperation) onCancelOperation();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

}  // namespace orvane
