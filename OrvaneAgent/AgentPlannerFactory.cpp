#include "OrvaneAgent/AgentPlannerFactory.h"

#include "OrvaneAgent/LiveAgentSeams.h"
#include "OrvaneAgent/LiveGroundedSeams.h"
#include "OrvaneAgent/QImageRegionTiler.h"
#include "OrvaneKit/Adapters/PlannerAdapters.h"
#include "OrvaneKit/Agent/GroundedPlanner.h"
#include "OrvaneKit/Agent/LocateAnythingGrounding.h"
#include "OrvaneKit/Agent/VLMPlanner.h"
#include "OrvaneKit/Inference/OpenAIInferenceTransport.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvaneKit/Support/HTTP/OpenAICompatibleClient.h"
#include "OrvaneLocateAnything/LocateAnythingNativeRunner.h"

namespace orvane::AgentPlannerFactory {

namespace {

std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

std::shared_ptr<ActionPlanning> basePlanner(const std::shared_ptr<InferenceTransport>& transport,
                                            const VLMPlannerConfiguration& config, const SubStepSink& onSubStep) {
  if (config.grounded) {
    LocateStepCallback locateSink;
    if (onSubStep) locateSink = [onSubStep](const LocateStep& step) { onSubStep(describeLocate(step)); };
    std::shared_ptr<RegionLocating> locator;
    if (config.groundingBackend == GroundingBackend::locateAnything) {
      auto runner = LocateAnythingNativeRunner::make(config.groundingModelID, LocateAnythingDecodeMode::hybrid,
                                                     ModelStorage::directory());
      if (runner) {
        locator = std::make_shared<LocateAnythingLocator>(*runner, locateSink);
      } else if (onSubStep) {
        onSubStep("locate: native LocateAnything unavailable (" + runner.error().description() +
                  "); using plannerVLM");
      }
    }
    if (!locator) {
      locator = std::make_shared<CoarseToFineLocator>(std::make_shared<LiveRegionVLM>(transport),
                                                      std::make_shared<QImageRegionTiler>(), 2, locateSink);
    }
    return std::make_shared<GroundedPlanner>(
        std::make_shared<LiveActionTyping>(transport, config.maxTokens), locator, LocateBudget::defaultValue(),
        [transport](const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) {
          transport->idleSweep(policy, now);
        });
  }
  auto choice = plannerAdapter(askedModel(config), config.nativeTools);
  return std::make_shared<VLMPlanner>(transport, choice.adapter, choice.fixedSpace.value_or(config.coordinateSpace()),
                                      config.maxTokens, config.systemPrompt, config.conversational);
}

std::shared_ptr<ActionPlanning> deliberated(std::shared_ptr<ActionPlanning> base, const VLMPlannerConfiguration& config,
                                            const SubStepSink& onSubStep) {
  if (config.deliberateSamples < 2) return base;
  std::function<void(const DeliberationStep&)> onStep;
  if (onSubStep) onStep = [onSubStep](const DeliberationStep& step) { onSubStep(describeDeliberate(step)); };
  return std::make_shared<DeliberatingPlanner>(std::move(base), config.deliberateSamples,
                                               std::make_shared<MajorityVotePlanDecider>(), std::move(onStep));
}

}  // namespace

Setup placeholder(const LiveServices& services) {
  Setup setup;
  setup.planner = std::make_shared<NoPlannerConfigured>();
  setup.observer = services.makePlaceholderObserver ? services.makePlaceholderObserver() : nullptr;
  if (!setup.observer) {
    setup.observer = std::make_shared<MainDisplayObserver>(MainDisplayDescribing{});
  }
  return setup;
}

Setup make(const VLMPlannerConfiguration& config, double captureScale, const std::vector<std::string>& denylist,
           const SubStepSink& onSubStep, const InferenceTransportFactory& transportFactory,
           const LiveServices& services) {
  std::shared_ptr<InferenceTransport> transport;
  std::function<bool(std::stop_token)> warmup;
  if (config.backend == PlannerBackend::localAPI || config.backend == PlannerBackend::remoteAPI) {
    if (!config.api.isConfigured() || config.api.baseURL.empty() || !config.api.url()) return placeholder(services);
    const std::string_view keyVariable =
        config.backend == PlannerBackend::remoteAPI ? "OPENAI_API_KEY" : "ORVANE_PLANNER_API_KEY";
    OpenAICompatibleClient client(config.api.baseURL, config.api.resolvedKey(keyVariable),
                                  services.endpointIdleSeconds.value_or(30), std::make_shared<CurlHTTPTransport>());
    if (services.endpointDeadlines) client = client.withDeadlines(*services.endpointDeadlines);
    transport = std::make_shared<OpenAIInferenceTransport>(std::move(client), config.api.model, "http-vlm");
  } else {
    transport = transportFactory ? transportFactory(config.modelID) : nullptr;
    if (!transport) return placeholder(services);
    warmup = [transport](std::stop_token stop) { return transport->prepare(stop); };
  }
  Setup setup;
  setup.planner = deliberated(basePlanner(transport, config, onSubStep), config, onSubStep);
  setup.observer = services.makeObserver ? services.makeObserver(captureScale, denylist) : nullptr;
  setup.warmup = std::move(warmup);
  return setup;
}

std::string askedModel(const VLMPlannerConfiguration& config) {
  const bool endpoint = config.backend == PlannerBackend::localAPI || config.backend == PlannerBackend::remoteAPI;
  return endpoint ? config.api.model : config.modelID;
}

PlannerAdapterChoice plannerAdapter(const std::string& modelID, NativeToolsMode nativeTools) {
  const auto entry = VLMModelCatalog::spec(modelID, ModelModality::planner);
  PlannerAdapterChoice choice;
  if (entry) choice.fixedSpace = space(entry->coordinateConvention);
  if (entry && entry->adapterID == VLMModelCatalog::holoAgentAdapterID) {
    choice.adapter = std::make_shared<HoloAgentLoopAdapter>();
    return choice;
  }
  const bool native = nativeTools == NativeToolsMode::on ||
                      (nativeTools == NativeToolsMode::automatic && entry && entry->supportsNativeTools);
  if (native) {
    choice.adapter = std::make_shared<NativeToolPlannerAdapter>();
  } else {
    choice.adapter = std::make_shared<JSONToolPlannerAdapter>();
  }
  return choice;
}

ModelCoordinateSpace effectiveSpace(const VLMPlannerConfiguration& config) {
  return plannerAdapter(askedModel(config), config.nativeTools).fixedSpace.value_or(config.coordinateSpace());
}

std::string describeLocate(const LocateStep& step) {
  if (const auto* zoomed = std::get_if<LocateStep::Zoomed>(&step.value)) {
    return "locate: zoom L" + std::to_string(zoomed->depth) + " \u2192 tile " + std::to_string(zoomed->tile) + " [" +
           whole(zoomed->region.origin.x) + "," + whole(zoomed->region.origin.y) + " " +
           whole(zoomed->region.size.width) + "\u00D7" + whole(zoomed->region.size.height) + "]";
  }
  if (const auto* hidden = std::get_if<LocateStep::NotVisible>(&step.value)) {
    return "locate: target not visible (L" + std::to_string(hidden->depth) + ")";
  }
  const auto& point = std::get<LocateStep::Pinpointed>(step.value).desktop;
  return "locate: point (" + whole(point.x) + ", " + whole(point.y) + ")";
}

std::string describeDeliberate(const DeliberationStep& step) {
  if (const auto* proposed = std::get_if<DeliberationStep::Proposed>(&step.value)) {
    return "deliberate: sample " + std::to_string(proposed->index + 1) + " \u2192 " + proposed->action;
  }
  const auto& decided = std::get<DeliberationStep::Decided>(step.value);
  return "deliberate: chose " + decided.action + " (of " + std::to_string(decided.from) + ")";
}

}  // namespace orvane::AgentPlannerFactory
