// Search of the payment terminal when it does not answer on its link: on
// the serial ports COM1 to COM20, at other line speeds, or by switching the
// terminal's protocol between DORAN and RUDA. Each try rewrites the
// physical configuration of the card reader's communication resource
// ("Driver" or "Vpsl"), opens the port again and sends the soft reset
// "9001" to see whether the terminal answers. Main thread only.
#pragma once

// The names the port search tries, "COM1" to this one.
constexpr int kPortSearchLastCom = 20;
// Line parameters the protocol switch gives each protocol.
inline constexpr const char kRudaLineParameters[] = "7018";
inline constexpr const char kDoranLineParameters[] = "6028";

// Sets a key of the reader's physical configuration ("Driver" or "Vpsl"),
// opens the port with it and sends "9001": 1 the terminal answered, 0 it
// refused, -1 the port cannot be set up (no reader resource, configuration
// not written, device missing or held) or, for a terminal that is not
// RUDA, no answer event came within 12.5 s.
int TryPhysicalParameter(const char* key, const char* value);
// "COM1" to "COM20" in order: 1 at the first port where the terminal
// answers, else 0. A name whose device does not exist, is held by another
// open (another process, or another resource of this till), or is the
// device of another resource of this till's table, is skipped without
// touching the configuration.
int TryAllComPorts();
// The port search: first the protocol switch (ChangeTerminalParameters);
// with "CheckCom" 0, its result (1 when that was 0). Then, unless
// "SwitchTerminal" is 1, "ZNP_DSP_USER_OTHER_FIND_COM" on "P5" and the try
// of every port: 1 found; 0 not found, the "Driver" put back and the port
// opened with it again; -1 without the reader's resource or a "Driver" of
// more than three characters.
int FindTerminalComPort();
// The speed search ("CheckSpeed" 1): "ZNP_DSP_USER_OTHER_FIND_SPEED" on
// "P5", then the "Vpsl" with its first character '6', '5', '4' (the one it
// has skipped): 1 found; 0 off or not found (the "Vpsl" put back, the port
// opened with it again); -1 without the reader's resource or a "Vpsl" of
// more than three characters.
int FindTerminalSpeed();
// The protocol switch ("SwitchTerminal" 1): "PRO_<port>" of "med" DORAN
// becomes RUDA (line parameters 7018, protocol 16), RUDA becomes DORAN
// (6028, protocol 2), in "med" and in the first "EFT_DSP" function of "dsp";
// the reader (4) and the display (0) take the new protocol on a new link,
// the port is opened with the new "Vpsl" and the terminal restarted
// ("9001"). 0 switched; -1 off, or a failure (traced under
// "[CHANGE READER]"), including a "PRO" that is neither DORAN nor RUDA (then
// nothing is written).
int ChangeTerminalParameters();
