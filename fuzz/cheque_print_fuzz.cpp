// Fuzz target of the cheque's CMC7 line check and of the text written on a
// cheque: the input gives a line, a print format, the server's answer tags
// and an amount. The check answers 1, 0 or -1 (with a position from 1 to
// 35) and agrees with the layout; the masked line hides every digit between
// the cheque number and the last five characters; the print text never
// passes its 100 characters (a guard behind the area stays untouched),
// ends with the amount, and holds no lower-case letter.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/card_masking.h"
#include "fuzz_check.h"
#include "fuzz_cursor.h"
#include "transactions/cheque_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size > 20000) return 0;
    Cursor in(input, size);
    const uint32_t amount = static_cast<uint32_t>(in.byte()) << 24 | static_cast<uint32_t>(in.byte()) << 16 |
                            static_cast<uint32_t>(in.byte()) << 8 | in.byte();
    const std::string line = in.text(120);
    const std::string format = in.text(250);
    const std::string answer = in.text(250) + in.text(250) + in.text(250);

    int badPos = 0;
    char badChar = 0;
    const int check = Cmc7LineCheck(line.c_str(), line.size(), &badPos, &badChar);
    Check(check == 1 || check == 0 || check == -1, "check result");
    Check((check == 0) == (line.size() != 35), "length verdict");
    if (check == -1) {
        Check(badPos >= 1 && badPos <= 35, "refused position");
        Check(line[static_cast<size_t>(badPos - 1)] == badChar, "refused character");
        Check(std::isdigit(static_cast<unsigned char>(badChar)) == 0, "a digit refused");
    }
    if (check == 1) {
        for (size_t i = 0; i < line.size(); ++i) {
            const bool letterPlace = i == 0 || i == 8 || i == 21 || i == 34;
            Check(std::isdigit(static_cast<unsigned char>(line[i])) != 0 || letterPlace, "letter out of place");
        }
    }

    char masked[128];
    Check(MaskCmc7Line(line.c_str(), masked, sizeof masked) == 1, "mask refused");
    const size_t n = std::strlen(masked);
    Check(n == strnlen(line.c_str(), sizeof masked - 1), "masked length");
    for (size_t i = 9; i + 5 < n; ++i)
        Check(std::isdigit(static_cast<unsigned char>(masked[i])) == 0, "digit left in the masked line");

    constexpr size_t kGuard = 32;
    char out[kChequePrintTextMax + 1 + kGuard];
    std::memset(out, 0x5A, sizeof out);
    std::string why;
    const int length = BuildChequePrintText(format.c_str(), answer.c_str(), amount, line.c_str(), line.c_str(),
                                            format.c_str(), out, &why);
    for (size_t i = kChequePrintTextMax + 1; i < sizeof out; ++i) Check(out[i] == 0x5A, "written past the text");
    if (length < 0) {
        Check(!why.empty(), "refusal without a reason");
        Check(out[0] == '\0', "refused text left in the area");
        return 0;
    }
    Check(static_cast<size_t>(length) <= kChequePrintTextMax, "text beyond 100 characters");
    Check(std::strlen(out) == static_cast<size_t>(length), "length of the text");
    char amountText[24];
    std::snprintf(amountText, sizeof amountText, "%lu.%02lu*", static_cast<unsigned long>(amount / 100),
                  static_cast<unsigned long>(amount % 100));
    const size_t a = std::strlen(amountText);
    Check(static_cast<size_t>(length) >= a && std::strcmp(out + length - a, amountText) == 0, "amount not last");
    for (int i = 0; i < length; ++i)
        Check(std::islower(static_cast<unsigned char>(out[i])) == 0, "lower-case letter in the text");
    return 0;
}
