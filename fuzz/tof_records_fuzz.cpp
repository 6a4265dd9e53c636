// Fuzz target of the offline transaction files' readers on files of any
// content: the input, cut at each "@@@", gives the header "oper", the record
// file "ses0" and the verification file "verif" of the session's WTRS. The
// state, the next record to send, the records by sequence, the
// verification search and the totals are read; nothing may crash, a loaded
// request stays inside its buffer, and nothing is written outside WTRS.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_session.h"
#include "offline/tof_files.h"

namespace {

std::vector<std::string> Split(const std::string& input) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = input.find("@@@", from);
        parts.push_back(input.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 3;
    }
    parts.resize(3);
    return parts;
}

void CheckRequestBuffer(EFTCBox* ctx) {
    Check(std::memchr(ctx->serverRequest, '\0', sizeof ctx->serverRequest) != nullptr, "request not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static EFTCBox* ctx = OpenFuzzSession("/tmp/znp-fuzz-tof-XXXXXX");
    namespace fs = std::filesystem;
    const std::string root = FuzzSessionDirectory();
    const std::string wtrs = root + "/WTRS";
    std::error_code ec;
    fs::remove_all(wtrs, ec);
    fs::create_directory(wtrs);
    const std::vector<std::string> parts = Split(std::string(reinterpret_cast<const char*>(data), size));
    const char* bases[] = {"oper", "ses0", "verif"};
    for (int i = 0; i < 3; ++i)
        if (!parts[size_t(i)].empty()) std::ofstream(wtrs + "/" + bases[i] + "_00.wt", std::ios::binary) << parts[size_t(i)];
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(root)) before.push_back(entry.path().filename().string());

    int stored = 0, sent = 0, verif = 0;
    const int state = TOF_TrsFileGetState(ctx, &stored, &sent, &verif);
    if (state > 0) Check(sent <= stored && stored >= 0 && sent >= 0 && verif >= 0, "state counters");
    for (int type : {1, 0}) {
        const int next = TOF_TrsFileGetNextRequestToSend(ctx, type);
        Check(next <= 2, "next result");
        CheckRequestBuffer(ctx);
    }
    for (int index : {0, 1, 2, 99, 100}) {
        int status = -1;
        const int one = TOF_TrsGetOneTransactionBySequence(ctx, 1, index, &status);
        Check(one <= 1 && status >= 0 && status <= 2, "sequence result");
        CheckRequestBuffer(ctx);
    }
    static char request[kTofRequestRoom + 1];
    char key[kTofKeyRoom];
    static char refusedKeys[kTofRefusedKeysRoom];
    int refused = 0;
    int64_t sum = 0;
    for (const char* e7 : {"", "123", "ABC"}) {
        if (TOF_TrsFileGetRequest(ctx, 20, e7, "", request, key, &refused, &sum, refusedKeys) == 0) {
            Check(std::memchr(request, '\0', sizeof request) != nullptr, "verif request not terminated");
            Check(std::memchr(key, '\0', sizeof key) != nullptr && std::strncmp(key, "2_", 2) == 0, "verif key");
            Check(std::memchr(refusedKeys, '\0', sizeof refusedKeys) != nullptr, "refused keys");
            Check(refused >= 0 && sum >= 0, "verif counts");
        }
    }
    int pending = 0;
    int64_t totalAmount = 0, totalVerif = 0;
    if (TOF_TrsFileGetOperParams(ctx, &pending, &totalAmount, &totalVerif) == 0)
        Check(totalAmount >= 0 && totalVerif >= 0, "totals");

    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(root)) after.push_back(entry.path().filename().string());
    Check(after == before, "a file was written outside WTRS");
    return 0;
}
