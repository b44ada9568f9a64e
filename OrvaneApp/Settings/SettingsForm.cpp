/*
 * Supplies the shared layout, spacing and text styling from which the settings panes are built.
 */
#include "OrvaneApp/Settings/SettingsForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

namespace orvane::SettingsForm {

QVBoxLayout* makePaneLayout(QWidget* pane) {
  // Passing the pane to the constructor installs the layout on it, and a widget takes only one, so
  // call this once per pane.
  auto* layout = new QVBoxLayout(pane);
  layout->setAlignment(Qt::AlignTop);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  return layout;
}

QFormLayout* addSection(QVBoxLayout* pane, const QString& title) {
  auto* box = new QGroupBox(title);
  auto* form = new QFormLayout(box);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A narrow window puts a long row's field under its label.
  form->setRowWrapPolicy(QFormLayout::WrapLongRows);
  // The box is created without a parent; adding it to an installed layout gives it to the pane's
  // widget, which then owns it.
  pane->addWidget(box);
  return form;
}

void useSecondaryColour(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  palette.setColor(QPalette::Text, palette.color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

QLabel* makeFooter(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont font = label->font();
  // A font sized in pixels reports a point size of -1, which cannot be scaled, so 9 is used
  // instead. A 10 point font becomes 8.5.
  font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.85 : 9);
  label->setFont(font);
  useSecondaryColour(label);
  return label;
}

}  // namespace orvane::SettingsForm
