#include "OrvaneKit/STT/Transcribing.h"

namespace orvane {

void Transcribing::unload(std::stop_token stop) {
  (void)stop;
}

}  // namespace orvane
