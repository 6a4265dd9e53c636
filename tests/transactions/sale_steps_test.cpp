// The sale steps of the "s7" service (the retailer's own card read from its
// stripe and judged locally) and of a "PN40" resource. In a session of the
// program whose cash register is played by the test clock, with a recording
// fake of the terminal script API: the request goes through the idle
// dispatcher and the terminal-service state like one from the till.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/param_file.h"
#include "core/protected_pan.h"
#include "periph/console_windows.h"
#include "protocols/pv_status.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/bin_records.h"
#include "support/answering_terminal.h"
#include "support/epap_fake.h"
#include "support/payment_station.h"
#include "support/trace_capture.h"
#include "support/window_text.h"
#include "transactions/answer_rewrite.h"
#include "transactions/sale_steps.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::TraceCapture;
using testsupport::WindowText;

namespace {

std::optional<std::string> Tag(const std::string& message, const std::string& code) {
    return testsupport::PaymentStation::Tag(message, code);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The codes of a tag message, in order.
std::vector<std::string> Codes(const std::string& message) {
    std::vector<std::string> codes;
    for (size_t at = message.find('{'); at != std::string::npos; at = message.find('{', at + 1)) {
        const size_t end = message.find('}', at);
        if (end == std::string::npos) break;
        codes.push_back(message.substr(at + 1, end - at - 1));
    }
    return codes;
}

// A card number of the given prefix and length ending in its Luhn digit.
std::string LuhnNumber(const std::string& prefix, size_t length) {
    std::string number = prefix;
    while (number.size() < length - 1) number += '1';
    int sum = 0;
    for (size_t i = 0; i < number.size(); ++i) {
        int d = number[number.size() - 1 - i] - '0';
        if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return number + char('0' + (10 - sum % 10) % 10);
}

// YYMM of the local date, shifted by whole months.
std::string LocalYymm(int monthShift) {
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    int month = tm.tm_year * 12 + tm.tm_mon + monthShift;
    char text[8];
    std::snprintf(text, sizeof text, "%02d%02d", (month / 12) % 100, month % 12 + 1);
    return text;
}

const std::string kOwnCard = LuhnNumber("504526", 16);

// A stripe track: number, separator, expiry, service code.
std::string Track(const std::string& number, const std::string& expiry) { return number + "D" + expiry + "101"; }

class SaleSteps : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        fake.protocols[4] = 2;
        p5 = AddPosWindow();
        CopyField(record->station, "7");
        Options.SpecialMenu = 0;
        Options.TouchMode = 0;
    }
    void TearDown() override {
        Options.SpecialMenu = 0;
        AppSessionTest::TearDown();
    }
    // An "s7" "c24" request with the tags given, run to idle.
    void Sale(const std::string& tags, int passes = 50) {
        clock.received.clear();
        Send("{SS}R{PS}7{SV}s7{CD}c24" + tags + "{F}");
        RunUntilIdle(passes);
    }
    // The final answer the cash register received (the one holding RS).
    std::string Answer() const {
        const auto answers = clock.With("{RS}");
        return answers.empty() ? std::string() : answers.back();
    }
    // The stripe the terminal gives for operation 10 of function 4.
    void TerminalReads(std::vector<std::string> tracks) {
        reads = std::move(tracks);
        fake.writers[10] = [this](va_list args) {
            CardReadRecord* card = va_arg(args, CardReadRecord*);
            const std::string track = readIndex < reads.size() ? reads[readIndex] : "";
            ++readIndex;
            card->presentCount = 1;
            card->technology = 1;
            card->status = 0;
            card->answerValid = track.empty() ? 0 : 1;
            std::snprintf(card->eventData, sizeof card->eventData, "%s", track.c_str());
            card->eventLength = static_cast<int32_t>(track.size());
        };
        // The terminal's echo "A" ends each wait for the card.
        for (size_t i = 0; i < 4; ++i) fake.events.push_back({0, 'A'});
    }
    int CardCommands() const {
        int n = 0;
        for (const auto& call : fake.callsOf("set")) n += call.function == 4 && call.command == 10;
        return n;
    }

    testsupport::AnsweringTerminal fake;
    KT_TEXT_WINDOW* p5 = nullptr;
    std::vector<std::string> reads;
    size_t readIndex = 0;
};

// The acknowledgement: '0' for an amount of 1 to 10 decimal digits within
// 32 bits; anything else, like no D10 at all, is '3' and the request ends
// there, with nothing asked of the terminal.
TEST_F(SaleSteps, RequestWithoutAUsableAmountIsAcknowledgedThreeAndEnds_Mended) {
    const char* refused[] = {"", "{D10}", "{D10}-5", "{D10}12a", "{D10}99999999999", "{D10}2147483648",
                             "{D10} 905"};
    for (const char* tags : refused) {
        SCOPED_TRACE(tags);
        fake.calls.clear();
        Sale(tags);
        ASSERT_FALSE(clock.received.empty());
        EXPECT_EQ(clock.received.front(), "3");
        EXPECT_EQ(clock.received.size(), 1u) << "no answer after the acknowledgement";
        EXPECT_EQ(context->loopState, 0);
        EXPECT_EQ(record->step, 0);
        EXPECT_EQ(CardCommands(), 0);
    }
}

// A track typed at the cash register is judged at once: no card command
// goes to the terminal.
TEST_F(SaleSteps, TypedTrackIsJudgedWithoutTheTerminal) {
    const std::string thisMonth = LocalYymm(0);
    const std::string lastMonth = LocalYymm(-1);
    struct Case {
        const char* what;
        std::string track;
        const char* rs;
        const char* reason;  // trace of a refusal
    } cases[] = {
        {"own card, 4912", Track(kOwnCard, "4912"), "01", nullptr},
        {"own card, this month", Track(kOwnCard, thisMonth), "01", nullptr},
        {"own card, last month", Track(kOwnCard, lastMonth), "11", "Carte perimee"},
        {"own card, 5001", Track(kOwnCard, "5001"), "11", "Carte perimee"},
        {"own card, 9912", Track(kOwnCard, "9912"), "11", "Carte perimee"},
        {"other prefix", Track(LuhnNumber("497010", 16), "4912"), "11", "Carte invalide"},
        {"prefix cut short", Track(LuhnNumber("50452", 16), "4912"), "11", "Carte invalide"},
        {"not a track", "504526", "11", "Carte invalide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.calls.clear();
        TraceCapture trace;
        Sale("{D10}905{D15}0{D2F}" + c.track);
        ASSERT_GE(clock.received.size(), 2u);
        EXPECT_EQ(clock.received.front(), "0");
        const std::string answer = Answer();
        EXPECT_EQ(Tag(answer, "RS"), c.rs) << answer;
        EXPECT_EQ(CardCommands(), 0);
        for (const auto& call : fake.callsOf("get")) {
            EXPECT_TRUE(call.command != 10 && call.command != 100) << fake.sequence();
        }
        if (c.reason != nullptr) {
            EXPECT_TRUE(trace.Contains(c.reason));
            EXPECT_EQ(Tag(answer, "D1A"), std::nullopt) << "a refused card leaves no card tag";
            EXPECT_NE(WindowText(p5).find("REFUSE"), std::string::npos) << WindowText(p5);
        } else {
            EXPECT_NE(WindowText(p5).find("ACCEPTE"), std::string::npos) << WindowText(p5);
        }
        EXPECT_EQ(context->loopState, 0);
    }
}

// An expiry of four characters that are not all digits passes the track's
// format check (hexadecimal characters are track characters) but is no
// date: refused as an invalid card, never compared as text.
TEST_F(SaleSteps, ExpiryThatIsNotFourDigitsIsRefused_Mended) {
    Options.Iso2ControlLevel = 1;  // the Luhn check only: the date check is off
    TraceCapture trace;
    Sale("{D10}905{D15}0{D2F}" + Track(kOwnCard, "49AB"));
    EXPECT_EQ(Tag(Answer(), "RS"), "11");
    EXPECT_TRUE(trace.Contains("Carte invalide"));
    Options.Iso2ControlLevel = 3;
}

// The approved answer: RS then D1E, D1F, D1A, D18, D10, "D10_D" and LO in
// that order, the amount as text with its units right-aligned in ten.
TEST_F(SaleSteps, ApprovedAnswerCarriesTheCardTagsInOrder) {
    char today[9];
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    std::strftime(today, sizeof today, "%Y%m%d", &tm);
    struct Case {
        const char* amount;
        const char* text;
    } cases[] = {
        {"905", "         9.05"},
        {"5", "         0.05"},
        {"100", "         1.00"},
        {"0", "         0.00"},
        {"2147483647", "  21474836.47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        Sale(std::string("{D10}") + c.amount + "{D15}0{D2F}" + Track(kOwnCard, "4912"));
        const std::string answer = Answer();
        EXPECT_NE(answer.find("{SS}A{PS}7{SV}s7{CD}c24{RS}01{D1E}"), std::string::npos) << answer;
        const std::vector<std::string> expected = {"ZNP", "SS", "PS", "SV", "CD", "RS", "D1E", "D1F",
                                                   "D1A", "D18", "D10", "D10_D", "LO", "F"};
        EXPECT_EQ(Codes(answer), expected) << answer;
        EXPECT_EQ(Tag(answer, "D1E"), today);
        EXPECT_EQ(Tag(answer, "D1F")->size(), 6u);
        EXPECT_EQ(Tag(answer, "D1A"), kOwnCard);
        EXPECT_EQ(Tag(answer, "D18"), "4912");
        EXPECT_EQ(Tag(answer, "D10"), c.amount);
        EXPECT_EQ(Tag(answer, "D10_D"), c.text);
    }
}

// LO is the printer window's third text cut to 50 characters, or one blank
// when the window has none.
TEST_F(SaleSteps, LocationTagFromThePrinterWindow) {
    KT_TEXT_WINDOW* f5 = KTS_GetWindow(context->box, "F5");
    if (f5 == nullptr) {
        KTCONSOL_AddFenetre(context->box->console, "F5", 4, 40);
        f5 = KTS_GetWindow(context->box, "F5");
    }
    ASSERT_NE(f5, nullptr);
    const std::string sixty(60, 'L');
    struct Case {
        std::string aux;
        std::string lo;
    } cases[] = {{"", " "}, {"MAGASIN 12", "MAGASIN 12"}, {sixty, sixty.substr(0, 50)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aux);
        std::snprintf(f5->auxText3, sizeof f5->auxText3, "%s", c.aux.c_str());
        Sale("{D10}905{D15}0{D2F}" + Track(kOwnCard, "4912"));
        EXPECT_EQ(Tag(Answer(), "LO"), c.lo) << Answer();
    }
}

// A typed track longer than the card-read record holds is refused at the
// acknowledgement; it is never cut to another card's track.
TEST_F(SaleSteps, TypedTrackLongerThanTheRecordIsRefused_Mended) {
    const std::string longTrack = Track(kOwnCard, "4912") + std::string(101 - 24, '0');
    ASSERT_EQ(longTrack.size(), 101u);
    Sale("{D10}905{D15}0{D2F}" + longTrack);
    ASSERT_FALSE(clock.received.empty());
    EXPECT_EQ(clock.received.front(), "3");
    EXPECT_EQ(clock.received.size(), 1u);
    // One hundred characters fit: judged (refused as no track format).
    Sale("{D10}905{D15}0{D2F}" + longTrack.substr(0, 100));
    EXPECT_EQ(clock.received.front(), "0");
    EXPECT_EQ(Tag(Answer(), "RS"), "11");
}

// Read on the terminal: the stripe reader is armed (operation 10, ISO
// options 0x10, the detection time-out in tenths), a pass without a track
// shows the prompt again and arms the reader once more, the next track is
// judged, the ticket's card text is added and the terminal reset before the
// answer goes.
TEST_F(SaleSteps, StripeReadOnTheTerminalAfterAFailedPass) {
    optionsHook() = [](OptionValues& o) { o.DetectionTimeout = 45000; };
    std::vector<int> tenths;
    fake.copiers[10] = [&tenths](va_list args) {
        const CardReadRecord* card = va_arg(args, CardReadRecord*);
        tenths.push_back(card->timeoutTenths);
        return std::to_string(card->isoOptions) + "/" + std::to_string(card->isoRequested);
    };
    TerminalReads({"", Track(kOwnCard, "4912")});
    TraceCapture trace;
    Sale("{D10}1250", 80);
    ASSERT_GE(clock.received.size(), 2u);
    EXPECT_EQ(clock.received.front(), "0");
    EXPECT_EQ(CardCommands(), 2) << fake.sequence();
    for (const auto& call : fake.callsOf("set")) {
        if (call.command == 10) {
            EXPECT_EQ(call.args, "16/1");
        }
    }
    for (int t : tenths) EXPECT_EQ(t, 450);
    EXPECT_TRUE(trace.Contains("Scripts emis"));
    EXPECT_TRUE(trace.Contains("Reponse lue (0 / 1 / 0)"));
    const std::string answer = Answer();
    EXPECT_EQ(Tag(answer, "RS"), "01") << answer;
    EXPECT_EQ(Tag(answer, "D10_D"), "        12.50");
    EXPECT_EQ(Count(answer, "{RS}"), 1u);
    // The terminal is reset after the sale.
    EXPECT_TRUE(trace.Contains("Demande de redemarrage lecteur"));
    EXPECT_EQ(context->loopState, 0);
}

// A RUDA reader reads the stripe through the card-status command: started
// before each read, a "not yet" without a card is no track (the prompt
// again), the track read stops the watch.
TEST_F(SaleSteps, RudaReaderReadsThroughTheCardStatus) {
    fake.protocols[4] = 16;
    std::vector<int> modes;
    fake.copiers[100] = [&modes](va_list args) {
        const CardReadRecord* card = va_arg(args, CardReadRecord*);
        modes.push_back(card->mode);
        return std::string();
    };
    // get 100: the start's own read, the first read ("not yet"), the second
    // start's read, the read of the track, the stop's read.
    fake.script("get", {0, PV_NOT_YET, 0, 0, 0});
    int answered = 0;
    const std::string track = Track(kOwnCard, "4912");
    fake.writers[100] = [&answered, &track](va_list args) {
        CardReadRecord* card = va_arg(args, CardReadRecord*);
        if (++answered != 3) return;  // the starts, the stop
        card->presentCount = 1;
        card->technology = 2;
        card->status = 0;
        card->answerValid = 1;
        std::snprintf(card->eventData, sizeof card->eventData, "%s", track.c_str());
        card->eventLength = static_cast<int32_t>(track.size());
    };
    for (int i = 0; i < 4; ++i) fake.events.push_back({0, 'A'});
    Sale("{D10}905", 80);
    EXPECT_EQ(Tag(Answer(), "RS"), "01") << Answer();
    EXPECT_EQ(Tag(Answer(), "D1A"), kOwnCard);
    EXPECT_EQ(CardCommands(), 0) << "no stripe operation on a RUDA reader";
    // Started twice (one per read), then stopped once the track was read.
    ASSERT_GE(modes.size(), 3u) << fake.sequence();
    EXPECT_EQ(modes[0], 1);
    EXPECT_EQ(modes[1], 1);
    EXPECT_EQ(modes[2], 0);
}

// Failures of the terminal: its status becomes the RS and no card is judged.
TEST_F(SaleSteps, TerminalFailuresAreTracedAndReported) {
    struct Case {
        const char* op;
        const char* trace;
    } cases[] = {
        {"set", "Formatage des scripts echoue (18)"},
        {"send", "Emission des scripts echouee (18)"},
        {"get", "Lecture de la reponse aux scripts echouee (18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        fake.calls.clear();
        TerminalReads({Track(kOwnCard, "4912")});
        fake.failing = c.op;
        fake.failStatus = 18;
        TraceCapture trace;
        Sale("{D10}905");
        EXPECT_TRUE(trace.Contains(c.trace));
        const std::string answer = Answer();
        ASSERT_FALSE(answer.empty());
        EXPECT_NE(Tag(answer, "RS"), "01") << answer;
        EXPECT_EQ(Tag(answer, "D1A"), std::nullopt);
        EXPECT_EQ(context->loopState, 0);
        fake.writers.erase(10);
        fake.events.clear();
        fake.failing.clear();
    }
}

// The printing rule of the options adds its text to the approved sale's
// ticket, which goes back to the cash register when its TT asks for it.
TEST_F(SaleSteps, CardPrintingRuleAddsItsTicketToTheApprovedSale) {
    optionsHook() = [](OptionValues& o) {
        std::free(o.CardPrintingFormat);
        o.CardPrintingFormat = strdup("s7c24D4L99;CARTE MAISON #D10=6M#;");
    };
    Sale("{D10}905{TT}2{D15}0{D2F}" + Track(kOwnCard, "4912"));
    const std::string answer = Answer();
    EXPECT_EQ(Tag(answer, "RS"), "01") << answer;
    EXPECT_NE(answer.find("CARTE MAISON 9.05"), std::string::npos) << answer;
    // A refused sale gets no ticket.
    Sale("{D10}905{TT}2{D15}0{D2F}" + Track(kOwnCard, "5001"));
    EXPECT_EQ(Answer().find("CARTE MAISON"), std::string::npos) << Answer();
    std::free(Options.CardPrintingFormat);
    Options.CardPrintingFormat = nullptr;
}

// ---------------------------------------------------------------------------
// PN40
// ---------------------------------------------------------------------------

TEST_F(SaleSteps, Pn40FirstStepByReadingPhase) {
    struct Case {
        int phase;
        int abortCode;
        int step;
        const char* rs;
    } cases[] = {
        {3, 0, 3, ""}, {4, 0, 3, ""}, {1, 0, 10, "99"}, {0, 0, 10, "99"}, {3, 2, 1, ""}, {1, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase << " abort " << c.abortCode);
        record->processingMode = c.phase;
        context->abortCode = c.abortCode;
        record->step = 1;
        CopyField(record->resultCode, "");
        EXPECT_EQ(PN40_SaleStep1(), 0);
        EXPECT_EQ(record->step, c.step);
        EXPECT_STREQ(record->resultCode, c.rs);
    }
    context->abortCode = 0;
}

// Without a server the third step answers RS "31" after the LAN failure
// text; phase 4 only ends, any other phase is an internal failure.
TEST_F(SaleSteps, Pn40ThirdStepWithoutAServer) {
    record->processingMode = 3;
    record->posAnswerState = 1;
    context->connectionState = 0;
    // No server: the connection fails without a network attempt.
    Options.OfflineMode |= 0x80;
    CopyField(record->resultCode, "");
    const int64_t before = clock.slept;
    PN40_SaleStep3();
    EXPECT_STREQ(record->resultCode, "31");
    EXPECT_EQ(record->step, 10);
    EXPECT_EQ(record->processingMode, 4);
    EXPECT_GE(clock.slept - before, 3000);
    EXPECT_NE(WindowText(p5).find("ERREUR RESEAU"), std::string::npos) << WindowText(p5);
    Options.OfflineMode &= ~0x80;

    struct Case {
        int phase;
        const char* rs;
    } cases[] = {{4, ""}, {7, "99"}};
    for (const Case& c : cases) {
        record->processingMode = c.phase;
        CopyField(record->resultCode, "");
        record->step = 3;
        PN40_SaleStep3();
        EXPECT_EQ(record->step, 10);
        EXPECT_STREQ(record->resultCode, c.rs);
    }
}

// ---------------------------------------------------------------------------
// D16 from the BIN table
// ---------------------------------------------------------------------------

class BinRewrite : public AppSessionTest {
protected:
    void WriteTable(const std::string& records) {
        ASSERT_TRUE(testsupport::WriteBinTable(context->mainPath, records));
    }
    std::string Rewrite(const std::string& answer, bool allowCd8, int* result) {
        std::snprintf(buffer, sizeof buffer, "%s", answer.c_str());
        *result = ReplaceD16FromBinTable(buffer, sizeof buffer, allowCd8);
        return buffer;
    }
    char buffer[kPosBufferSize];
};

TEST_F(BinRewrite, D16IsReplacedOnlyWhenTheTableMapsTheCard_Mended) {
    const std::string visa = LuhnNumber("497010", 16);
    WriteTable(testsupport::BinRecord("497010", "497019", "A1", "B2", "     ") +
               testsupport::BinRecord("513211", "513211", "A1", "C3", "PAN  ", "400000") +
               testsupport::BinRecord("3", "3", "A1", "D4", "     "));
    struct Case {
        const char* what;
        std::string answer;
        bool allowCd8;
        int result;
        std::optional<std::string> d16;
    } cases[] = {
        {"mapped", "{SS}A{RS}00{D16}A1{D1A}" + visa + "{F}", false, 1, "B2"},
        {"not in the table", "{SS}A{RS}00{D16}A1{D1A}6011000000000004{F}", false, 0, "A1"},
        {"other selector", "{SS}A{RS}00{D16}Z9{D1A}" + visa + "{F}", false, 0, "Z9"},
        {"no D16", "{SS}A{RS}00{D1A}" + visa + "{F}", false, 0, std::nullopt},
        {"D16 not a code", "{SS}A{RS}00{D16}00_0000{D1A}" + visa + "{F}", false, 0, "00_0000"},
        {"no D1A, no c8", "{SS}A{RS}00{D16}A1{F}", true, 0, "A1"},
        {"c8 not allowed", "{SS}A{RS}00{CD}c8{D16}A1{F}", false, 0, "A1"},
        // Without a number every record is compared with its own low bound.
        // (the most specific, the later of a tie).
        {"c8 allowed, no D1A", "{SS}A{RS}00{CD}c8{D16}A1{F}", true, 1, "C3"},
        {"table rewrites the digits", "{SS}A{RS}00{D16}A1{D1A}5132110000000005{F}", false, 1, "C3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int result = -9;
        const std::string out = Rewrite(c.answer, c.allowCd8, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Tag(out, "D16"), c.d16) << out;
        if (c.result == 0) {
            EXPECT_EQ(out, c.answer) << "nothing changed";
        }
        // D1A keeps its value, is never added, and is read once.
        EXPECT_EQ(Tag(out, "D1A"), Tag(c.answer, "D1A")) << out;
        EXPECT_EQ(Count(out, "{D1A}"), Count(c.answer, "{D1A}")) << out;
        EXPECT_EQ(Count(out, "{D16}"), Count(c.answer, "{D16}")) << out;
        EXPECT_EQ(out.substr(out.size() - 3), "{F}");
    }
}

}  // namespace
