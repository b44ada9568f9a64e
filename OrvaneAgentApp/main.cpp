#include <memory>

#include "OrvaneApp/AppLaunch.h"
#include "OrvaneAgentFeature/AgentFeature.h"
#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneMLXWiring/LiveInference.h"
#include "OrvaneSTT/STTFactory.h"
#include "OrvaneSearchFeature/SearchFeature.h"
#include "OrvaneSpeechFeature/SpeechFeature.h"

// The executable's entry point: hands the back ends and the features to the
// shell. The features come in the order speech, search, agent.
int main(int argc, char** argv) {
  using namespace orvane;
  return AppLaunch::run(argc, argv, LiveInference::mlxTransportFactory(), &STTFactory::make,
                        [](const AppFeatureContext& context) {
                          // Called on the main thread once the application exists; the
                          // descriptors, and with them the executor, go with the shell.
                          auto mainThread = std::make_shared<MainThreadExecutor>();
                          return std::vector<FeatureDescriptor>{SpeechFeature::descriptor(context, mainThread),
                                                                SearchFeature::descriptor(context, mainThread),
                                                                AgentFeature::descriptor(context, mainThread)};
                        });
}
