#include "OrvaneApp/AppLaunch.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneMLXWiring/LiveInference.h"
#include "OrvaneSTT/STTFactory.h"

// The executable's entry point: hands the back ends to the shell.
int main(int argc, char** argv) {
  using namespace orvane;
  return AppLaunch::run(
      argc, argv, LiveInference::mlxTransportFactory(), &STTFactory::make,
      [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; });
}
