/*
 * Checks how a driver runs a sequence of steps, when it ends the run early and what reaches the
 * view when a step does not end Done. Table rows describe three planned steps with the expected
 * outcome, and one parameterized test turns each plan into a callable, runs them and compares the
 * result. Two plain tests then feed results straight to the driver and run a callback over a range
 * of part indexes. In the driver tests a single stop source feeds the view's guard, and in the
 * table test the steps can trigger it from inside the run.
 */
#include "update/run/step_driver.h"

#include "support/recording_view.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace
{

// A step the table describes: how it ends, and whether it asks the run to stop before it returns.
struct CStepPlan
{
    enum class EEnd
    {
        Done,
        Stopped,
        Failed,
        Refused,
    };
    EEnd eEnd = EEnd::Done;
    // Left empty for a failure that adds no line of its own; the row with Ends(E::Failed) expects
    // only the three step statuses.
    std::string strLine;
    std::string strDetail;
    bool bStopsRun = false;
};

struct CDriverCase
{
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // use only letters, digits and underscores.
    const char* szName;
    std::vector<CStepPlan> steps;
    bool bGoesOn;                   // what Run returns
    std::size_t nRan;               // how many steps ran
    // Each entry carries the kind of call as a prefix, "status:" or "detail:".
    std::vector<std::string> shown; // what the view received, in order
    // A row for a refusal sets this as well as bRefused, because a refusal counts as a failure
    // too.
    bool bFailed = false;
    bool bRefused = false;
};

using E = CStepPlan::EEnd;

CStepPlan Ends(E eEnd, std::string strLine = {}, std::string strDetail = {})
{
    return CStepPlan{eEnd, std::move(strLine), std::move(strDetail), false};
}
// Asks the run to stop, then ends so.
CStepPlan StopsThenEnds(E eEnd, std::string strLine = {})
{
    return CStepPlan{eEnd, std::move(strLine), {}, true};
}
const CStepPlan kDone = Ends(E::Done);

class StepDriverTest : public ::testing::TestWithParam<CDriverCase>
{
};

TEST_P(StepDriverTest, RunsStepsWhileTheRunGoesOnAndShowsTheFirstFailureOnce)
{
    const CDriverCase& c = GetParam();
    CRecordingView recording;
    std::stop_source stop;
    // Driver and steps both write through this guard, while the expectations read the recording
    // behind it, so only calls that got through are compared.
    CStopGuardView view(recording, stop.get_token());
    CStepDriver driver(view);
    std::size_t nRan = 0;
    const auto step = [&](std::size_t i)
    {
        // The index is captured by value because the outer parameter is gone by the time Run calls
        // the step; the other captures outlive the run.
        return [&, i]
        {
            // Counted before the outcome is chosen, so the step that ends the run is included: a
            // failure in the second step gives 2.
            ++nRan;
            const CStepPlan& plan = c.steps[i];
            // Set before any stop request, so even a step that stops the run leaves its status in
            // the recording.
            view.SetStatus("step " + std::to_string(i));
            if (plan.bStopsRun)
            {
                stop.request_stop();
            }
            switch (plan.eEnd)
            {
            case E::Done:
                return CStepResult::Done();
            case E::Stopped:
                return CStepResult::Stopped();
            case E::Failed:
                return CStepResult::Failed(plan.strLine, plan.strDetail);
            case E::Refused:
                return CStepResult::Refused(plan.strLine, plan.strDetail);
            }
            return CStepResult::Done();
        };
    };
    // The calls below index steps 0 to 2 without a bounds check, so a row of another length must
    // end the test here.
    ASSERT_EQ(c.steps.size(), 3u);
    EXPECT_EQ(driver.Run(step(0), step(1), step(2)), c.bGoesOn);
    EXPECT_EQ(nRan, c.nRan);
    EXPECT_EQ(recording.Calls(), c.shown);
    EXPECT_EQ(driver.Failed(), c.bFailed);
    EXPECT_EQ(driver.Refused(), c.bRefused);
}

// Rows fill CDriverCase in member order, and trailing flags left out stay false. For example, a
// failure in the second step reads false, 2, the shown calls, then true for bFailed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepDriverTest,
    ::testing::Values(
        CDriverCase{
            "EveryStepDone", {kDone, kDone, kDone}, true, 3, {"status:step 0", "status:step 1", "status:step 2"}},
        CDriverCase{"AFailureShowsItsLineAndDetailAndEndsTheRun",
                    {kDone, Ends(E::Failed, "Error packing: a", "disk full"), kDone},
                    false,
                    2,
                    {"status:step 0", "status:step 1", "status:Error packing: a", "detail:disk full"},
                    true},
        CDriverCase{"AFailureWithoutDetailShowsOnlyItsLine",
                    {Ends(E::Failed, "Error downloading update information"), kDone, kDone},
                    false,
                    1,
                    {"status:step 0", "status:Error downloading update information"},
                    true},
        CDriverCase{"AStepThatShowedItsLineLeavesNothingToShow",
                    {kDone, kDone, Ends(E::Failed)},
                    false,
                    3,
                    {"status:step 0", "status:step 1", "status:step 2"},
                    true},
        CDriverCase{"ARefusalIsAFailureThatRefuses",
                    {Ends(E::Refused, "Error verifying: a"), kDone, kDone},
                    false,
                    1,
                    {"status:step 0", "status:Error verifying: a"},
                    true,
                    true},
        CDriverCase{"AStoppedStepEndsTheRunShowingNothing",
                    {kDone, Ends(E::Stopped), kDone},
                    false,
                    2,
                    {"status:step 0", "status:step 1"}},
        // A step that ends Done after the stop request ends the run too: the token decides, not the step.
        CDriverCase{
            "AStopDuringADoneStepEndsTheRun", {StopsThenEnds(E::Done), kDone, kDone}, false, 1, {"status:step 0"}},
        // A failure that comes with the stop is not shown: the run was asked to end, and the view is gone.
        CDriverCase{"AFailureAfterTheStopShowsNothing",
                    {StopsThenEnds(E::Failed, "Error packing: a"), kDone, kDone},
                    false,
                    1,
                    {"status:step 0"},
                    true}),
    [](const ::testing::TestParamInfo<CDriverCase>& info) { return std::string(info.param.szName); });

// The clean-up after a failure goes through the same driver, and what fails there is not shown as a second line.
TEST(StepDriver, ShowsOnlyTheFirstFailure)
{
    CRecordingView recording;
    std::stop_source stop;
    CStopGuardView view(recording, stop.get_token());
    CStepDriver driver(view);
    EXPECT_FALSE(driver.GoesOn(CStepResult::Failed("Error downloading: a", "the mirror did not answer")));
    // This result still sets the refused flag checked below, though its line and detail are not
    // shown.
    EXPECT_FALSE(driver.GoesOn(CStepResult::Refused("Error installing: b", "permission denied")));
    // A failure sticks: even a Done result no longer lets the run go on.
    EXPECT_FALSE(driver.GoesOn(CStepResult::Done()));
    EXPECT_EQ(recording.Calls(),
              (std::vector<std::string>{"status:Error downloading: a", "detail:the mirror did not answer"}));
    EXPECT_TRUE(driver.Failed());
    EXPECT_TRUE(driver.Refused());
}

TEST(EachPart, EndsAtTheFirstPartNotDoneOrAtAStop)
{
    std::stop_source stop;
    std::vector<std::size_t> ran;
    // Part 2 fails, so parts 3 and 4 are never called and the failing part's own result comes
    // back.
    const CStepResult failed =
        EachPart(5, stop.get_token(),
                 [&](std::size_t i)
                 {
                     ran.push_back(i);
                     return i == 2 ? CStepResult::Failed("Error installing: c") : CStepResult::Done();
                 });
    EXPECT_EQ(failed.End(), CStepResult::EEnd::Failed);
    EXPECT_EQ(failed.Line(), "Error installing: c");
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));

    ran.clear();
    // Part 1 returns Done after requesting the stop, yet the outcome is Stopped and parts 2 to 4
    // do not run.
    const CStepResult stopped = EachPart(5, stop.get_token(),
                                         [&](std::size_t i)
                                         {
                                             ran.push_back(i);
                                             if (i == 1)
                                             {
                                                 stop.request_stop();
                                             }
                                             return CStepResult::Done();
                                         });
    EXPECT_EQ(stopped.End(), CStepResult::EEnd::Stopped);
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1}));

    // With zero parts the callback must not run, since it would return a failure; the result is
    // Done.
    EXPECT_TRUE(EachPart(0, std::stop_token(), [](std::size_t) { return CStepResult::Failed("x"); }).IsDone());
}

} // namespace
