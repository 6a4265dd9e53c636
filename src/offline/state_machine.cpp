/*
 * Runs one machine from start through its steps to end, returning its result.
 */
#include "offline/state_machine.h"

int StateMachineInterface::run() {
    if (start()) {
        while (!isFinished()) processStep();
        end();
    }
    return result;
}
