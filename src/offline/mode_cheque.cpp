// Offline mode of cheques (record version 1): the read cheque checked, the
// confirmation, the record and its store.
#include <cstdio>
#include <cstring>

#include "core/dates.h"
#include "core/helpers.h"
#include "core/trace_front.h"
#include "offline/offline_mode_helpers.h"
#include "offline/offline_modes.h"
#include "offline/tof_files.h"
#include "periph/terminal_box.h"
#include "protocols/doran/doran_emv.h"
#include "station/eft_context.h"
#include "station/text_field.h"
#include "transactions/terminal_commands.h"

namespace {
// The value of EPAP_GetProtocol(4) for which step 2 first runs the terminal's AID selection.
constexpr int kProtocolRuda = 16;
}

OfflineModeCheque::OfflineModeCheque() { isCard = 0; }

OfflineModeCheque::~OfflineModeCheque() = default;

void OfflineModeCheque::end() { endOfflineMode(); }

int OfflineModeCheque::getOfflineVersion() { return 1; }

int OfflineModeCheque::addSpecificTags() { return 0; }

// The base start runs first. Step 1 makes the next processStep call begin with the parameter
// check, and result is cleared so step 2 sees no earlier failure.
bool OfflineModeCheque::start() {
    OfflineModeManager::start();
    step = 1;
    result = 0;
    POT_StartTransaction(&GetTransactionRecord()->pot);
    DRN_FreeAuthentificationBuffer();
    TraceLog(TRACE_INFO, "[OFFLINE]", "Start V1 original offline mode");
    return true;
}

// Returns 8 when any of these holds: the offline files are not usable, no card event was read, its
// data is invalid or empty, the service is not "s1", or the technology is neither cheque nor
// keyboard. Otherwise isCard is cleared and 0 is returned.
int OfflineModeCheque::checkChequeData() {
    TransactionRecord* r = GetTransactionRecord();
    const CardReadRecord& card = r->cardReadRecord;
    if (!checkOfflineFilesState()) return 8;
    if (card.presentCount == 0 || card.dataValid == 0 || card.eventLength == 0) return 8;
    if (std::strcmp(r->service, "s1") != 0) return 8;
    if (card.technology != CARD_TECH_CHEQUE && card.technology != CARD_TECH_KEYBOARD) return 8;
    isCard = 0;
    return 0;
}

// date + 2 skips the first two of the date's characters. The record and the POT then get the
// six-character texts that the lengths of 6 set here state.
void OfflineModeCheque::stampChequeDateTime() {
    TransactionRecord* r = GetTransactionRecord();
    char date[9] = {};
    char time[7] = {};
    WGetLocalDateTime(date, time);
    CopyField(r->transactionDate, date + 2);
    CopyField(r->transactionTime, time);
    CopyField(r->pot.transactionDate.text, date + 2);
    r->pot.transactionDate.length = 6;
    CopyField(r->pot.transactionTime.text, time);
    r->pot.transactionTime.length = 6;
}

// Steps run 1, 2, 0 (confirmation), 3 (record tags), 5 (store), 4 (tickets), then 13. Any failure
// in step 2 or 5 jumps straight to 13.
void OfflineModeCheque::processStep() {
    TransactionRecord* r = GetTransactionRecord();
    switch (step) {
        case 1:
            step = 2;
            endStepOn(this, checkTransactionParams());
            break;
        case 2:
            step = 0;
            if (EPAP_GetProtocol(4) == kProtocolRuda) {
                if (r->cardReadRecord.technology != CARD_TECH_CONTACTLESS) r->terminalResultArea.candidateCount = 0;
                result = TermSelectAid();
                if (result == 0) result = TermSelectAidResult();
                if (result == 0) {
                    TerminalResultArea& area = r->terminalResultArea;
                    // "2801" (10241 as %04X) is written into slot 0. The count grows only while it
                    // is below kResultCandidates, so a full list just has its first entry
                    // replaced.
                    std::snprintf(area.applicationCodes[0], sizeof(area.applicationCodes[0]), "%04X", 10241);
                    if (area.applicationCodeCount < kResultCandidates) ++area.applicationCodeCount;
                }
            }
            if (result == 0) {
                result = checkChequeData();
                if (result == 0) stampChequeDateTime();
            }
            // A selection or cheque-check failure skips both the confirmation and the flash step.
            if (result != 0) {
                step = 13;
                break;
            }
            if ((r->flashLevel & 0x1) != 0) {
                endStepOn(this, DealFlashInfoLevel1(0, nullptr, 0));
            }
            break;
        case 0: askOfflineConfirmation(3, 13); break;
        case 3:
            // Mended order: the record is stored before any ticket prints.
            step = 5;
            endStepOn(this, prepareRecordTags());
            break;
        case 5:
            step = 4;
            // A return below 1 counts as a failed store: result 1 and step 13, so no ticket prints
            // for a record that was not added.
            if (TOF_TrsFileAddRequest(GetEftContext(), 0, 0, 0) < 1) {
                result = 1;
                step = 13;
            }
            break;
        case 4:
            step = 13;
            printClientThenMerchant(this);
            break;
        default: step = 13; break;
    }
}
