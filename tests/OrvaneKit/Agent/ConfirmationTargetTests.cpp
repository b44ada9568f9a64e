/*
 * Checks the line that promptWithTarget adds to a confirmation prompt to say which window an
 * action lands in. FakeWindows plays the desktop: a row loads it with a window under the pointer
 * and one holding the keyboard, and the expected text shows which of the two was used. Pointer
 * actions take the first, typing and shortcuts the second, raising a window takes the title and
 * application from the action itself, and waiting adds nothing.
 */
#include "OrvaneKit/Agent/ConfirmationTarget.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Windows by point, and the one with the keyboard; records what it was asked.
class FakeWindows final : public TargetWindowNaming {
public:
  // Gives the same window for any point, so the recorded points are what shows where the lookup
  // was made.
  std::optional<TargetWindow> windowAt(Point at) override {
    asked.push_back(at);
    return under;
  }
  std::optional<TargetWindow> keyboardWindow() override {
    ++keyboardAsked;
    return keyboard;
  }
  std::optional<TargetWindow> under;
  std::optional<TargetWindow> keyboard;
  std::vector<Point> asked;
  int keyboardAsked = 0;
};

TEST(ConfirmationTarget, ThePromptNamesTheWindowTheActionLandsIn) {
  const TargetWindow editor{"notes.txt", "Mousepad"};
  const TargetWindow terminal{"bash", "XTerm"};
  WindowInfo mail;
  mail.appName = "Thunderbird";
  mail.title = "Inbox";
  struct Row {
    std::string name;
    AgentAction action;
    std::optional<TargetWindow> under;
    std::optional<TargetWindow> keyboard;
    std::string added;  // after the prompt and a blank line; empty: the prompt unchanged
  };
  const Row rows[] = {
      {"a click: the window under its point", AgentAction::click({300, 400}), editor, terminal,
       "Lands in: “notes.txt” — Mousepad"},
      {"a drag: the window where it starts", AgentAction::drag({10, 10}, {900, 10}), editor, terminal,
       "Lands in: “notes.txt” — Mousepad"},
      {"a pointer move", AgentAction::moveMouse({5, 5}), editor, terminal, "Lands in: “notes.txt” — Mousepad"},
      {"typing: the window with the keyboard", AgentAction::typeText("hi"), editor, terminal,
       "Lands in: “bash” — XTerm"},
      {"a shortcut", AgentAction::hotkey(StandardHotkey::save), editor, terminal, "Lands in: “bash” — XTerm"},
      {"raising a window names it without asking", AgentAction::raiseWindow(mail), std::nullopt, std::nullopt,
       "Lands in: “Inbox” — Thunderbird"},
      {"an untitled window by its application", AgentAction::click({1, 1}), TargetWindow{"", "Wish"}, std::nullopt,
       "Lands in: Wish"},
      {"the bare desktop", AgentAction::click({1, 1}), std::nullopt, terminal, "Lands in: no window (the bare desktop)"},
      {"nobody has the keyboard", AgentAction::typeText("x"), editor, std::nullopt,
       "Lands in: no window has the keyboard"},
      {"waiting lands nowhere", AgentAction::wait(100), editor, terminal, ""},
  };
  for (const Row& row : rows) {
    // A new fake per row keeps one row's windows out of the next. Where both are set they differ,
    // so asking for the wrong one yields the wrong name.
    FakeWindows windows;
    windows.under = row.under;
    windows.keyboard = row.keyboard;
    const std::string prompt = "Allow: " + row.action.confirmationDescription() + "?";
    // For the untitled window the expected text is the prompt, an empty line, then "Lands in:
    // Wish".
    const std::string expected = row.added.empty() ? prompt : prompt + "\n\n" + row.added;
    EXPECT_EQ(promptWithTarget(prompt, row.action, &windows), expected) << row.name;
  }

  // A click asks about its own point; without a namer the prompt stays as the gate made it.
  FakeWindows windows;
  // The returned prompt is ignored here; the call is made for the queries it leaves in the fake.
  promptWithTarget("p", AgentAction::click({300, 400}), &windows);
  EXPECT_EQ(windows.asked, (std::vector<Point>{{300, 400}}));
  EXPECT_EQ(windows.keyboardAsked, 0);
  EXPECT_EQ(promptWithTarget("Allow: type \"x\"?", AgentAction::typeText("x"), nullptr), "Allow: type \"x\"?");
}

}  // namespace
}  // namespace orvane
