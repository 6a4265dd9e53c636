// A client message box of the program connected over loopback TCP to a
// simulator's port, its request half ready to send: K "1", A "1400" and
// the body given.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "comm/message_box.h"
#include "comm/network_dispatch.h"

// The box (a time-out of 5 s), or null with the benchmark skipped.
inline KTX_WSERV* ConnectLoopbackBox(benchmark::State& state, uint16_t port, const std::string& body) {
    const std::string service = std::to_string(port);
    KTX_WSERV* box = KTX_NewClientBox(1, 0);
    if (KTX_ClientNetStart(box, WNET_TYPE_TCP, service.c_str(), service.c_str(), "127.0.0.1", "127.0.0.1", "", "", 0,
                           0, "", "") < 0) {
        state.SkipWithError("cannot connect the box");
        KTX_CloseClientBox(box, 1);
        return nullptr;
    }
    KTX_SetTimeOutAndModes(box, 5000, 0, 0);
    KTM_WPRO* mess = box->mess;
    KTM_PutArg(mess, 'K', "1", 1);
    KTM_PutArg(mess, 'A', "1400", 1);
    std::memcpy(KTM_GetRequestMessage(mess), body.data(), body.size());
    mess->request->mLength = static_cast<uint32_t>(body.size());
    return box;
}
