// Offline mode of chip cards whose EMV level 2 runs in the terminal:
// candidates, filter, confirmation, first continue with the denial action
// codes, second continue when the terminal asks or the TVR meets them,
// record, store, flash information, tickets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/card_masking.h"
#include "core/dates.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "offline/offline_mode_helpers.h"
#include "offline/offline_modes.h"
#include "offline/offline_protection.h"
#include "offline/tof_files.h"
#include "station/eft_context.h"
#include "station/text_field.h"
#include "station/options.h"

namespace {

constexpr int kCardFunction = 4;
// At most this many pre-validations while candidates are left (a terminal
// that always leaves one would hold the payment for ever).
constexpr int kMaxPrevalidations = 10;

// The five bytes of a ten-digit hexadecimal text (missing digits are 0).
void FiveBytes(const char* text, unsigned char out[5]) {
    for (int i = 0; i < 5; ++i) {
        char pair[3] = {0, 0, 0};
        if (text != nullptr && std::strlen(text) >= static_cast<size_t>(2 * i + 2)) std::memcpy(pair, text + 2 * i, 2);
        out[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
    }
}

bool TvrMeetsDenial(const POT& pot) {
    unsigned char tvr[5];
    unsigned char denial[5];
    FiveBytes(pot.tvr.length > 0 && pot.tvr.length != kPotAsked ? pot.tvr.text : "", tvr);
    FiveBytes(Options.OfflineTDenial, denial);
    for (int i = 0; i < 5; ++i)
        if ((tvr[i] & denial[i]) != 0) return true;
    return false;
}

}  // namespace

OfflineModeLevel2Terminal::OfflineModeLevel2Terminal() {
    std::memset(&l2Context, 0, sizeof(l2Context));
    std::memset(&singleCandidate, 0, sizeof(singleCandidate));
}

OfflineModeLevel2Terminal::~OfflineModeLevel2Terminal() { std::memset(&l2Context, 0, sizeof(l2Context)); }

void OfflineModeLevel2Terminal::end() { endOfflineMode(); }

int OfflineModeLevel2Terminal::getOfflineVersion() { return 2; }

bool OfflineModeLevel2Terminal::start() {
    OfflineModeManager::start();
    step = 1;
    result = 0;
    l2Context.started = 1;
    // The chip read leaves the date to the server: stamped here, as the
    // record, its hash and the tickets need it.
    TransactionRecord* r = GetTransactionRecord();
    if (r->transactionDate[0] == '\0') WGetLocalDateTime(r->transactionDate, r->transactionTime);
    TraceLog(TRACE_INFO, "[DEG]", "Start \"Level2 into terminal\" offline mode");
    return true;
}

namespace {

// The AID of the record and of the final flash: the longer of slot 0's and
// the kept copy's.
const OfflineCandidate& RecordCandidate(const OfflineModeLevel2Terminal* m) {
    return m->singleCandidate.aidLength > m->candidates[0].aidLength ? m->singleCandidate : m->candidates[0];
}

void StepCandidates(OfflineModeLevel2Terminal* m) {
    TransactionRecord* r = GetTransactionRecord();
    m->step = 11;
    m->result = 0;
    if (!m->checkOfflineFilesState()) {
        m->result = 8;
        m->step = 13;
        return;
    }
    const int offered = countCandidates(m->candidates);
    if (!filterCandidateAids(m->candidates, &m->selectedCount)) {
        m->result = 8;
        m->step = 13;
        return;
    }
    if (m->candidates[1].aidLength == 0) {
        m->singleCandidate = m->candidates[0];
        if (m->singleCandidate.labelPresent) {
            CopyField(r->offlineLabel, m->singleCandidate.label);
            r->offlineLabelLength = static_cast<int32_t>(std::strlen(r->offlineLabel));
        }
    }
    if (offered > 1) {
        int rounds = 0;
        do {
            const int answer = prevalContinueTransacTerminal(kCardFunction, &r->pot, m->candidates);
            if (answer != 63 || ++rounds > kMaxPrevalidations) {
                TraceLog(TRACE_ERROR, "[OFFLINE_V2]",
                         " Step ZNP_OFFLINE_CHECKING_PREREQUISITES : Error during preval Continue Transaction command");
                m->result = 8;
                m->step = 13;
                return;
            }
        } while (m->candidates[1].aidLength > 0);
    }
    // Mended: a chip card the terminal read without telling its number has
    // its expiry checked on the level-2 data of the first continue.
    if (r->expiryDate[0] != '\0' && m->checkTransactionDateByPass(m->isCard) != 0) {
        showExpiredCard();
        m->result = 8;
        m->step = 13;
        return;
    }
    const OfflineCandidate& chosen = m->candidates[0];
    std::memcpy(r->offlineAid, chosen.aid, chosen.aidLength);
    r->offlineAidLength = chosen.aidLength;
    if (chosen.labelPresent) {
        CopyField(r->offlineLabel, chosen.label);
        r->offlineLabelLength = static_cast<int32_t>(std::strlen(r->offlineLabel));
    }
    CopyField(r->resultCode, "01");
    if ((r->flashLevel & 0x1) != 0) {
        endStepOn(m, m->DealFlashInfoLevel1(0, chosen.aid, chosen.aidLength));
    }
}

// After the first continue: a record without the card's number and expiry
// (the chip read told none) takes those of the level-2 data, and the expiry
// is checked then. False when the card is expired (shown).
bool TakeLevelTwoCardData(OfflineModeLevel2Terminal* m) {
    TransactionRecord* r = GetTransactionRecord();
    const POT& pot = r->pot;
    if (r->expiryDate[0] != '\0') return true;
    if (r->cardNumber[0] == '\0' && pot.pan.length > 0 && pot.pan.length <= PotText<20>::kCapacity) {
        std::string pan(pot.pan.text, static_cast<size_t>(pot.pan.length));
        while (!pan.empty() && (pan.back() == 'F' || pan.back() == 'f')) pan.pop_back();
        if (pan.size() < sizeof(r->cardNumber)) {
            CopyField(r->cardNumber, pan.c_str());
            r->cardNumberLength = static_cast<int32_t>(pan.size());
            RegisterLogMasking(r->cardNumber, nullptr, 0);
        }
    }
    if (pot.expiryDate.length > 0 && pot.expiryDate.length <= PotText<6>::kCapacity &&
        static_cast<size_t>(pot.expiryDate.length) < sizeof(r->expiryDate)) {
        std::memcpy(r->expiryDate, pot.expiryDate.text, static_cast<size_t>(pot.expiryDate.length));
        r->expiryDate[pot.expiryDate.length] = '\0';
        r->expiryDateLength = pot.expiryDate.length;
    }
    if (m->checkTransactionDateByPass(m->isCard) == 0) return true;
    showExpiredCard();
    return false;
}

void StepFirstContinue(OfflineModeLevel2Terminal* m) {
    TransactionRecord* r = GetTransactionRecord();
    POT& pot = r->pot;
    m->step = 12;
    char actionCodes[31];
    std::snprintf(actionCodes, sizeof(actionCodes), "%-10.10s%020d", Options.OfflineTDenial, 0);
    for (char* p = actionCodes; *p != '\0'; ++p)
        if (*p == ' ') *p = '0';
    CopyField(m->l2Context.firstContinueText, actionCodes);
    int answer = continueTransacTerminal(kCardFunction, &pot, "0003", actionCodes);

    // CVM results: the method code is the first byte; a text too short to
    // hold one gives none (mended: never read a byte that is not there).
    m->signatureRequired = 0;
    if (pot.cvmResults.length >= 2 && pot.cvmResults.length < 9) {
        char first[3] = {pot.cvmResults.text[0], pot.cvmResults.text[1], 0};
        const unsigned method = static_cast<unsigned>(std::strtoul(first, nullptr, 16));
        m->signatureRequired = (method == 0x03 || method == 0x05 || method == 0x1E || method == 0x43 ||
                             method == 0x45 || method == 0x5E)
                                ? 1
                                : 0;
        const int type = offlinePaymentType();
        if (type > 10 && (m->signatureRequired || method == 0x3F || method == 0x1F)) {
            TraceLog(TRACE_INFO, "[AFTER 1ST CONT]", "Invalid CVM in MPA (ERT: %d) transaction: %s", type,
                     pot.cvmResults.text);
            answer = -70;
        }
    }
    if (pot.authorisationMode.flag == 1 && pot.authorisationMode.value == 0) answer = -70;
    if ((answer == 63 || answer == 64) && !TakeLevelTwoCardData(m)) answer = -74;
    if (answer == 63 || answer == 64) {
        m->result = 0;
    } else if (answer == -74) {
        m->result = 8;  // refused by the card-data check, which showed its own message
    } else {
        showFirstContinueFailure(answer, pot, "[AFTER 1ST CONT]");
        m->result = 8;
    }
    if (pot.authorisationMode.flag == 1 && pot.authorisationMode.value == 128) m->step = 10;
}

// The terminal asked to go online: without a server the card is asked once
// more. Mended: the second continue is always sent, asking approval (64)
// unless the TVR meets the denial action codes, and only the card's approval
// accepts the payment.
void StepSecondContinue(OfflineModeLevel2Terminal* m) {
    TransactionRecord* r = GetTransactionRecord();
    POT& pot = r->pot;
    m->step = 12;
    const bool denial = TvrMeetsDenial(pot);
    if (denial) TraceLog(TRACE_INFO, "[LVL2 FORCING]", "TVR correspond avec les TACs DENIAL demande du 2nd continue");
    pot.authorisationMode.flag = 1;
    pot.authorisationMode.value = denial ? 0 : 64;
    if (secondContinueTransacTerminal(kCardFunction, &pot) != 63) {
        TraceLog(TRACE_ERROR, "[LVL2 FORCING]", "Erreur du 2nd continue");
        m->result = 8;
        return;
    }
    m->secondContinueDone = 1;
    if (pot.authorisationMode.value == 64) {
        m->result = 0;
    } else if (pot.authorisationMode.value == 0) {
        if (TvrMeetsDenial(pot))
            TraceLog(TRACE_INFO, "[LVL2 FORCING]", "AAC demande par le terminal et correspond au TAC DENIAL donc refus");
        else
            TraceLog(TRACE_INFO, "[LVL2 FORCING]", "AAC demande par le terminal donc refus");
        m->result = 8;
    } else {
        TraceLog(TRACE_ERROR, "[LVL2 FORCING]", "Erreur de recuperation du crypto acquereur");
        m->result = 8;
    }
}

}  // namespace

void showFirstContinueFailure(int answer, const POT& pot, const char* otherCategory) {
    switch (answer) {
        case -73:
            if (pot.services[0].state == 31)
                showOfflineError("ZNP_DSP_HOLDER_U_CARD_ERR_BLOCKED", "ZNP_DSP_USER_U_CARD_ERR_BLOCKED");
            showOfflineError("ZNP_DSP_HOLDER_OFF_DENIED", "ZNP_DSP_USER_U_CARD_ERR_INCIDENT");
            break;
        case -71: showOfflineError("ZNP_DSP_HOLDER_U_CARD_ERR_REMOVED", "ZNP_DSP_USER_U_CARD_ERR_REMOVED"); break;
        case -70: showOfflineError("ZNP_DSP_HOLDER_U_CARD_ERR_INVALID", "ZNP_DSP_USER_U_CARD_ERR_INVALID"); break;
        default:
            TraceLog(TRACE_ERROR, otherCategory,
                     "Erreur lors du 1er continue de la transaction (abandon porteur ou autre erreur)");
            showOfflineError("ZNP_DSP_HOLDER_OFF_DENIED", "ZNP_DSP_USER_OFF_REFUSED");
            break;
    }
}

void OfflineModeLevel2Terminal::processStep() {
    TransactionRecord* r = GetTransactionRecord();
    switch (step) {
        case 1:
            step = 9;
            endStepOn(this, checkTransactionParams());
            break;
        case 9:
            step = 2;
            if (startTransacTerminal(kCardFunction, &r->pot, r->amount, r->currency, candidates) != 0) {
                result = 1;
                step = 13;
            }
            break;
        case 2: StepCandidates(this); break;
        case 11: {
            step = 0;
            int level = 0;
            const bool listed = checkBlackList(&level);
            r->pot.authorisationMode.value = (!listed || level == '0') ? 64 : 0;
            break;
        }
        case 0: askOfflineConfirmation(3, 13); break;
        case 3: StepFirstContinue(this); break;
        case 10: StepSecondContinue(this); break;
        case 12:
            // Mended order: the record is stored before any ticket prints.
            step = 5;
            endStepOn(this, prepareRecordTags());
            break;
        case 5: {
            step = 4;
            const OfflineCandidate& chosen = RecordCandidate(this);
            endStepOn(this, storeCardRecord(this, chosen.aid, chosen.aidLength));
            break;
        }
        case 4:
            step = 13;
            printClientThenMerchant(this);
            break;
        default: step = 13; break;
    }
}

int OfflineModeLevel2Terminal::prepareRecordTags() {
    const OfflineCandidate& chosen = RecordCandidate(this);
    return buildCardRecord(this, chosen.aid, chosen.aidLength);
}

int OfflineModeLevel2Terminal::addSpecificTags() {
    TransactionRecord* r = GetTransactionRecord();
    if (r->cardNumber[0] == '\0') return 0;
    char masked[sizeof(r->cardNumber)];
    CopyField(masked, r->cardNumber);
    MaskPanMiddle(masked, '-');
    LoadTagMessage(GetEftContext()->serverRequest, kPosBufferSize, 0);
    return TAG_Replace("D1A", masked) == 1 ? 0 : 8;
}

bool filterCandidateAids(OfflineCandidate slots[kOfflineCandidateSlots], int32_t* selectedCount) {
    static const unsigned char kAccepted[3][7] = {{0xA0, 0x00, 0x00, 0x00, 0x42, 0x10, 0x10},
                                                  {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10},
                                                  {0xA0, 0x00, 0x00, 0x00, 0x04, 0x10, 0x10}};
    static const unsigned char kExcluded[3][7] = {{0xA0, 0x00, 0x00, 0x00, 0x42, 0x20, 0x10},
                                                  {0xA0, 0x00, 0x00, 0x00, 0x03, 0x20, 0x10},
                                                  {0xA0, 0x00, 0x00, 0x00, 0x04, 0x30, 0x60}};
    bool matched = false;
    for (const auto& accepted : kAccepted) {
        for (int i = 0; i < 10 && !matched; ++i) {
            if (slots[i].aidLength < sizeof(accepted) || std::memcmp(slots[i].aid, accepted, sizeof(accepted)) != 0)
                continue;
            ++*selectedCount;
            if (i != 0) slots[0] = slots[i];
            std::memset(&slots[1], 0, 9 * sizeof(OfflineCandidate));
            matched = true;
        }
        if (matched) break;
    }
    if (!matched) {
        TraceLog(TRACE_WARN, "[OFFLINE]", "Card does not contain accepted AID");
        return false;
    }
    for (const auto& excluded : kExcluded) {
        for (int i = 0; i < 10;) {
            const int length = slots[i].aidLength;
            if (length > 0 && length <= static_cast<int>(sizeof(excluded)) &&
                std::memcmp(slots[i].aid, excluded, static_cast<size_t>(length)) == 0) {
                for (int j = i; j < 9; ++j) slots[j] = slots[j + 1];
                std::memset(&slots[9], 0, sizeof(OfflineCandidate));
                --*selectedCount;
            } else {
                ++i;
            }
        }
    }
    return *selectedCount > 0;
}
