#include "OrvaneApp/Backend/BackendParts.h"

namespace orvane {

void fillSwayWindowEngineServices(DesktopServices& services) { (void)services; }

}  // namespace orvane
