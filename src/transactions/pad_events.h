// Terminal events for the cash register (pad service CD "c18"): the request
// names the events it waits for (card in or out, chip, stripe, key, cheque,
// or the terminal information when only a reset is asked); the terminal is
// armed for them, the first event that happens is judged and answered with
// its data. The four handlers are the pad service's steps for "c18".
#pragma once
#include <cstdint>

// Expected events, held in the transaction record's readerSet during a
// "c18" request (and copied into savedEventBits for the answer).
constexpr uint32_t kEvInfo = 0x00000001u;      // terminal information (reset asked, no event)
constexpr uint32_t kEvCardOut = 0x00000008u;   // TM11
constexpr uint32_t kEvCardIn = 0x00000080u;    // TM10
constexpr uint32_t kEvChip = 0x00000800u;      // TM12
constexpr uint32_t kEvIso2 = 0x00008000u;      // TM13
constexpr uint32_t kEvCheque = 0x00080000u;    // TM15
constexpr uint32_t kEvKey = 0x00800000u;       // TM14
constexpr uint32_t kEvPrompts = 0x08000000u;   // a tag with the value 2: show the wait messages
constexpr uint32_t kEvPrepared = 0x40000000u;  // set by the start handler
constexpr uint32_t kEvChipArmed = 0x80000000u; // chip presence armed
// Every event the cash register can ask.
constexpr uint32_t kEvCardEvents = kEvCardOut | kEvCardIn | kEvChip | kEvIso2;
constexpr uint32_t kEvAllEvents = kEvCardEvents | kEvCheque | kEvKey;

// Acknowledgement codes of the start handler.
constexpr int kEvAckAccepted = 0;
constexpr int kEvAckNothing = 3;
constexpr int kEvAckOutOfOrder = 6;
constexpr int kEvAckTagFailure = 8;

// Start (step 0): reads TM10 to TM16 and TM0 of the POS request, sets the
// event bits and the time-out, keeps the expected tags for the answer.
// 0, 3 (no event), 6 (events out of order) or 8 (work message failure).
int PadEventParse();
// Arming (step 1); retry is 1 on the first call. 0 when armed (the step is
// set), 1 when nothing is to be armed, 18 after a second link failure, else
// the status of the failing command.
int PadEventStart(int retry);
// Reading (step 3): 0 (outcome in the step, RS and the card-read state),
// 1 no section of the expected reader, 18 link failure, 32 no card, or the
// status of the judged event.
int PadEventRead();
// Answer: appends the event tags to the POS answer being built (RS "99"
// when they cannot be written).
void PadEventAnswer();

// Looks whether a card is already in the reader before card events are
// armed: 0 (card-read state set), 1 unknown answer, or a status.
int DetectCardForEvents();
// Judges a chip, stripe or cheque answer: 0 to go on (outcome in the step,
// RS and the card-read state), 1 when the answer has no section of that
// reader.
int EventChipResult();
int EventIso2Result();
int EventChequeResult();
// Writes TM80 "TM12" and TM81 (the chip data) into the answer: 0, or 1 when
// the data are not well formed or cannot be written.
int PadChipData();
