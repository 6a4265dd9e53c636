// The common base of the offline step machines (payment modes, upload) and
// their one driver: start, steps until finished, end, result.
#pragma once
#include <cstdint>

class StateMachineInterface {
public:
    virtual ~StateMachineInterface() = default;
    // Prepares the machine; false: it must not run (neither steps nor end).
    virtual bool start() = 0;
    // True when no further step must run (asked before the first step).
    virtual bool isFinished() = 0;
    // Runs the current step and stores the next one.
    virtual void processStep() = 0;
    // Final actions, once, after the last step.
    virtual void end() = 0;

    // Runs the machine to completion; the result field (also when start
    // refused).
    int run();

    // Set by the subclasses only (each constructor initialises both).
    int32_t result;
    int32_t step;

protected:
    StateMachineInterface() = default;
    StateMachineInterface(const StateMachineInterface&) = delete;
    StateMachineInterface& operator=(const StateMachineInterface&) = delete;
};
