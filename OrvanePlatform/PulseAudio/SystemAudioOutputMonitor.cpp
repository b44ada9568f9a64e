#include "OrvanePlatform/PulseAudio/SystemAudioOutputMonitor.h"

#include "OrvanePlatform/PulseAudio/PulseServerConnection.h"

namespace orvane {

bool SystemAudioOutputMonitor::isOutputActive() {
  auto connection = PulseServerConnection::open("orvane output probe", timeout);
  if (!connection) return false;
  auto sink = connection->defaultSinkName();
  if (!sink) return false;
  // Idle and suspended sinks play nothing; only a running one has a stream.
  return connection->sinkState(*sink) == PA_SINK_RUNNING;
}

}  // namespace orvane
