// A recording terminal fake whose display (any function but the card
// reader's, 4) answers every text at once, so that screens shown on "E5"
// never wait; the reader's events come from the fake's queue. The card-read
// operation (10 of function 4) can be made to fail at its set-up, its send or
// its result with a given status.
#pragma once
#include <cstdarg>
#include <string>

#include "support/epap_fake.h"

namespace testsupport {

class AnsweringTerminal : public EpapFake {
public:
    int waitEvent(int function, int timeoutMs, char* event) override {
        if (function == 4) return EpapFake::waitEvent(function, timeoutMs, event);
        if (event != nullptr) *event = 'A';
        return 0;
    }
    int setCommand(int function, int command, va_list args) override {
        lastSet = command;
        const int status = EpapFake::setCommand(function, command, args);
        return command == 10 && failing == "set" ? failStatus : status;
    }
    int sendScript() override {
        const int status = EpapFake::sendScript();
        return lastSet == 10 && failing == "send" ? failStatus : status;
    }
    int getResult(int function, int command, va_list args) override {
        if (command == 10 && failing == "get") {
            calls.emplace_back("get", function, command);
            return failStatus;
        }
        return EpapFake::getResult(function, command, args);
    }
    std::string failing;  // "set", "send" or "get" of the card read
    int failStatus = 0;
    int lastSet = -1;
};

}  // namespace testsupport
