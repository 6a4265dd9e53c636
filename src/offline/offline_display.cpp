// What the offline modes print and show: the offline ticket of the client
// and the merchant, the date, time and amount lines it shares with the
// transfer ticket, the final result on the terminal and "P5", and the count
// of offline transactions waiting to be sent.
#include "offline/offline_display.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/card_masking.h"
#include "core/helpers.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "offline/offline_manager.h"
#include "offline/offline_mode_helpers.h"
#include "offline/offline_services.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "transactions/manual_entry.h"
#include "transactions/pos_answer.h"
#include "transactions/wait_callback.h"

namespace {

constexpr const char* kPrinter = "F5";
// Width used for aligning every ticket line and for the full-width rule and blank lines of
// printOfflineTicket.
constexpr int kTicketWidth = 24;
constexpr const char* kCategory = "[OFFLINE]";
constexpr const char* kMessagePage = "talvo/xxdmess.html";
// The key wait of displayResult: 600000 ms, that is ten minutes.
constexpr int kKeyWaitMs = 600000;

// Writes one ticket line to the "F5" zone, passing the alignment letter through unchanged and
// aligning within the 24-character width.
void Line(const std::string& text, char alignment) {
    TOC_ZoneWriteAligned(kPrinter, text.c_str(), alignment, kTicketWidth);
}

// These comparisons are case-sensitive; the matching helpers in offline_manager.cpp use strcasecmp
// instead.
bool IsPreAuthorisation(const char* cd) {
    return std::strcmp(cd, "c5") == 0 || std::strcmp(cd, "c6") == 0 || std::strcmp(cd, "c7") == 0;
}
bool IsWrite(const char* cd) {
    return std::strcmp(cd, "c8") == 0 || std::strcmp(cd, "c9") == 0 || std::strcmp(cd, "c10") == 0;
}

// The card number of the payment: the chip's, else the one read from the
// track.
std::string CardNumber(const TransactionRecord* r) {
    // The chip's number is used only when its length is between 1 and the field capacity;
    // otherwise strnlen bounds the track number by its field size, so a field with no terminator
    // is not read past its end.
    if (r->pot.pan.length > 0 && r->pot.pan.length <= PotText<20>::kCapacity)
        return std::string(r->pot.pan.text, static_cast<size_t>(r->pot.pan.length));
    return std::string(r->cardNumber, strnlen(r->cardNumber, sizeof r->cardNumber));
}
// The order is the reverse of CardNumber: the record's own expiry text comes first and the chip's
// value is the fallback. An empty string means neither is set.
std::string Expiry(const TransactionRecord* r) {
    const size_t length = strnlen(r->expiryDate, sizeof r->expiryDate);
    if (length > 0) return std::string(r->expiryDate, length);
    if (r->pot.expiryDate.length > 0 && r->pot.expiryDate.length <= PotText<6>::kCapacity)
        return std::string(r->pot.expiryDate.text, static_cast<size_t>(r->pot.expiryDate.length));
    return {};
}
// Same order as Expiry, with a chip field of capacity 4. An empty result makes the ticket's
// service-code column blank.
std::string ServiceCode(const TransactionRecord* r) {
    const size_t length = strnlen(r->serviceCode, sizeof r->serviceCode);
    if (length > 0) return std::string(r->serviceCode, length);
    if (r->pot.serviceCode.length > 0 && r->pot.serviceCode.length <= PotText<4>::kCapacity)
        return std::string(r->pot.serviceCode.text, static_cast<size_t>(r->pot.serviceCode.length));
    return {};
}

// The card number as a ticket shows it: all but the last four hidden on the
// client's; on the merchant's a number holding 'A' has them hidden, else
// the level of "OfflineTroncatePANLevel" (2: the last four; any other: the
// first six and the last four - never the whole number).
std::string TicketCardNumber(std::string number, bool client) {
    // An empty number is returned as is, so the masking helpers never see a zero length.
    if (number.empty()) return number;
    if (client) {
        MaskAllButLastFour(number.data(), static_cast<int>(number.size()), '-');
        return number;
    }
    // For example "4970AAAAAA1234" prints as "4970------1234". Every 'A' is replaced and nothing
    // else is masked.
    if (number.find('A') != std::string::npos) {
        for (char& c : number)
            if (c == 'A') c = '-';
        return number;
    }
    if (Options.OfflineTroncatePANLevel == 2)
        MaskAllButLastFour(number.data(), static_cast<int>(number.size()), '-');
    else if (MaskPanMiddle(number.data(), '-') != 1)
        MaskAllButLastFour(number.data(), static_cast<int>(number.size()), '-');
    return number;
}

// Two hex digits per byte, e.g. {0xA0, 0x00} gives "a000" when lower and "A000" otherwise. The
// 3-byte buffer holds the two digits plus the terminator.
std::string Hex(const unsigned char* bytes, int length, bool lower) {
    std::string out;
    char b[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, lower ? "%02x" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// The 64-byte buffer holds the longest text formatAmountText can build: a sign, at most 20 digits,
// the point, a space and three currency characters.
std::string AmountLine(int64_t amount) {
    char text[64];
    formatAmountText(text, amount);
    return text;
}


// True when the denied result must not wait for a key on "P5": payment types 45, 46 and 48, no
// "P5" window, or bit 0x80 of PosGuiOptions. The same tests decide in askOfflineConfirmation
// whether the confirmation is asked at all.
bool ConfirmationDisabled() {
    // The payment type is the card path's two-character text (its length is
    // what the record's value field holds).
    const int type = offlinePaymentType();
    EFTCBox* c = GetEftContext();
    // A missing context or box counts the same as a missing "P5" window.
    const bool noP5 = c == nullptr || c->box == nullptr || KTS_GetWindow(c->box, "P5") == nullptr;
    return type == 45 || type == 46 || type == 48 || noP5 || (Options.PosGuiOptions & 0x80) != 0;
}

}  // namespace

// Returns HTML_DisplayMessage's status; displayResult treats any nonzero value as a failure and
// traces it. A null id is passed as the holder text.
int showOfflineMessagePage(const char* id, const char* type) {
    // An id naming an HTML text goes as the page's HTML part, any other as
    // the holder text.
    const bool html = id != nullptr && std::strstr(id, "HTML") != nullptr;
    return HTML_DisplayMessage(kMessagePage, html ? id : "", html ? "" : id, type);
}

// Builds "LE DD-MM-YY" from a date of the form YYMMDD or CCYYMMDD, and " A HH:MM" or " A HH:MM:SS"
// from a time of the form HHMM or HHMMSS. Any other length is copied raw, up to 40 characters, and
// makes the result false. The line is therefore at most 86 characters, and out must hold that plus
// the terminator.
bool formatTicketDateTime(const char* date, const char* time, char* out) {
    if (out == nullptr) {
        TraceLog(TRACE_ERROR, kCategory, "formatTicketDateTime - Output parameter is NULL");
        return false;
    }
    // out is emptied first, so a null date or time still leaves a terminated, partial line.
    out[0] = '\0';
    bool ok = true;
    std::string line;
    char part[64];
    if (date == nullptr) {
        TraceLog(TRACE_ERROR, kCategory, "formatTicketDateTime - Date parameter is NULL");
        ok = false;
    } else {
        const size_t length = std::strlen(date);
        if (length == 6) {
            // For YYMMDD: date+4 is the day, date+2 the month and date the year. For eight
            // characters the same pieces sit two places further on, which drops the century.
            std::snprintf(part, sizeof part, "LE %2.2s-%2.2s-%2.2s", date + 4, date + 2, date);
        } else if (length == 8) {
            std::snprintf(part, sizeof part, "LE %2.2s-%2.2s-%2.2s", date + 6, date + 4, date + 2);
        } else {
            std::snprintf(part, sizeof part, "LE %.*s", static_cast<int>(length < 40 ? length : 40), date);
            TraceLog(TRACE_WARN, kCategory, "formatTicketDateTime - Unexpected date format : \"%s\"", date);
            ok = false;
        }
        line += part;
    }
    if (time == nullptr) {
        TraceLog(TRACE_ERROR, kCategory, "formatTicketDateTime - Time parameter is NULL");
        ok = false;
    } else {
        const size_t length = std::strlen(time);
        if (length == 4) {
            std::snprintf(part, sizeof part, " A %2.2s:%2.2s", time, time + 2);
        } else if (length == 6) {
            std::snprintf(part, sizeof part, " A %2.2s:%2.2s:%2.2s", time, time + 2, time + 4);
        } else {
            std::snprintf(part, sizeof part, " A %.*s", static_cast<int>(length < 40 ? length : 40), time);
            TraceLog(TRACE_WARN, kCategory, "formatTicketDateTime - Unexpected time format : \"%s\"", time);
            ok = false;
        }
        line += part;
    }
    // The copy includes the terminator. Bounds are checked only by the caller's buffer;
    // printOfflineTicket passes 128 bytes.
    std::memcpy(out, line.c_str(), line.size() + 1);
    return ok;
}

// Worked example: amount 1234 with 2 decimals is printed as "%03" into "1234"; the first length-2
// characters "12", a point and the last two "34" give "12.34", followed by the currency. Amount 5
// gives "005", which becomes "0.05". Returns the text length without the terminator, or 0 when out
// is null.
int formatAmountText(char* out, int64_t amount) {
    if (out == nullptr) return 0;
    // Refreshes the record from the options first, so when a record exists its currency and
    // decimals always match the options.
    setTicketCurrency();
    const TransactionRecord* r = GetTransactionRecord();
    int decimals = r != nullptr ? r->ticketDecimals : Options.CurrencyDecimalPosition;
    // Decimals outside 0..18 fall back to 0. With 0, "%01" leaves all digits before the point, so
    // 1234 prints "1234.".
    if (decimals < 0 || decimals > 18) decimals = 0;
    char digits[48];
    const bool negative = amount < 0;
    // The negation is done in unsigned arithmetic, so INT64_MIN gets its true magnitude without
    // overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    std::snprintf(digits, sizeof digits, "%0*" PRIu64, decimals + 1, magnitude);
    const size_t length = std::strlen(digits);
    std::string text = negative ? "-" : "";
    text.append(digits, length - static_cast<size_t>(decimals));
    text += '.';
    text.append(digits + length - decimals);
    const char* currency = r != nullptr ? r->ticketCurrency : Options.AlphabeticalCurrency;
    // At most three currency characters are appended; an empty currency adds neither the space nor
    // a code.
    if (currency[0] != '\0') {
        text += ' ';
        text.append(currency, strnlen(currency, 3));
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Does nothing when there is no record. The currency text is truncated to the record field by
// snprintf, and its length is recomputed from what was actually stored.
void setTicketCurrency() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return;
    std::snprintf(r->ticketCurrency, sizeof r->ticketCurrency, "%s", Options.AlphabeticalCurrency);
    r->ticketCurrencyLength = static_cast<int32_t>(std::strlen(r->ticketCurrency));
    r->ticketDecimals = Options.CurrencyDecimalPosition;
}

// kind 1 prints the client ticket and kind 0 the merchant ticket. Each prints only when its bit of
// OfflineTicket is set (1 for the client, 2 for the merchant), and nothing prints for service
// "s1". Always returns 0, so printClientThenMerchant always goes on to the merchant ticket.
int OfflineModeManager::printOfflineTicket(int kind) {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr || std::strcmp(r->service, "s1") == 0) return 0;
    if ((kind == 1 && (Options.OfflineTicket & 1) == 0) || (kind == 0 && (Options.OfflineTicket & 2) == 0)) return 0;
    // Version 2 and above left-aligns most lines with 'G' and adds the AID, label, cryptogram,
    // "FIN" and "NO AUTO" lines.
    const bool v2 = getOfflineVersion() >= 2;
    const bool client = kind == 1;
    const int technology = r->cardReadRecord.technology;
    const char* cd = r->command;
    const std::string rule(kTicketWidth, '=');
    const std::string blank(kTicketWidth, ' ');

    Line(rule, 'C');
    Line("CARTE BANCAIRE", 'C');
    if (technology == 10) {
        Line("SANS CONTACT", 'C');
        EFTCBox* c = GetEftContext();
        KT_TEXT_WINDOW* printer = c != nullptr && c->box != nullptr ? KTS_GetWindow(c->box, kPrinter) : nullptr;
        // The contactless image line is sent only when the printer window reports graphic mode
        // '1'.
        if (printer != nullptr && printer->graphic == '1') Line("(% img 'ctls.png' %)", 'D');
    }
    if (v2) {
        // The AID length may equal the field size. The label length must stay strictly below its
        // field size.
        if (r->offlineAidLength > 0 && r->offlineAidLength <= static_cast<int32_t>(sizeof r->offlineAid))
            Line(Hex(r->offlineAid, r->offlineAidLength, true), 'G');
        if (r->offlineLabelLength > 0 && r->offlineLabelLength < static_cast<int32_t>(sizeof r->offlineLabel))
            Line(std::string(r->offlineLabel, static_cast<size_t>(r->offlineLabelLength)), 'G');
    }
    char dateTime[128];
    // The return value is ignored: an unrecognised date or time is still printed raw.
    formatTicketDateTime(r->transactionDate, r->transactionTime, dateTime);
    Line(dateTime, v2 ? 'G' : 'C');
    if (Options.Enseigne[0] != '\0') Line(Options.Enseigne, v2 ? 'G' : 'C');
    Line(TicketCardNumber(CardNumber(r), client), v2 ? 'G' : 'D');
    if (v2) {
        // The cryptogram from the second continue is printed once it has been done; otherwise the
        // first one is.
        const auto& ac = secondContinueDone ? r->pot.cryptogram2 : r->pot.cryptogram1;
        if (ac.length > 0 && ac.length <= PotText<16>::kCapacity) Line(std::string(ac.text, static_cast<size_t>(ac.length)), 'G');
    }
    const std::string expiry = Expiry(r);
    if (!v2) {
        std::string line;
        // Version 1: the merchant gets "MM/YY" from a YYMM expiry, padded to 20 characters so the
        // service code always starts in column 21. The client gets 20 blanks before the code.
        if (!client && expiry.size() >= 4) line = expiry.substr(2, 2) + "/" + expiry.substr(0, 2);
        line.resize(20, ' ');
        Line(line + ServiceCode(r).substr(0, 3), 'D');
        Line("S *", 'D');
    } else {
        if (!client && expiry.size() >= 4) {
            // For a YYMMDD expiry this prints "FIN DDMMYY"; for YYMM it prints "FIN MMYY".
            const std::string day = expiry.size() >= 6 ? expiry.substr(4, 2) : "";
            Line("FIN " + day + expiry.substr(2, 2) + expiry.substr(0, 2), 'G');
        }
        if (technology == 2) Line("S", 'G');
        else if (technology == 4 || technology == 5 || technology == 10) Line("C", 'G');
    }
    Line(blank, 'C');
    if (v2 && !client) {
        Line("NO AUTO :", 'G');
        Line(blank, 'C');
    }
    if (IsPreAuthorisation(cd)) {
        Line("MONTANT ESTIME", 'G');
        // A pre-authorisation persists OfflineTicket as 1. From then on only kind 1 passes the
        // check at the top, so the merchant ticket that printClientThenMerchant prints next is
        // skipped, as are later merchant tickets.
        Options.OfflineTicket = 1;
        WriteOption("OfflineTicket", "1");
    } else {
        Line(IsWrite(cd) ? "MONTANT REEL" : "MONTANT", 'G');
    }
    Line(AmountLine(r->amount), 'C');
    if (IsWrite(cd) && r->verifAmountPresent) {
        Line("MONTANT ESTIME", 'G');
        Line(AmountLine(r->verifAmount), 'C');
    }
    // "DEBIT" for "c1", pre-authorisations and writes; every other command prints "CREDIT".
    Line(std::strcmp(cd, "c1") == 0 || IsPreAuthorisation(cd) || IsWrite(cd) ? "DEBIT" : "CREDIT", 'G');
    // The trailing newlines leave blank space for the holder to sign.
    if (signatureRequired || (technology == 2 && std::strcmp(cd, "c1") == 0)) Line("SIGNATURE DU PORTEUR:\n\n\n\n\n", 'G');
    Line(client ? "TICKET CLIENT" : "TICKET COMMERCANT", 'G');
    Line("A CONSERVER", 'G');
    Line(rule, 'C');
    Line("", 'C');
    return 0;
}

// Result 5 shows nothing. Result 6 first sets result code "30" and then shows the denied texts.
// Success sets code "01" and may show a signature prompt for 2.5 s before the approved texts.
void OfflineModeManager::showFinalResult() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    if (result != 0) {
        if (result == 5) return;
        if (result == 6) std::snprintf(r->resultCode, sizeof r->resultCode, "30");
        if (std::strcmp(r->command, "c0") == 0 && c->abortInhibition > 0) {
            // An abort asked while it may not be: answered at once, nothing
            // shown.
            SendPosResult(6);
            EPAP_SetWaitCallback(WaitCallback);
            TraceLog(TRACE_INFO, "[POS]", "Abandon recu mais inhibe");
            return;
        }
        // The denied display waits for a key only when offline validation is active and
        // confirmation is not disabled for this payment; otherwise displayResult pauses 1.5 s
        // instead.
        const bool wait = !Options.DeactivateOfflineValidation && !ConfirmationDisabled();
        displayResult("ZNP_DSP_HOLDER_OFF_DENIED", "ZNP_DSP_USER_OFF_DENIED", wait ? 1 : 0);
        return;
    }
    // Approval sets abortInhibition, so an abort that arrives for "c0" while it is positive takes
    // the immediate-answer branch above on a failed result.
    c->abortInhibition = 1;
    std::snprintf(r->resultCode, sizeof r->resultCode, "01");
    if (signatureRequired) {
        char text[256] = "";
        // The fixed text is used when the lookup fails or returns an empty string.
        if (TOC_GetPosmTexts("ZNP_DSP_USER_WAIT_FOR_SIGNATURE", text, nullptr, nullptr, sizeof text) != 1 ||
            text[0] == '\0')
            std::snprintf(text, sizeof text, "     SIGNATURE");
        TOC_ZoneWrite("P5", text);
        HTML_ShowMessagePage(kMessagePage, "wait", text);
        WSleep(2500);
    }
    displayResult("ZNP_DSP_HOLDER_OFF_APPROVED", "ZNP_DSP_USER_OFF_APPROVED", 0);
}

// Always returns 0. With OfflineMode 0 and OfflineModeWithSZEL 1, only the LAN failure text shows
// for 1 s and both ids are ignored. Otherwise both displays are cleared before and after.
int displayResult(const char* holderId, const char* operatorId, int waitKey) {
    if (Options.OfflineMode == 0 && Options.OfflineModeWithSZEL == 1) {
        TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
        WSleep(1000);
        return 0;
    }
    EPAP_ClearAll();
    ISAP_ClearAll();
    const TransactionRecord* r = GetTransactionRecord();
    // The holder page is shown only when the record asks for a reset. Its type is "OK" for the
    // approved id, "error" for the denied id, and null for any other id.
    if (r != nullptr && r->resetRequired == 1 && holderId != nullptr) {
        const char* type = std::strcmp(holderId, "ZNP_DSP_HOLDER_OFF_APPROVED") == 0 ? "OK"
                           : std::strcmp(holderId, "ZNP_DSP_HOLDER_OFF_DENIED") == 0 ? "error"
                                                                                      : nullptr;
        if (showOfflineMessagePage(holderId, type) != 0)
            TraceLog(TRACE_ERROR, "[displayResult]", "Impossible d'afficher le resultat final sur le lecteur");
    }
    if (operatorId != nullptr) TOC_DisplayById("P5", nullptr, operatorId);
    if (waitKey)
        TOC_ZoneWaitKey("P5", kKeyWaitMs, 0);
    else
        WSleep(1500);
    EPAP_ClearAll();
    ISAP_ClearAll();
    return 0;
}

// Shows nothing when no offline transaction is pending, there is no context, or an abort code is
// set.
void showPendingOfflineCount(int pause) {
    EFTCBox* c = GetEftContext();
    if (!Offline_IsPending() || c == nullptr || c->abortCode != 0) return;
    ISAP_ClearAll();
    int stored = 0, sent = 0, pendingVerif = 0;
    TOF_TrsFileGetState(c, &stored, &sent, &pendingVerif);
    if (stored > 0 && sent < stored) {
        char text[256] = "";
        if (TOC_GetPosmTexts("ZNP_DSP_USER_OFF_TO_SEND", text, nullptr, nullptr, sizeof text) == 1) {
            // The first four characters become the count, right-aligned; a
            // shorter text is padded first, a count above 9999 shows 9999.
            const size_t length = std::strlen(text);
            // A text shorter than four characters is padded so the count has room. For 12 waiting,
            // "%4d" gives "  12", which overwrites the first four characters.
            if (length < 4) std::memset(text + length, ' ', 4 - length), text[4] = '\0';
            const int count = stored - sent > 9999 ? 9999 : stored - sent;
            char number[16];
            std::snprintf(number, sizeof number, "%4d", count);
            std::memcpy(text, number, 4);
            TOC_ZoneWrite("P5", text);
            if (pause) WSleep(1000);
        }
    }
    ISAP_ClearAll();
    // The pending flag is cleared when every stored transaction has been sent. If the state read
    // leaves both counts at 0, they also match and the flag is cleared.
    if (stored == sent) Offline_SetPending(false);
}

// Plain-function entry points that forward directly to showPendingOfflineCount and displayResult.
void Offline_ShowPendingCount(int pause) { showPendingOfflineCount(pause); }
int Offline_DisplayResult(const char* holderId, const char* operatorId, int waitKey) {
    return displayResult(holderId, operatorId, waitKey);
}
