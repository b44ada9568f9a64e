#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/WindowSearch/ReferenceVectorFile.h"
#include "OrvaneKit/WindowSearch/WindowSearchPickerViewState.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/XtermWindow.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The assembled runtime, with its real recogniser and embedding model, on a
// desktop of one terminal of prose and four shells that show a prompt and
// little else. Near-empty windows resemble any query alike and little, so the
// prose stands out for any query at all: whether it matches must rest on more
// than that.
TEST(WindowSearchMatching, MadeUpQueriesFindNoWindowAndDescriptionsFindTheirs) {
  test::XvfbDisplay::Options options;
  options.width = 1600;
  options.height = 1000;
  options.windowManager = test::XvfbDisplay::WindowManager::openbox;
  auto display = test::XvfbDisplay::start(options);
  ASSERT_TRUE(display) << display.error();
  DisplayHandle x = (*display)->connect();
  ASSERT_TRUE(x);

  std::vector<std::unique_ptr<test::XtermWindow>> terminals;
  auto open = [&](test::XtermWindow::Options terminal) {
    auto started = test::XtermWindow::start(x.get(), (*display)->name(), terminal);
    ASSERT_TRUE(started) << started.error();
    terminals.push_back(std::move(*started));
  };
  open({.title = "letter.txt",
        .lines = {"Dear Margaret,", "Thank you so much for the birthday card,",
                  "it arrived this morning and made my day.", "The garden is coming back to life: the",
                  "tulips are out and the apple tree is in", "blossom. Peter is training for the city",
                  "half marathon in April. We would love to", "visit you in June if that still suits you.",
                  "With love, Anna"},
        .x = 20,
        .y = 20,
        .columns = 44,
        .rows = 10,
        .fontSize = 12});
  const std::vector<std::pair<std::string, std::string>> shells = {{"anna@desk: ~", "anna@desk:~$"},
                                                                   {"anna@desk: ~/Downloads", "anna@desk:~/Downloads$"},
                                                                   {"anna@desk: /tmp", "anna@desk:/tmp$"},
                                                                   {"bash", "$"}};
  int i = 0;
  for (const auto& [title, prompt] : shells) {
    open({.title = title, .lines = {prompt}, .x = 800 + 380 * (i % 2), .y = 20 + 300 * (i / 2), .columns = 30,
          .rows = 4, .fontSize = 12});
    ++i;
  }
  // Let the terminals draw their text before the first capture.
  std::this_thread::sleep_for(1s);

  WindowSearchConfiguration section;
  section.enabled = true;
  section.observability = ObservabilityTier::silent;
  section.captureOnSearch = true;
  setenv("DISPLAY", (*display)->name().c_str(), 1);
  // A private cache: the first runtime embeds the matching rule's reference
  // and keeps it, the second, as a later process would, reads it, and both
  // judge alike.
  char pattern[] = "/tmp/orvane-matching-cache-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path cache = pattern;
  test::ScopedVariable cacheHome("XDG_CACHE_HOME", cache.string());
  const auto kept = ReferenceVectorFile(*ReferenceVectorFile::defaultFolder()).path();
  std::optional<std::filesystem::file_time_type> keptTime;
  for (const char* run : {"embedded", "read"}) {
    SCOPED_TRACE(run);
    auto runtime = WindowSearchAssembly::makeRuntime(section, noInferenceTransport(), DesktopBackend::x11Services());
    ASSERT_TRUE(runtime->start());

    struct Case {
      const char* query;
      const char* window;  // the first row's title; none: "No window matches"
    };
    const Case cases[] = {
        {"zebra spaceship quantum", nullptr},
        // "marathon" is in the letter: one word of three is chance.
        {"xylophone marathon galaxy", nullptr},
        {"glacier trombone pineapple", nullptr},
        {"orange tractor philosophy", nullptr},
        {"the letter to Margaret", "letter.txt"},
        {"thank you note for the birthday card", "letter.txt"},
        {"where I wrote about the tulips and the apple tree", "letter.txt"},
        {"message about visiting in June", "letter.txt"},
        // Near the letter's topics, but about nothing it says.
        {"running shoes for the race", nullptr},
        {"a quote for a new garden fence", nullptr},
        {"a birthday present for my nephew", nullptr},
        {"a training plan for a 10k", nullptr},
        // Above the letter's background and the query's, each by a little.
        {"pruning the hedge in autumn", nullptr},
        // About what it says, in none of its words.
        {"spring flowers in bloom at home", "letter.txt"},
        {"the note about spring in the yard", "letter.txt"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.query);
      const WindowSearchPickerViewState state = runtime->previewPickerViewState(c.query);
      EXPECT_EQ(state.query, c.query);
      if (c.window == nullptr) {
        EXPECT_TRUE(state.rows.empty()) << "first row: " << (state.rows.empty() ? "" : state.rows[0].title.value_or(""));
        EXPECT_EQ(WindowSearchPickerViewState::noMatchText(state.query),
                  std::string("No window matches \u201C") + c.query + "\u201D.");
      } else {
        ASSERT_FALSE(state.rows.empty());
        EXPECT_EQ(state.rows[0].title, std::optional<std::string>(c.window));
      }
    }
    runtime->stop();
    runtime->waitUntilIdle();
    std::error_code error;
    ASSERT_TRUE(std::filesystem::exists(kept, error));
    // Not written again: the second runtime read it.
    if (keptTime) {
      EXPECT_EQ(std::filesystem::last_write_time(kept, error), *keptTime);
    }
    keptTime = std::filesystem::last_write_time(kept, error);
  }
  std::filesystem::remove_all(cache);
}

}  // namespace
}  // namespace orvane
