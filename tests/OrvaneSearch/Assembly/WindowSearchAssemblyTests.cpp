/*
 * Checks which describer the assembly picks for a configuration, and that an HTTP describer works
 * inside a running runtime. The first two tests only build objects and compare labels, pointers
 * and factory call counts. The last two put an EndpointHarness around a scripted local endpoint: a
 * search leads to a describe request, and the endpoint's record shows which key and content were
 * sent. They set the environment keys and script the reply before building the harness, whose
 * constructor already starts the runtime.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"
#include "tests/support/FakeInference.h"
#include "tests/support/ScriptedOpenAIEndpoint.h"

namespace orvane {
namespace {

using namespace orvane::test;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
  // The old value is copied before the change, because a later setenv or unsetenv may invalidate
  // the pointer getenv returned. A null value unsets the variable for the scope. Only the pointer
  // to the name is kept, so the name must outlive the object, as a literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty old_ means the variable did not exist before, so it is removed again rather than left
  // as an empty string.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowSearchAssembly, DescriberTable) {
  struct Case {
    const char* name;
    DescribeBackend backend;
    VlmRuntime runtime;
    bool factoryAnswers;
    APIEndpointConfig api;
    const char* label;
    // Expected number of factory calls: 0 shows the choice was made without asking for a
    // transport, 1 that a null answer leads to the OCR describer without a second try.
    int factoryCalls;
  };
  const APIEndpointConfig endpoint{"http://127.0.0.1:9/v1", "", "model"};
  // The endpoint rows get "http-vlm" only with both a base URL and a model; the empty key in
  // endpoint does not prevent it.
  const Case cases[] = {
      {"off", DescribeBackend::off, VlmRuntime::mlx, true, {}, "ocr", 0},
      {"ocrOnly", DescribeBackend::ocrOnly, VlmRuntime::mlx, true, {}, "ocr", 0},
      {"on-device on gguf", DescribeBackend::onDeviceVLM, VlmRuntime::gguf, true, {}, "ocr", 0},
      {"on-device without a transport", DescribeBackend::onDeviceVLM, VlmRuntime::mlx, false, {}, "ocr", 1},
      {"on-device with a transport", DescribeBackend::onDeviceVLM, VlmRuntime::mlx, true, {}, "mlx", 1},
      {"local endpoint", DescribeBackend::localAPI, VlmRuntime::mlx, true, endpoint, "http-vlm", 0},
      {"remote endpoint", DescribeBackend::remoteAPI, VlmRuntime::mlx, true, endpoint, "http-vlm", 0},
      {"endpoint without a model", DescribeBackend::localAPI, VlmRuntime::mlx, true,
       APIEndpointConfig{"http://127.0.0.1:9/v1", "", ""}, "ocr", 0},
      {"endpoint without a base URL", DescribeBackend::remoteAPI, VlmRuntime::mlx, true,
       APIEndpointConfig{"", "", "model"}, "ocr", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSearchConfiguration section;
    section.describeBackend = c.backend;
    section.vlmRuntime = c.runtime;
    section.api = c.api;
    int calls = 0;
    InferenceTransportFactory factory = [&](const std::string& model) -> std::shared_ptr<InferenceTransport> {
      ++calls;
      // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which this lambda's
      // return type does not allow.
      EXPECT_EQ(model, section.vlmModel);
      if (!c.factoryAnswers) return nullptr;
      return std::make_shared<FakeInferenceTransport>("mlx");
    };
    auto describer = WindowSearchAssembly::makeDescriber(section, factory, std::make_shared<FakeRecognizer>());
    ASSERT_NE(describer, nullptr);
    EXPECT_EQ(describer->label(), c.label);
    EXPECT_EQ(calls, c.factoryCalls);
  }
}

TEST(WindowSearchAssembly, RuntimesShareNoAdapters) {
  WindowSearchConfiguration section;
  section.describeBackend = DescribeBackend::onDeviceVLM;
  section.vlmRuntime = VlmRuntime::gguf;
  int calls = 0;
  InferenceTransportFactory factory = [&](const std::string&) -> std::shared_ptr<InferenceTransport> {
    ++calls;
    return nullptr;
  };
  auto first = WindowSearchAssembly::makeRuntime(section, factory, DesktopBackend::x11Services());
  auto second = WindowSearchAssembly::makeRuntime(section, factory, DesktopBackend::x11Services());
  // Both runtimes are alive here, so different addresses do mean different describers.
  EXPECT_NE(first->describer(), second->describer());
  EXPECT_EQ(first->describer()->label(), "ocr");
  EXPECT_EQ(calls, 0);  // gguf never asks for a transport
  EXPECT_TRUE(first->indexEntries().empty());
}

// A runtime whose describer comes from the assembly and whose other seams are fakes.
struct EndpointHarness {
  explicit EndpointHarness(DescribeBackend backend, const std::string& baseURL, std::string storedKey = "") {
    section.enabled = true;
    section.describeBackend = backend;
    // The tests read the description and the recorded request right after search(), with no wait
    // of their own, so describing has to be finished by then.
    section.describeBlocking = true;
    section.api = APIEndpointConfig{baseURL, std::move(storedKey), "vision-model"};
    enumerator->set({window(1, "Editor", "report.txt")});
    recognizer->set(1, {"quarterly numbers"});
    describer = WindowSearchAssembly::makeDescriber(section, noInferenceTransport(), recognizer);
    runtime = WindowSearchRuntime::make(
        section, {enumerator, std::make_shared<FakeCapturer>(), recognizer, std::make_shared<FakeEmbedder>(), describer,
                  std::make_shared<FakeFocuser>(), std::make_shared<FakeTabEnumerator>()});
    runtime->start();
  }
  // This body runs before any member is destroyed, so the runtime is stopped and idle while the
  // fakes it was given still exist.
  ~EndpointHarness() {
    runtime->stop();
    runtime->waitUntilIdle();
  }
  WindowSearchConfiguration section;
  std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>();
  std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
  std::shared_ptr<WindowDescribing> describer;
  std::shared_ptr<WindowSearchRuntime> runtime;
};

TEST(WindowSearchAssembly, EndpointDescriberDescribesForTheRankedEntry) {
  ScopedEnv key("ORVANE_VLM_API_KEY", "local-secret");
  ScriptedOpenAIEndpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  // The description expected below is the two pieces joined. The query "spreadsheet" occurs in
  // neither the window's title nor its recognised text, so the word comes from this reply alone.
  endpoint.script(ScriptedOpenAIEndpoint::stream({"spreadsheet ", "with quarterly numbers"}));
  EndpointHarness h(DescribeBackend::localAPI, endpoint.baseURL());
  EXPECT_EQ(h.describer->label(), "http-vlm");
  const auto hits = h.runtime->search("spreadsheet");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].entry.description, std::optional<std::string>("spreadsheet with quarterly numbers"));
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, "Bearer local-secret");
  const auto& content = requests[0].body["messages"][1]["content"];
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0]["image_url"]["url"], "data:image/png;base64,AQID");  // the fake capture's bytes
}

TEST(WindowSearchAssembly, RemoteEndpointReadsItsKeyFromTheEnvironment) {
  ScopedEnv remote("OPENAI_API_KEY", "remote-secret");
  // Both keys are set, to different values, so the header checked below tells which variable the
  // remote backend reads.
  ScopedEnv local("ORVANE_VLM_API_KEY", "wrong-one");
  ScriptedOpenAIEndpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  endpoint.script(ScriptedOpenAIEndpoint::stream({"editor"}));
  EndpointHarness h(DescribeBackend::remoteAPI, endpoint.baseURL());
  h.runtime->search("editor");
  ASSERT_EQ(endpoint.requests().size(), 1u);
  EXPECT_EQ(endpoint.requests()[0].authorization, "Bearer remote-secret");
}

}  // namespace
}  // namespace orvane
