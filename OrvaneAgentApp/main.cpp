#include "OrvaneApp/AppLaunch.h"
#include "OrvaneKit/Inference/InferenceTransport.h"

// The executable's entry point: hands the back ends to the shell.
int main(int argc, char** argv) {
  using namespace orvane;
  // The local vision-language transport and the speech-engine factory are
  // not part of this build yet: no model id yields a transport, and the
  // coordinator takes an empty transcriber factory as "no engines".
  return AppLaunch::run(
      argc, argv, noInferenceTransport(), AppFeatureContext::TranscriberFactory{},
      [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; });
}
