#include "OrvaneApp/Backend/BackendParts.h"

namespace orvane {

// Capture, window listing and focusing, input posting, typing, pasting, the
// clipboard, the frontmost window and the running applications under sway.
// Until they are filled in, the features that need them stay off under sway.
void fillSwayDesktopServices(DesktopServices& services) { (void)services; }

}  // namespace orvane
