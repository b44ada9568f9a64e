#include "OrvaneSearch/Assembly/WindowSearchSelfTest.h"

#include <thread>

#include <fmt/format.h>

#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"

namespace orvane {

void WindowSearchSelfTest::run(const std::string& query, const DesktopServices& desktop, std::ostream& out) {
  // No credential store: an endpoint key comes from the file or the environment.
  FileConfigurationStore store(nullptr);
  run(query, store.load(), desktop, out);
}

void WindowSearchSelfTest::run(const std::string& query, const Configuration& configuration,
                               const DesktopServices& desktop, std::ostream& out) {
  const WindowSearchConfiguration& section = configuration.windowSearch;
  // No local inference: an on-device describer falls back to OCR.
  auto runtime = WindowSearchAssembly::makeRuntime(section, noInferenceTransport(), desktop);
  if (!runtime) {
    out << "[wssearch] window search has no backend on this desktop\n";
    return;
  }
  runtime->start();
  // The search runs off the calling thread, which waits for it.
  std::jthread worker([&] {
    out << "[wssearch] query: \"" << query << "\"  (describeBackend: " << toString(section.describeBackend) << ")\n";
    const auto [hits, matches] = runtime->searchJudged(query);
    if (hits.empty()) {
      out << "[wssearch] no results — is screen capture granted and are windows open?\n";
      runtime->stop();
      return;
    }
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const auto& ref = hits[i].entry.ref;
      out << fmt::format("  {}. [{:.3f}] {} — {}\n", i + 1, hits[i].score, ref.appName,
                         ref.title ? *ref.title : "(untitled)");
    }
    // A search raises nothing when its best window does not match the query;
    // when a later one of the first few does, the person is asked.
    if (matches.empty() || !matches.front()) {
      if (const auto later = WindowSearchMatch::firstJudgedMatch(matches)) {
        out << fmt::format("[wssearch] the best window does not match, window {} does: the picker asks\n",
                           *later + 1);
      } else {
        out << "[wssearch] no match — no window raised\n";
      }
      runtime->stop();
      return;
    }
    const auto& top = hits.front().entry.ref;
    out << "[wssearch] raising: " << top.appName << " — " << top.title.value_or("") << "\n";
    runtime->raiseTop(query);
    runtime->stop();
  });
  worker.join();
  out.flush();
  runtime->waitUntilIdle();
}

}  // namespace orvane
