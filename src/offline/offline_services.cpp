/*
 * Functional tests entry point: clears the context's loop state, returns 0.
 */
#include "offline/offline_services.h"

#include "station/eft_context.h"

int runFunctionalTests() {
    EFTCBox* context = GetEftContext();
    if (context != nullptr) context->loopState = 0;
    return 0;
}
