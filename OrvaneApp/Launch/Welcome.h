#pragma once

#include <string>

#include "OrvaneKit/Config/Configuration.h"

class QWidget;

namespace orvane {

// The one-time welcome alert.
namespace Welcome {

// A chord in PC key names, the Super key first: "Super + Alt".
std::string pcKeys(Modifier modifiers);

// The alert's informative text: the two chords as configured in PC key names,
// and the paragraph on the AI features when the build has any of them.
std::string informativeText(const Configuration& configuration, bool hasAIFeatures);

// Shows "Welcome to Orvane" with `informativeText` and one "Continue" button,
// modal; returns once the user dismissed it. Main thread.
void present(const std::string& informativeText, QWidget* parent = nullptr);

}  // namespace Welcome

}  // namespace orvane
