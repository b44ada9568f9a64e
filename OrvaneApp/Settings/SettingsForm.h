#pragma once

#include <QString>

class QFormLayout;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvane::SettingsForm {

// The grouped-form style of the panes: a pane is a column of titled sections,
// each a QGroupBox holding a QFormLayout.

// A pane's column, top-aligned, to which sections are added.
QVBoxLayout* makePaneLayout(QWidget* pane);
// A new section titled `title` at the end of `pane`; its form layout.
QFormLayout* addSection(QVBoxLayout* pane, const QString& title);
// A section footer: smaller text in the palette's placeholder colour, wrapped.
QLabel* makeFooter(const QString& text, QWidget* parent = nullptr);
// The "secondary" text colour: the palette's placeholder-text colour.
void useSecondaryColour(QWidget* widget);

}  // namespace orvane::SettingsForm
