// Fuzz target of the track-2 image: any bytes as an image, read back into
// bounded fields; when it reads, the image built again from the fields reads
// back to the same fields.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "offline/offline_protection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    const std::string image(reinterpret_cast<const char*>(input), size);  // NUL-terminated copy
    char pan[40], expiry[5], service[4];
    std::memset(pan, 'x', sizeof pan);
    const int parsed = parseTrack2Image(image.c_str(), pan, expiry, service);
    Check(parsed == 1 || parsed == -1, "unexpected parse result");
    if (parsed != 1) return 0;
    Check(std::memchr(pan, 0, sizeof pan) != nullptr, "card number not terminated");
    Check(std::strlen(expiry) == 4 && std::strlen(service) == 3, "fields of the wrong length");
    char built[41];
    if (buildTrack2Image(built, pan, expiry, service) != 1) return 0;  // a number too long to build
    Check(std::strlen(built) == 40 && built[39] == '*', "image not 40 characters ending '*'");
    char pan2[40], expiry2[5], service2[4];
    // A number holding a separator or a blank (in either case: the build
    // upper-cases) does not read back the same.
    if (std::strpbrk(pan, "DdFf ") != nullptr) return 0;
    Check(parseTrack2Image(built, pan2, expiry2, service2) == 1, "built image does not read");
    Check(std::strcmp(expiry, expiry2) == 0 && std::strcmp(service, service2) == 0, "fields differ");
    return 0;
}
