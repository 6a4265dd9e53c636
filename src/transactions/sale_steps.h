// Sale steps of the terminal-service state that replace some pad-service
// steps: the "s7" sale paid with the retailer's own card (its stripe read on
// the terminal and judged here, without a server) and the two steps of a
// pad-service request on a "PN40" resource (a server authorisation).
#pragma once

// "s7" step 0: acknowledges the request ('0', or '3' without a usable D10,
// which ends it); a track typed at the cash register (D15 "0" and D2F) goes
// straight to step 3.
int S7_SaleInit();
// "s7" step 1: arms the terminal's stripe reader (step 2, the echo wait) or
// leaves the step at 10 when the terminal refused.
int S7_ReadIsoTrack();
// "s7" step 3: reads the terminal's answer and judges the track: RS "01"
// for a "504526" card that has not expired, "11" otherwise; no track read
// asks for it again (step 1).
int S7_ReadIsoTrackAnswer();
// "s7" answer: builds the answer (RS, and with "01" the card tags and the
// amount), spools its ticket, resets the terminal and writes the answer to
// the cash register. The result of BuildPosAnswer when it fails, else 1.
int S7_SaleAnswer();

// "PN40" step 1: reading phases 3 and 4 go to step 3, others end (status 1).
int PN40_SaleStep1();
// "PN40" step 3: in reading phase 3 the server exchange (connecting first
// when needed), the BIN table's D16 in the answer and its ticket; without a
// server RS "31".
int PN40_SaleStep3();
