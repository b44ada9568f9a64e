/*
 * Opens a connection for this one question, looks up the default source's name, then that source's
 * bus property; each step needs the one before it.
 */
#include "OrvanePlatform/PulseAudio/AudioInputDeviceMonitor.h"

#include "OrvanePlatform/PulseAudio/PulseServerConnection.h"

namespace orvane {

bool AudioInputDeviceMonitor::isDefaultInputBluetooth() {
  auto connection = PulseServerConnection::open("orvane input probe", timeout);
  if (!connection) return false;
  auto source = connection->defaultSourceName();
  if (!source) return false;
  auto details = connection->sourceDetails(*source, "device.bus");
  return details && details->property == "bluetooth";
}

}  // namespace orvane
