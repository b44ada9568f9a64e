/*
 * Checks the permission names, the status built from a set of granted permissions, and the default
 * way a checker handles a request. Names have to survive the trip through text and JSON unchanged.
 * A status answers for one permission or for a set, and Accessibility alone decides whether it
 * counts as fully granted. A scripted checker feeds a fixed status into the default request() and
 * counts which route each request takes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unordered_set>
#include <vector>

#include "OrvaneKit/Accessibility/Permission.h"
#include "OrvaneKit/Accessibility/PermissionChecking.h"
#include "OrvaneKit/Accessibility/PermissionStatus.h"

namespace orvane {
namespace {

TEST(Permission, RawNamesAreExactAndInDeclarationOrder) {
  std::vector<Permission> all(allCases<Permission>().begin(), allCases<Permission>().end());
  EXPECT_EQ(all, (std::vector{Permission::accessibility, Permission::microphone, Permission::screenRecording}));
  for (Permission p : all) EXPECT_EQ(fromString<Permission>(toString(p)), p);

  EXPECT_EQ(fromString<Permission>("screenRecording"), Permission::screenRecording);
  // Matching is exact: a change of case or a leading space is enough to give nullopt, as is the
  // empty string.
  for (const char* text : {"ScreenRecording", "screenrecording", "Accessibility", "camera", "", " microphone"}) {
    EXPECT_EQ(fromString<Permission>(text), std::nullopt) << text;
  }
}

TEST(Permission, CodedAsBareString) {
  EXPECT_EQ(toJSON(Permission::microphone), nlohmann::json("microphone"));
  EXPECT_EQ(permissionFromJSON(nlohmann::json("accessibility")), Permission::accessibility);
  EXPECT_FALSE(permissionFromJSON(nlohmann::json("Microphone")).has_value());
  // A JSON value that is not a string gives no permission instead of throwing.
  EXPECT_FALSE(permissionFromJSON(nlohmann::json(1)).has_value());
  EXPECT_FALSE(permissionFromJSON(nlohmann::json::object()).has_value());
}

TEST(PermissionStatus, NothingGranted) {
  PermissionStatus none(std::set<Permission>{});
  EXPECT_FALSE(none.accessibility());
  EXPECT_FALSE(none.isFullyGranted());
  // Asking for no permissions succeeds even when nothing is granted, because there is none in the
  // set that could be missing.
  EXPECT_TRUE(none.isGranted(std::set<Permission>{}));
  EXPECT_FALSE(none.isGranted(Permission::microphone));
}

TEST(PermissionStatus, AccessibilityAloneCountsAsFullyGranted) {
  PermissionStatus status{Permission::accessibility};
  EXPECT_TRUE(status.isFullyGranted());
  EXPECT_FALSE(status.isGranted(Permission::microphone));
  // A set is granted only as a whole, so the missing microphone makes this false.
  EXPECT_FALSE(status.isGranted(std::set{Permission::accessibility, Permission::microphone}));
  EXPECT_TRUE(status.isGranted(std::set{Permission::accessibility}));

  PermissionStatus others{Permission::microphone, Permission::screenRecording};
  EXPECT_FALSE(others.isFullyGranted());
  EXPECT_TRUE(others.isGranted(std::set{Permission::microphone, Permission::screenRecording}));
}

TEST(PermissionStatus, AccessibilityFactoryEqualsTheMatchingSet) {
  EXPECT_EQ(PermissionStatus::fromAccessibility(true), PermissionStatus(std::set{Permission::accessibility}));
  EXPECT_EQ(PermissionStatus::fromAccessibility(false), PermissionStatus(std::set<Permission>{}));
  EXPECT_NE(PermissionStatus::fromAccessibility(true), PermissionStatus::fromAccessibility(false));

  std::unordered_set<PermissionStatus> seen{PermissionStatus{Permission::microphone},
                                            PermissionStatus{Permission::microphone},
                                            PermissionStatus{Permission::screenRecording}};
  // Three statuses go in and the two equal ones collapse, which needs the hash to agree with
  // equality.
  EXPECT_EQ(seen.size(), 2u);
}

// Relies on the default request(): only Accessibility may ask.
class ScriptedChecker final : public PermissionChecking {
public:
  explicit ScriptedChecker(PermissionStatus status) : status_(status) {}
  PermissionStatus current() const override {
    ++currentCalls;
    return status_;
  }
  bool requestAccessibility() override {
    ++accessibilityRequests;
    // Answers true although the scripted status may lack Accessibility, so a test can tell this
    // answer from one read out of the status.
    return true;
  }
  // Mutable because current() is const and still has to count.
  mutable int currentCalls = 0;
  int accessibilityRequests = 0;

private:
  PermissionStatus status_;
};

TEST(PermissionChecking, DefaultRequestAsksOnlyForAccessibility) {
  ScriptedChecker checker(PermissionStatus{Permission::screenRecording});
  EXPECT_FALSE(checker.request(Permission::microphone));
  EXPECT_TRUE(checker.request(Permission::screenRecording));
  EXPECT_EQ(checker.accessibilityRequests, 0);
  // Both requests so far were answered by reading the status once each: microphone is not in it,
  // screen recording is.
  EXPECT_EQ(checker.currentCalls, 2);

  EXPECT_TRUE(checker.request(Permission::accessibility));
  EXPECT_EQ(checker.accessibilityRequests, 1);
  // Still 2: the Accessibility request returns what requestAccessibility() says without consulting
  // the status.
  EXPECT_EQ(checker.currentCalls, 2);
}

}  // namespace
}  // namespace orvane
