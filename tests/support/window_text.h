// What a console window shows: its non-blank lines, trailing blanks cut,
// each followed by '|'.
#pragma once
#include <string>

#include "periph/console_windows.h"

namespace testsupport {

inline std::string WindowText(KT_TEXT_WINDOW* window) {
    std::string text;
    for (int i = 0; window != nullptr && i < window->text->rows; ++i) {
        std::string line(TWI_GetLine(window, i), static_cast<size_t>(window->text->width));
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) text += line + "|";
    }
    return text;
}

}  // namespace testsupport
