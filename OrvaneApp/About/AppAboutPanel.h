#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Support/AppIdentity.h"

class QDialog;
class QWidget;

namespace orvane {

// The About panel: icon, name, version and the credits (the product's web
// page when the build names one, then the bundled open-source libraries with
// their licences and links). An ordinary, non-modal window.
namespace AppAboutPanel {

// The web page address of this build (a CMake cache setting); empty when the
// build names none.
std::string_view webPageAddress();

// The credits as rich text: centred 11 pt paragraphs 6 pt apart; links open
// in the desktop's browser. With an empty `webAddress` the "Updates & info: "
// line and the empty line after it are left out.
QString credits(const std::vector<ThirdPartyLicense>& rows, std::string_view webAddress);

// The panel for this build's name, version and licences, not yet shown.
QDialog* make(QWidget* parent = nullptr);

// Shows the panel (one at a time: a second call raises the open one) and
// brings it to the front. Main thread.
QDialog* show();

}  // namespace AppAboutPanel

}  // namespace orvane
