/*
 * Builds the recogniser out of line, so its header needs only a forward declaration of
 * Configuration.
 */
#include "OrvaneKit/Engine/ChordRecognizer.h"

#include "OrvaneKit/Config/Configuration.h"

namespace orvane {

ChordRecognizer ChordRecognizer::fromConfiguration(const Configuration& configuration) {
  // Filled by position in field order; swapping the two chords would still compile.
  return ChordRecognizer{configuration.moveChord, configuration.resizeChord, configuration.moveEnabled,
                         configuration.resizeEnabled};
}

}  // namespace orvane
