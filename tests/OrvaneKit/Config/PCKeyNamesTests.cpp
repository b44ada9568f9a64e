#include "OrvaneKit/Input/PCKeyNames.h"

#include <gtest/gtest.h>

#include <string>

#include "OrvaneKit/Config/Configuration.h"

namespace orvane {
namespace {

using M = Modifier;

TEST(KeyNames, ChordsReadInPCKeyNamesSuperFirst) {
  struct Case {
    const char* name;
    Modifier modifiers;
    const char* text;
  };
  const Case cases[] = {
      {"default move chord", M::fn | M::option, "Super + Alt"},
      {"default resize chord", M::fn | M::command, "Super + Hyper"},
      {"default dictation hot key", M::control | M::option, "Ctrl + Alt"},
      {"two plain kinds", M::control | M::shift, "Ctrl + Shift"},
      {"one side", M::option | M::leftOption, "Left Alt"},
      {"right side", M::control | M::rightControl, "Right Ctrl"},
      {"sides on two kinds, written in key order", M::command | M::leftCommand | M::option | M::rightOption,
       "Right Alt + Left Hyper"},
      {"right shift", M::shift | M::rightShift, "Right Shift"},
      {"every kind", M::kinds, "Super + Ctrl + Alt + Shift + Hyper"},
      {"every kind, every left side", M::kinds | M::leftControl | M::leftOption | M::leftShift | M::leftCommand,
       "Super + Left Ctrl + Left Alt + Left Shift + Left Hyper"},
      {"empty", M(), "none"},
      // A side bit says nothing without its kind; unknown bits are not keys.
      {"side bit alone", M::leftOption, "none"},
      {"unrecognised bits", M(0x1000000), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(pcKeys(c.modifiers), c.text) << c.name;
}

TEST(KeyNames, EachKindHasOneKeyName) {
  EXPECT_EQ(pcKeyName(M::control), "Ctrl");
  EXPECT_EQ(pcKeyName(M::option), "Alt");
  EXPECT_EQ(pcKeyName(M::shift), "Shift");
  EXPECT_EQ(pcKeyName(M::command), "Hyper");
  EXPECT_EQ(pcKeyName(M::fn), "Super");
  EXPECT_EQ(pcKeyName(M::leftOption), "");
  EXPECT_EQ(pcKeyName(M::control | M::option), "");
}

TEST(KeyNames, TheStoredFormStaysGlyphs) {
  // Only what a person reads changes; the description that log lines carry and
  // the parser's input keep the glyph form.
  const Configuration defaults = Configuration::defaultValue();
  EXPECT_EQ(defaults.moveChord.description(), "⌥fn");
  EXPECT_EQ(pcKeys(defaults.moveChord.modifiers), "Super + Alt");
  EXPECT_EQ(M::parsing("⌃⌥"), M::control | M::option);
}

}  // namespace
}  // namespace orvane
