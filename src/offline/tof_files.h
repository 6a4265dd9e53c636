// The offline transaction files ("TOF"): the header "oper" with the counters,
// the record files "ses<n>" with the stored requests and the verification
// file "verif", all parameter text files in the till's "WTRS" directory,
// read and written through the box's text manager. Every write is an atomic
// rewrite of one file; the operations write in an order that a kill at any
// point leaves consistent (records before the header that counts them, a
// mark before the header that moves FOOT, a zeroed header before a purge
// deletes).
#pragma once
#include <cstdint>

struct EFTCBox;

// File bases and keys.
inline constexpr const char* kTofHeader = "oper";
inline constexpr const char* kTofVerif = "verif";
inline constexpr const char* kTofRecordBase = "ses%d";  // index / 100
inline constexpr const char* kTofRecordKey = "%u_%04d";  // 1 card, 0 cheque
inline constexpr const char* kTofVerifKey = "2_%04d";
// Header keys, in the order of the file.
inline constexpr const char* kTofHeadCard = "HEAD_CARD";
inline constexpr const char* kTofHeadCheck = "HEAD_CHECK";
inline constexpr const char* kTofHeadVerif = "HEAD_VERIF";
inline constexpr const char* kTofFootCard = "FOOT_CARD";
inline constexpr const char* kTofFootCheck = "FOOT_CHECK";
inline constexpr const char* kTofNbRefused = "NB_REFUSED";
inline constexpr const char* kTofNbVerif = "NB_VERIF";
inline constexpr const char* kTofTotalAmount = "TOTAL_AMOUNT";
inline constexpr const char* kTofTotalVerif = "TOTAL_VERIF";
// Record statuses (7 characters, before the request).
inline constexpr const char* kTofStatusNew = "-     -";
inline constexpr const char* kTofStatusOk = "- OK  -";
inline constexpr const char* kTofStatusRefused = "-REFUS-";
inline constexpr int kTofStatusLength = 7;
// The store is full at this many records.
inline constexpr int kTofFullCount = 9999;
// Room of a stored request.
inline constexpr int kTofRequestRoom = 10240;
// Room of the list of refused verification keys (TOF_TrsFileGetRequest)
// and of a verification key ("2_%04d").
inline constexpr int kTofRefusedKeysRoom = 4096;
inline constexpr int kTofKeyRoom = 10;
// Record kinds.
inline constexpr int kTofCheque = 0;
inline constexpr int kTofCard = 1;
inline constexpr int kTofVerifKind = 2;

// Empties the store: the header with nine zero keys, every other file of
// WTRS deleted. 1, or a negative code.
int TOF_TrsFileEpure(EFTCBox* ctx);
// Stores the context's server request as the next record of the kind (1
// card, 0 cheque) and counts it; with addAmount the amount joins
// TOTAL_AMOUNT. 1, or a negative code.
int TOF_TrsFileAddRequest(EFTCBox* ctx, int type, int addAmount, int64_t amount);
// Stores the server request as the next verification request: 0, or a
// negative code.
int TOF_TrsFileAddVerifRequest(EFTCBox* ctx, int addAmount, int64_t amount);
// Loads the next record to send (FOOT+1) of the kind into the context's
// server request: 1 loaded, 2 loaded but already marked (a kill came
// between its mark and the header: complete it with TOF_TrsFileOneMoreSent,
// never send it again), 0 nothing to send (the buffer untouched), -8 the
// record is missing (TOF_TrsFileOneMoreSent skips it), other negative
// codes on error.
int TOF_TrsFileGetNextRequestToSend(EFTCBox* ctx, int type);
// Marks the record FOOT+1 with the server's verdict (RS of the server
// answer; resultCode above 9 counts a refusal) and moves FOOT on. A record
// already marked keeps its mark (nothing read from the answer); a missing
// one is skipped and counted refused. 1, or a negative code.
int TOF_TrsFileOneMoreSent(EFTCBox* ctx, int type, int amountFlag, int resultCode);
// Counters of the store: stored (HEAD_CARD + HEAD_CHECK), sent (FOOT_CARD +
// FOOT_CHECK), pending verifications (NB_VERIF). 1, 2 when records were
// refused, 0 without WTRS, negative on error.
int TOF_TrsFileGetState(EFTCBox* ctx, int* stored, int* sent, int* pendingVerif);
// Loads the record of the kind at index (from 1) into the server request:
// 1, 0 none (beyond HEAD or missing); status 1 accepted, 2 refused, 0 else.
int TOF_TrsGetOneTransactionBySequence(EFTCBox* ctx, int type, int index, int* status);
// HEAD_VERIF and NB_VERIF: 0, or a negative code.
int TOF_TrsFileGetVerifCounters(EFTCBox* ctx, int* headVerif, int* nbVerif);
// Pending count (NB_VERIF + HEAD_CARD - FOOT_CARD) and both totals: 0, or a
// negative code.
int TOF_TrsFileGetOperParams(EFTCBox* ctx, int* pending, int64_t* totalAmount, int64_t* totalVerif);
// Finds the pending verification request a write refers to (E7, else D17,
// else the newest without either): 0 found (request, key, refused count and
// amount sum of the candidates; refusedKeys, when given, lists the other
// candidates separated by '/', at most kTofRefusedKeysRoom bytes; keys
// beyond the room are neither listed nor counted), -1 none. key needs
// kTofKeyRoom bytes, request kTofRequestRoom + 1. Nothing is written.
int TOF_TrsFileGetRequest(EFTCBox* ctx, int highest, const char* e7, const char* d17, char* request,
                          char* key, int* refused, int64_t* amountSum, char* refusedKeys = nullptr);
// Lowers NB_VERIF for a used request and the refused ones; with subtract,
// TOTAL_VERIF loses the amount. 0, or a negative code.
int TOF_TrsFileSetVerifParams(EFTCBox* ctx, int headVerif, int nbVerif, int refused, int subtract,
                              int64_t amount);
// Marks a verification request as used ("- OK  -"): 1, or a negative code.
int TOF_TrsFileSetVerifSent(EFTCBox* ctx, const char* key);
// TOTAL_AMOUNT (verif 0) or TOTAL_VERIF (verif 1) plus or minus amount: 1;
// -1 when subtracting more than the total (nothing changed).
int TOF_updateTotalAmount(EFTCBox* ctx, int64_t amount, int add, int verif);
// Takes back the last record of the kind (1 card, 0 cheque, 2 verif): HEAD
// (and NB_VERIF) and the totals restored in one header rewrite; the record
// stays on disk uncounted. 1, or a negative code.
int TOF_TrsFileCancelLast(EFTCBox* ctx, int type);
// Stores a write (the server request) as the next card record and, in the
// same header rewrite that counts it, consumes the verification request
// usedKey and refuses the refusedCount keys of refusedKeys ('/'-separated);
// with subtractVerif TOTAL_VERIF loses verifSum. 1, or a negative code.
int TOF_TrsFileAddWriteRequest(EFTCBox* ctx, int addAmount, int64_t amount, const char* usedKey,
                               const char* refusedKeys, int refusedCount, int64_t verifSum,
                               int subtractVerif);
