#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OrvanePlatform/KWin/KWinCommandMailbox.h"
#include "OrvanePlatform/KWin/KWinLayout.h"

namespace orvane {
namespace {

using Answer = KWinCommandMailbox::Answer;

nlohmann::json frame(const std::string& id, double x, double y) { return kwinFrameCommand(id, Rect(x, y, 0, 0), true); }
nlohmann::json sized(const std::string& id, double x, double y, double w, double h) {
  return kwinFrameCommand(id, Rect(x, y, w, h), false);
}
nlohmann::json list(std::initializer_list<nlohmann::json> commands) { return nlohmann::json(commands); }

struct Step {
  std::function<std::vector<Answer>(KWinCommandMailbox&)> run;
  std::vector<Answer> answers;
};

struct MailboxCase {
  const char* name;
  std::vector<Step> steps;
};

class KWinCommandMailboxTest : public ::testing::TestWithParam<MailboxCase> {};

TEST_P(KWinCommandMailboxTest, AnswersTheRightCall) {
  KWinCommandMailbox mailbox;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    EXPECT_EQ(step.run(mailbox), step.answers);
  }
}

Step report(KWinCommandMailbox::Call call, bool hold, std::vector<Answer> answers) {
  return {[=](KWinCommandMailbox& m) { return m.report(call, hold); }, std::move(answers)};
}
Step poll(KWinCommandMailbox::Call call, std::vector<Answer> answers) {
  return {[=](KWinCommandMailbox& m) { return m.poll(call); }, std::move(answers)};
}
Step post(nlohmann::json command, std::vector<Answer> answers) {
  return {[=](KWinCommandMailbox& m) { return m.post(command); }, std::move(answers)};
}
Step expire(KWinCommandMailbox::Call call, std::vector<Answer> answers) {
  return {[=](KWinCommandMailbox& m) { return m.expire(call); }, std::move(answers)};
}
Step drain(std::vector<Answer> answers) {
  return {[](KWinCommandMailbox& m) { return m.drain(); }, std::move(answers)};
}
const nlohmann::json none = nlohmann::json::array();

INSTANTIATE_TEST_SUITE_P(
    Calls, KWinCommandMailboxTest,
    ::testing::Values(
        // A drag step: the frame goes back in the reply to the motion that caused it.
        MailboxCase{"frameInTheReplyToThePointersReport",
                    {poll(1, {}), report(2, true, {}), post(frame("w", 10, 20), {{2, list({frame("w", 10, 20)})}})}},
        // With no motion held open, the poll carries it.
        MailboxCase{"frameThroughThePoll", {poll(1, {}), post(frame("w", 1, 2), {{1, list({frame("w", 1, 2)})}})}},
        // A report that brings on nothing is answered at once.
        MailboxCase{"aWindowReportIsAnsweredAtOnce", {poll(1, {}), report(2, false, {{2, none}})}},
        // Commands that came while no call was open go with the next call.
        MailboxCase{"waitingCommandsGoWithTheNextCall",
                    {post(kwinCursorCommand(true), {}), report(1, true, {{1, list({kwinCursorCommand(true)})}})}},
        // Frames for one window replace each other while they wait; a move
        // keeps the size a waiting frame asked for; other windows keep theirs.
        MailboxCase{"framesWaitingForOneWindowCoalesce",
                    {post(sized("w", 0, 0, 300, 200), {}), post(frame("v", 5, 5), {}), post(frame("w", 10, 10), {}),
                     poll(1, {{1, list({sized("w", 10, 10, 300, 200), frame("v", 5, 5)})}})}},
        // A newer motion held open answers the older one with nothing.
        MailboxCase{"aNewerMotionReleasesTheOlder",
                    {report(1, true, {}), report(2, true, {{1, none}}),
                     post(frame("w", 3, 4), {{2, list({frame("w", 3, 4)})}})}},
        // A held motion whose time is up is answered with nothing; the
        // next command goes to the poll.
        MailboxCase{"anExpiredMotion",
                    {poll(1, {}), report(2, true, {}), expire(2, {{2, none}}), expire(2, {}),
                     post(frame("w", 1, 1), {{1, list({frame("w", 1, 1)})}})}},
        // A second poll (the script reloaded) answers the first.
        MailboxCase{"aSecondPollAnswersTheFirst",
                    {poll(1, {}), poll(2, {{1, none}}), post(frame("w", 1, 1), {{2, list({frame("w", 1, 1)})}})}},
        // The script gone: every open call answered, waiting commands dropped.
        MailboxCase{"drained",
                    {poll(1, {}), report(2, true, {}), drain({{2, none}, {1, none}}), post(frame("w", 1, 1), {}),
                     drain({}), poll(3, {})}}),
    [](const ::testing::TestParamInfo<MailboxCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
