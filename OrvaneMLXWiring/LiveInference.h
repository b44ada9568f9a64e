#pragma once

#include "OrvaneKit/Inference/InferenceTransport.h"

namespace orvane {

// The one maker of local transports.
struct LiveInference {
  LiveInference() = delete;

  // A model id in, a new local transport for it out, labelled "mlx", with the
  // prompt-prefix cache as ORVANE_PREFIX_CACHE says. Never nothing.
  static const InferenceTransportFactory& mlxTransportFactory();
};

}  // namespace orvane
