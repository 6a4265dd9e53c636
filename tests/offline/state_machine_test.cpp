// The step-machine driver: which of start, isFinished, processStep and end
// run, in which order, and what run returns.
#include <gtest/gtest.h>

#include <string>

#include "offline/state_machine.h"

namespace {

// Writes every call into a log; finished after `steps` steps; end stores
// a result that run must return.
class RecordingMachine : public StateMachineInterface {
public:
    RecordingMachine(bool startOk, int steps) : startOk_(startOk), steps_(steps) {
        result = 7;
        step = 0;
    }
    bool start() override {
        log += "S";
        return startOk_;
    }
    bool isFinished() override {
        log += "?";
        return step >= steps_;
    }
    void processStep() override {
        log += "P";
        ++step;
    }
    void end() override {
        log += "E";
        result = 100 + step;
    }
    std::string log;

private:
    bool startOk_;
    int steps_;
};

struct RunCase {
    const char* name;
    bool startOk;
    int steps;
    const char* calls;
    int result;
};

class StateMachineRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(StateMachineRun, CallsInOrderAndReturnsTheResultField) {
    const RunCase& c = GetParam();
    RecordingMachine machine(c.startOk, c.steps);
    EXPECT_EQ(machine.run(), c.result);
    EXPECT_EQ(machine.log, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateMachineRun,
    ::testing::Values(
        // A refused start: the result as the constructor left it, no step,
        // no end.
        RunCase{"StartRefused", false, 3, "S", 7},
        // Finished at once: end once, no step.
        RunCase{"FinishedAtOnce", true, 0, "S?E", 100},
        RunCase{"ThreeSteps", true, 3, "S?P?P?P?E", 103}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// Deleting through the base runs the subclass's destructor.
TEST(StateMachine, DeletedThroughTheBase) {
    static int destroyed = 0;
    struct Counted : RecordingMachine {
        Counted() : RecordingMachine(true, 1) {}
        ~Counted() override { ++destroyed; }
    };
    StateMachineInterface* machine = new Counted();
    EXPECT_EQ(machine->run(), 101);
    delete machine;
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
