/*
 * Drives ProgressMonitor against a host service made of plain functions that write each call to a
 * log as text. Opening a window logs create, setup and init, a step logs one entry, and closing
 * logs done and destroy, so the tests can compare whole call sequences. Later tests cover the one
 * monitor shared by the module and the error box, both of which live in global state and need a
 * reset afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/host_services.h"
#include "module/progress_monitor.h"

namespace veltra {
namespace {

// A host progress service that logs every call and answers step with a settable value.
struct MonitorLog {
    std::vector<std::string> calls;
    int stepAnswer = 0;
    int live = 0;  // monitors created and not destroyed
};
// The service functions take no user data, so they reach the log through this pointer and use it
// unchecked. It must be set whenever a window may open or close.
MonitorLog* monitorLog = nullptr;
int handle = 0;  // the address of this stands for the host's monitor

LWLMonID monCreate() {
    ++monitorLog->live;
    monitorLog->calls.push_back("create");
    return reinterpret_cast<LWLMonID>(&handle);
}
void monSetup(LWLMonID, const char* title, unsigned int flags, const char* history) {
    monitorLog->calls.push_back("setup " + std::string(title) + " flags " + std::to_string(flags) +
                                (history ? " history" : " no history"));
}
void monInit(LWLMonID, unsigned int total, const char* text) {
    monitorLog->calls.push_back("init " + std::to_string(total) + " " + text);
}
int monStep(LWLMonID, unsigned int increment, const char* text) {
    monitorLog->calls.push_back("step " + std::to_string(increment) + " " + text);
    return monitorLog->stepAnswer;
}
void monDone(LWLMonID) { monitorLog->calls.push_back("done"); }
// A window destroyed twice would push live below zero, so a check for 0 catches both a leak and a
// double destroy.
void monDestroy(LWLMonID) {
    --monitorLog->live;
    monitorLog->calls.push_back("destroy");
}

const LWLMonFuncs kMonitorService = {monCreate, monSetup, monInit, monStep, monDone, monDestroy};

class ProgressMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        monitorLog = &log;
        monitor.setService(&kMonitorService);
    }
    // monitorLog is cleared last because closing a window still logs. The monitor member is
    // destroyed only after TearDown, when the pointer is already null, so its window has to be
    // closed here.
    void TearDown() override {
        monitor.close();  // while the log still exists
        resetHostServices();
        monitorLog = nullptr;
    }
    MonitorLog log;
    ProgressMonitor monitor;
};

TEST_F(ProgressMonitorTest, FiveFramesOpenNothingSixOpenAWindow) {
    // The limit lies between the two totals tried here: 5 makes no host call at all, 6 makes
    // three.
    monitor.open("Computing Frames", 5);
    EXPECT_FALSE(monitor.isOpen());
    EXPECT_TRUE(log.calls.empty());

    monitor.open("Computing Frames", 6);
    EXPECT_TRUE(monitor.isOpen());
    const std::vector<std::string> expected = {
        "create", "setup Computing Frames flags 0 no history", "init 6 initialisating..."};
    EXPECT_EQ(log.calls, expected);
}

TEST_F(ProgressMonitorTest, StepWithoutWindowAnswersZeroAndShowsNothing) {
    log.stepAnswer = 1;  // a host that would cancel is never asked
    monitor.open("Computing Frames", 3);
    EXPECT_EQ(monitor.step("Frame: 1", 1), 0);
    EXPECT_EQ(monitor.stepText("Frame: 1"), 0);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(ProgressMonitorTest, StepPassesTheHostsCancelAnswer) {
    monitor.open("Computing Frames", 10);
    EXPECT_EQ(monitor.step("Frame: 31", 1), 0);
    log.stepAnswer = 1;
    EXPECT_EQ(monitor.step("Frame: 32", 1), 1);
    EXPECT_EQ(monitor.stepText("-------------------add_particle"), 1);
    // Opening filled entries 0 to 2, so the first step is entry 3.
    EXPECT_EQ(log.calls[3], "step 1 Frame: 31");
    EXPECT_EQ(log.calls[4], "step 1 Frame: 32");
    EXPECT_EQ(log.calls[5], "step 0 -------------------add_particle");  // text only
}

TEST_F(ProgressMonitorTest, SecondOpenKeepsTheRunningWindow) {
    monitor.open("Computing Frames", 10);
    // The second title and its total of 50 are dropped; the log keeps just the three opening
    // calls.
    monitor.open("Writting Particles Data to the File", 50);
    EXPECT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(log.live, 1);
}

TEST_F(ProgressMonitorTest, CloseFinishesAndDestroysOnce) {
    monitor.open("Computing Frames", 10);
    monitor.close();
    monitor.close();
    EXPECT_FALSE(monitor.isOpen());
    EXPECT_EQ(log.live, 0);
    // Three opening calls plus done and destroy make five; a second close that reached the host
    // would add more.
    ASSERT_EQ(log.calls.size(), 5u);
    EXPECT_EQ(log.calls[3], "done");
    EXPECT_EQ(log.calls[4], "destroy");
    // A closed monitor can open a new window.
    monitor.open("Loading Particles Data from the File", 8);
    EXPECT_TRUE(monitor.isOpen());
}

TEST_F(ProgressMonitorTest, DestructionClosesAnOpenWindow) {
    {
        ProgressMonitor local;
        local.setService(&kMonitorService);
        local.open("Computing Frames", 7);
        // Without this check, a live count of 0 afterwards would also pass if nothing had opened.
        ASSERT_EQ(log.live, 1);
    }
    EXPECT_EQ(log.live, 0);
    EXPECT_EQ(log.calls.back(), "destroy");
}

TEST_F(ProgressMonitorTest, WithoutServiceNothingOpens) {
    ProgressMonitor bare;
    // 100 is far above the limit, so only the absent service keeps the window shut.
    bare.open("Computing Frames", 100);
    EXPECT_FALSE(bare.isOpen());
    EXPECT_EQ(bare.step("Frame: 1", 1), 0);
}

TEST_F(ProgressMonitorTest, SharedMonitorIsCreatedOnceAndReleased) {
    ASSERT_EQ(progressMonitor(), nullptr);
    ASSERT_TRUE(createProgressMonitor(&kMonitorService));
    ProgressMonitor* shared = progressMonitor();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->service(), &kMonitorService);

    // A later activation keeps the existing monitor (and its open window).
    shared->open("Computing Frames", 20);
    const LWLMonFuncs otherService = kMonitorService;
    // True means that a monitor exists, not that a new one was made.
    ASSERT_TRUE(createProgressMonitor(&otherService));
    EXPECT_EQ(progressMonitor(), shared);
    EXPECT_TRUE(shared->isOpen());

    releaseProgressMonitor();
    EXPECT_EQ(progressMonitor(), nullptr);
    EXPECT_EQ(log.live, 0);  // releasing closed the window
}

// The error box: both lines reach the host; without the message service nothing happens.
std::vector<std::string>* shownErrors = nullptr;
void errorBox(const char* line1, const char* line2) {
    // A null second line is logged as "(none)", which tells it from an empty one.
    shownErrors->push_back(std::string(line1) + " / " + (line2 ? line2 : "(none)"));
}

TEST(ShowError, ShowsBothLinesThroughTheMessageService) {
    std::vector<std::string> shown;
    shownErrors = &shown;
    const LWMessageFuncs messages = {errorBox};
    resetHostServices();
    // Must leave no trace: the expected list below holds two entries, not three.
    showError("dropped", nullptr);  // no message service yet
    hostServices.messageFuncs = &messages;
    showError("Need some polygons to emit particles from.", "Don't add this plugin to a NULL");
    showError("Compute particle movements first");
    // hostServices holds the address of messages, a local, so it is cleared before that goes out
    // of scope.
    resetHostServices();
    const std::vector<std::string> expected = {
        "Need some polygons to emit particles from. / Don't add this plugin to a NULL",
        "Compute particle movements first / (none)"};
    EXPECT_EQ(shown, expected);
    shownErrors = nullptr;
}

}  // namespace
}  // namespace veltra
