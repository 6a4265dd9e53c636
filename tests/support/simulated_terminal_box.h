// For the life of the object, the terminal script API reaches the box of a
// simulated terminal (made just before, by a RudaLineStation say) instead of
// a recording fake: the seam in place is taken out and the box becomes the
// context's terminal box; both are put back however the test ends.
#pragma once
#include "periph/terminal_box.h"
#include "station/eft_context.h"

namespace testsupport {

class SimulatedTerminalBox {
public:
    explicit SimulatedTerminalBox(EFTCBox* context) : context_(context), seam_(EPAP_SetSeam(nullptr)) {
        context_->papBox = EPAP_GetBox();
    }
    ~SimulatedTerminalBox() {
        EPAP_SetSeam(seam_);
        context_->papBox = nullptr;
    }
    SimulatedTerminalBox(const SimulatedTerminalBox&) = delete;
    SimulatedTerminalBox& operator=(const SimulatedTerminalBox&) = delete;

private:
    EFTCBox* context_;
    EpapSeam* seam_;
};

}  // namespace testsupport
