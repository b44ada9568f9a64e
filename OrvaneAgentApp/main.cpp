#include "OrvaneApp/AppLaunch.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneMLXWiring/LiveInference.h"

// The executable's entry point: hands the back ends to the shell.
int main(int argc, char** argv) {
  using namespace orvane;
  // The speech-engine factory is not part of this build yet: the
  // coordinator takes an empty transcriber factory as "no engines".
  return AppLaunch::run(
      argc, argv, LiveInference::mlxTransportFactory(), AppFeatureContext::TranscriberFactory{},
      [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; });
}
