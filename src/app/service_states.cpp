// Maintenance and terminal-service states, polling during them.
#include "app/service_states.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/main_loop.h"
#include "app/startup.h"
#include "core/helpers.h"
#include "core/trace_front.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/server_exchange.h"
#include "station/text_field.h"
#include "transactions/maintenance.h"
#include "transactions/pad_services.h"
#include "transactions/pos_polling.h"
#include "transactions/terminal_commands.h"
#include "transactions/terminal_restart.h"
#include "transactions/wait_callback.h"

namespace {

// Runs two working states of the loop, maintenance and terminal service, one step per call. Each
// call first polls the cash register through WorkingStateGoesOn, then dispatches on r->step to the
// matching transaction routine, and those routines advance r->step themselves. The only step
// handled here is step 2 of the terminal service, the echo wait. It keeps its start stamp and
// first-round flag in file-level globals, so one wait spans many 200 ms calls. Every way out of
// that wait (reset, abort, answer or timeout) sets the first-round flag back and clears
// readerSlots[2], so the next wait starts fresh.
constexpr int kEchoRoundMs = 200;
constexpr int kCardReaderFunction = 4;
constexpr int kChequeReaderFunction = 3;

// Echo wait of state 50: the last sign of life of the terminal and the
// first-round flag.
WTimeStamp g_echoStamp;
bool g_echoFirstRound = true;

// Case-insensitive match that is false for a null first argument, so strcasecmp is never called on
// null.
bool Eq(const char* a, const char* b) { return a != nullptr && strcasecmp(a, b) == 0; }

// Label of the selected network resource, or an empty string when netResourceIndex lies outside
// 0..kNetResourceCount-1, so callers can compare the result without a bounds check.
const char* CurrentLabel(const EFTCBox* c) {
    if (c->netResourceIndex < 0 || c->netResourceIndex >= kNetResourceCount) return "";
    return c->netResources[c->netResourceIndex].label;
}

// The common start of states 10 and 50: the poll of the cash register.
// False when the pass ends there (state 100 unless the transaction was
// aborted).
bool WorkingStateGoesOn(EFTCBox* c) {
    // A poll result of zero or above lets the state's step run; only a negative one ends the pass.
    if (PollPosDuringTransaction() >= 0) return true;
    if (c->abortCode != 3) c->loopState = 100;
    return false;
}

// One round of the echo wait (step 2 of state 50).
void EchoWaitRound(EFTCBox* c, TransactionRecord* r) {
    // The stamp is taken on the first round only, so the timeout counts from the start of the wait
    // and not from each 200 ms round.
    if (g_echoFirstRound) {
        g_echoStamp = WGetTimeStamp();
        g_echoFirstRound = false;
    }
    // A card and a cheque awaited together: the card reader and the cheque
    // reader are polled in turn, the one that answers stays the function.
    if (c->readerSlots[2] != 0) {
        // Alternation example: slot value 2 selects the cheque reader and stores 1, so the next
        // round selects the card reader and stores 2 again.
        const bool cheque = c->readerSlots[2] == 2;
        c->terminalFunction = cheque ? kChequeReaderFunction : kCardReaderFunction;
        c->readerSlots[2] = cheque ? 1 : 2;
    }
    char event[kTerminalEchoSize] = {};
    const int status = WaitTerminalEvent(c->terminalFunction, kEchoRoundMs, event);
    bool ready = false;
    if (status == 0) {
        // 'A' ends the wait as ready. 'K' restarts the timeout from now and rearms the context
        // timer in seconds, for example echoTimeoutMs 30000 gives 30.
        if (event[0] == 'A') {
            ready = true;
        } else if (event[0] == 'K') {
            g_echoStamp = WGetTimeStamp();
            EFTOC_StartTimer(c, r->echoTimeoutMs / 1000);
        }
    } else if (status == PV_PER_RESET) {
        c->loopState = 0;
        r->step = 0;
        g_echoFirstRound = true;
        c->readerSlots[2] = 0;
        return;
    }
    // Checked after the terminal wait, so an abort wins over a ready answer in the same round.
    if (c->abortCode == 3) {
        c->loopState = 0;
        r->step = 0;
        g_echoFirstRound = true;
        c->readerSlots[2] = 0;
        return;
    }
    // Measured from g_echoStamp, so each 'K' event pushes the deadline back.
    const bool timedOut = WIsTimeOut(g_echoStamp, r->echoTimeoutMs) == 1;
    if (ready || timedOut) {
        r->step = 3;
        g_echoFirstRound = true;
        c->readerSlots[2] = 0;
        // Step 3 follows both a ready answer and a timeout; only a pure timeout sets echoTimedOut.
        if (!ready) r->echoTimedOut = 1;
    }
}

}  // namespace

int RunMaintenanceState() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    if (!WorkingStateGoesOn(c)) return 0;
    if (Options.ActivateFIRAI != 0) Options.ActivateFIRAI = 0;
    switch (r->step) {
        case 0:
            ISAP_ClearAll();
            EPAP_ClearAll();
            // Step 0 empties the server and POS buffers, so no data from an earlier exchange is
            // read during maintenance; its result is that of UpdateTerminalOptions.
            std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
            std::memset(c->serverRequest, 0, sizeof c->serverRequest);
            std::memset(c->posAnswer, 0, sizeof c->posAnswer);
            return UpdateTerminalOptions();
        case 1:
            // A rebootKind above 1 first recovers the terminal link. If the terminal stays
            // unreachable, result code 32 is set, step 10 ends the maintenance, and the terminal
            // info status is returned.
            if (r->rebootKind > 1) {
                RecoverTerminalCommunication();
                if (r->terminalInfoStatus != 0) {
                    TraceLog(TRACE_ERROR, "[TLP]", "Lecteur toujours inaccessible lors de la demande de reset");
                    CopyField(r->resultCode, "32");
                    r->step = 10;
                    return r->terminalInfoStatus;
                }
                // A failed reboot is recorded as status 33, but the forced-reboot maintenance
                // still runs.
                if (RebootTerminal() != 0) r->terminalInfoStatus = 33;
                EPAP_ClearAll();
            }
            return MaintenanceWithForcedReboot();
        case 3: return UploadTerminalSoftware();
        case 10: return EndMaintenance();
        // Any step other than 0, 1, 3 and 10 shows the unknown-error text, sets result 99 and ends
        // the pass with state 100.
        default:
            TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_SYS_ERR_UNKNOWN");
            CopyField(r->resultCode, "99");
            c->loopState = 100;
            return 0;
    }
}

int RunTerminalServiceState() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    if (!WorkingStateGoesOn(c)) return 0;
    // Service s7 takes the sale routines at every step. Otherwise a PN40 resource label switches
    // steps 1 and 3 to its own sale steps, and anything else takes the pad service routines.
    const bool sale = Eq(r->service, "s7");
    const bool pn40 = Eq(CurrentLabel(c), "PN40");
    switch (r->step) {
        case 0: return sale ? S7_SaleInit() : PadServiceStart();
        case 1:
            // Set before step 1 so that the echo wait of step 2 takes a new start stamp.
            g_echoFirstRound = true;
            return sale ? S7_ReadIsoTrack() : pn40 ? PN40_SaleStep1() : PadContinuousEntry();
        // Always returns 0; the step moves on by setting r->step itself.
        case 2: EchoWaitRound(c, r); return 0;
        case 3: return sale ? S7_ReadIsoTrackAnswer() : pn40 ? PN40_SaleStep3() : PadServiceEnd();
        // Steps 4 and above, and any negative step, take the answer routine.
        default: return sale ? S7_SaleAnswer() : PadServiceAnswer();
    }
}
