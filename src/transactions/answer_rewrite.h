// Rewrites of a server answer before it goes to the cash register: the
// card's D16 replaced by that of the BIN table, and the protected card
// number stored from the answer.
#pragma once
#include <cstddef>

// When the answer holds D16 and D1A (or, with allowCd8, CD "c8") and the
// BIN table maps the D1A value under that D16 to another code: D16 and D1A
// are disabled and written again at the end, D16 with the table's code and
// D1A with its own value (an absent D1A is never added). The lookup works on
// a copy of D1A, so the card number is never changed. 1 rewritten, 0 not
// (nothing changed).
int ReplaceD16FromBinTable(char* answer, size_t size, bool allowCd8);

// Stores the answer's protected card number (StoreSecuredPan) when the
// transaction read a card number, the option StorageCert names a
// certificate and the answer holds no D8Z. 1 stored, 0 not.
int StoreAnswerSecuredPan(const char* answer, size_t size);
