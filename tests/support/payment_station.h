// One till for card payments end to end, free of the test framework (tests
// and benchmarks use it alike): a copy of the example tree whose terminal
// line is a pseudo-terminal answered by the RUDA terminal simulator, its
// payment servers (PRINCIPAL, SECOURS, TERTIAIRE) played by acquirer
// simulators in clear or over TLS, "znpop" options replaced as asked, a POS
// number of its own, and the client library opening the till (which starts
// a private copy of trv_71). Everything goes in the destructor: the library
// instance is closed (the program ends; one that does not is killed and the
// shared objects named after it removed), the simulators stop, the
// directory is removed, and so is every shared object named after the
// program; the POS number's lock goes when the process ends.
//
//   testsupport::PaymentStationSetup setup;
//   setup.servers = {"default answer reply rs=00"};       // PRINCIPAL only
//   testsupport::PaymentStation till(setup);
//   std::string error, answer;
//   int ack = -1;
//   if (!till.Start(&error) || !till.Send({{"SV", "s0"}, {"CD", "c1"}, {"D10", "500"}}, &ack, &error) ||
//       !till.WaitAnswer(30000, &answer, &error)) ...
//   PaymentStation::Tag(answer, "RS")                      // "00"
//   till.terminal().exchanges(), till.server(0).requests()
//
// Setup:
//   terminal   the RUDA simulator's scenario ("card FILE" relative to the
//              source tree's tools/rudasim/scenarios); by default the chip
//              card of card_sim and no event queued (push one with
//              terminal().pushEvent once the card request came)
//   servers    one acquirer scenario per server, in order; kNobodyListens
//              for a port where nothing listens (the connection is refused)
//   tls        the test certificates: the servers use "localhost.crt", the
//              till checks them against the root CA
//   options    "znpop" keys replaced (or added) with these values
//   lineTrace  the terminal line's trace mode ("LGT_0" of "com": "WANALY",
//              "SQLITE"); the trace then goes to WLOG/pinpad.log
//   directories  made in the till before it starts ("WOut": the spool
//              files of the printer windows)
//   programStreams  the program's standard output and error kept in
//              "program.out" and "program.err" of the till (the library
//              starts it with /dev/null): the program file is then a script
//              that runs the program (".bin/<name>") with them, and with
//              programArguments after the library's own
//   chequeDriver, chequeDevice  a cheque reader (function 3, "EFT_CM7") on
//              a serial line of its own (link 1): the device path of the
//              line (a pseudo-terminal the test opened, e.g. a cheque_sim
//              slave) and the reader's kind ("D5500", "M4400", "OLVAR")
//   environment  variables the program gets at Start (the library's spawn
//              inherits this process's environment: they are set only
//              around the opening); Restart gives its own
// WaitAnswer with a reply function answers the program's own requests to
// the cash register (texts on "P5", key waits, flash informations) as the
// test says, until the answer comes.
// Stop() ends the program through the library and keeps the directory;
// Restart() opens the till again on the same directory, simulators and
// servers (after Stop, or after its program was killed).
// Every function returns false with the reason in *error when it fails.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "linesim/line_sim.h"
#include "netsim/acquirer.h"
#include "rudasim/ruda_terminal.h"
#include "support/config_tree.h"
#include "support/net_config.h"
#include "support/signed_file_writer.h"
#include "support/station_lock.h"
#include "support/tls_pki.h"
#include "support/znp_dll_loader.h"

namespace testsupport {

using TagList = std::vector<std::pair<std::string, std::string>>;

struct PaymentStationSetup {
    static inline const std::string kNobodyListens = "<nobody listens>";
    std::string terminal = "card ../../cardsim/scenarios/chip_card.scn\n";
    std::vector<std::string> servers;
    const TestPki* tls = nullptr;
    TagList options;
    std::string lineTrace;
    std::vector<std::string> directories;
    bool programStreams = false;
    std::vector<std::string> programArguments;
    TagList environment;
    std::string chequeDriver;
    std::string chequeDevice;
};

// Variables set for the life of the object, the previous values put back.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const TagList& env) {
        for (const auto& [name, value] : env) {
            const char* old = getenv(name.c_str());
            saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class PaymentStation {
public:
    static constexpr uint32_t kCapacity = 10241;

    explicit PaymentStation(PaymentStationSetup setup) : setup_(std::move(setup)) {}
    ~PaymentStation() {
        if (id_ != 0) Library().Close(id_, 0);
        EndStuckProgram();
        for (auto& s : servers_)
            if (s) s->stop();
        for (int fd : refusing_) close(fd);
    }
    PaymentStation(const PaymentStation&) = delete;
    PaymentStation& operator=(const PaymentStation&) = delete;

    // Builds the till and opens it through the library.
    bool Start(std::string* error) {
        if (!dir_.ok()) return Fail(error, "the example tree could not be copied");
        ZnpDll& dll = Library();
        if (!dll.error.empty()) return Fail(error, "client library: " + dll.error);
        if (!StartTerminal(error) || !StartServers(error) || !WriteOptions(error) || !WriteLineTrace(error) ||
            !WriteChequeReader(error))
            return false;
        for (const std::string& d : setup_.directories) {
            std::error_code ec;
            std::filesystem::create_directories(dir_.file(d), ec);
            if (ec) return Fail(error, d + " could not be made: " + ec.message());
        }
        const std::string program = dir_.file(ProgramName());
        if (!InstallProgram(program, error)) return false;
        return Open(setup_.environment, error);
    }

    // Opens the till again on its directory, simulators and servers, with
    // these variables for the program (none of Start's).
    bool Restart(std::string* error, const TagList& environment = {}) {
        Stop();
        return Open(environment, error);
    }

    bool Open(const TagList& environment, std::string* error) {
        int opened = 0;
        {
            ScopedEnvironment scoped(environment);
            opened = Library().OpenStation(&id_, pos_, dir_.file(ProgramName()), dir_.file("ECHANGES.LOG"));
        }
        if (opened != 0 || id_ == 0) {
            id_ = 0;
            return Fail(error, "SZelApiOpen gave " + std::to_string(opened));
        }
        return true;
    }

    // Closes the till through the library: the program ends (killed after
    // the library's wait); the directory stays.
    void Stop() {
        if (id_ != 0) Library().Close(id_, 0);
        id_ = 0;
        EndStuckProgram();
    }

    // Sends one request built with the tag exports; *ack: the library's
    // acknowledgement.
    bool Send(const TagList& tags, int* ack, std::string* error) {
        ZnpDll& dll = Library();
        std::vector<char> message(kCapacity);
        if (dll.WriteInit(id_, message.data(), kCapacity) != 1) return Fail(error, "ATAG_WriteInitForInstance failed");
        std::string sv;
        for (const auto& [code, value] : tags) {
            if (code == "SV") sv = value;
            if (dll.SetStringVal(id_, code.c_str(), value.c_str()) != 1) return Fail(error, "cannot set tag " + code);
        }
        const uint32_t capacity = kCapacity;
        *ack = dll.Send(id_, sv.c_str(), message.data(), &capacity);
        return true;
    }

    // Sends a request given as its whole tag text (the library adds SS and
    // PS): values the tag writer refuses, such as a tag message inside a
    // tag. *ack: the library's acknowledgement.
    bool SendRaw(const std::string& text, const std::string& sv, int* ack, std::string* error) {
        if (text.size() + 1 > kCapacity) return Fail(error, "raw request too long");
        std::vector<char> message(kCapacity, '\0');
        std::memcpy(message.data(), text.data(), text.size());
        const uint32_t capacity = kCapacity;
        *ack = Library().Send(id_, sv.c_str(), message.data(), &capacity);
        return true;
    }

    // The next answer of the program within timeoutMs, answering the flash
    // informations (SV "s11") that come before it.
    bool WaitAnswer(int timeoutMs, std::string* answer, std::string* error) {
        return WaitReplying(timeoutMs, answer, error, {"s11"}, [](const std::string& flash) -> std::optional<TagList> {
            return TagList{{"SV", "s11"}, {"CD", Tag(flash, "CD").value_or("")}, {"D3G", "recu"}};
        });
    }

    // The program's own requests to the cash register (SV "s5", "s6",
    // "s11") given to reply, in order, until the answer comes: reply gives
    // the tags to send back, or nullopt to send nothing (texts shown or
    // printed).
    using ProgramRequestReply = std::function<std::optional<TagList>(const std::string& request)>;
    bool WaitAnswer(int timeoutMs, std::string* answer, std::string* error, const ProgramRequestReply& reply) {
        return WaitReplying(timeoutMs, answer, error, {"s5", "s6", "s11"}, reply);
    }

    // The value of a tag of a tag message ({CODE}value...{F}); nullopt when
    // absent.
    static std::optional<std::string> Tag(const std::string& message, const std::string& code) {
        const std::string key = "{" + code + "}";
        const size_t at = message.find(key);
        if (at == std::string::npos) return std::nullopt;
        const size_t from = at + key.size();
        return message.substr(from, message.find('{', from) - from);
    }

    // Closes the library instance now (SZelApiClose, which ends the
    // program): its result.
    int Close() {
        const int closed = Library().Close(id_, 0);
        id_ = 0;
        return closed;
    }
    // The processes of this till's program file still there.
    std::vector<int> ProgramProcesses() const {
        std::vector<int> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string comm = ReadFileText(entry.path().string() + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (comm == ProgramName()) found.push_back(std::stoi(pid));
        }
        return found;
    }
    // The shared objects (/dev/shm) named after this till: its program file
    // and its POS number.
    std::vector<std::string> SharedObjects() const {
        const std::string pos = std::to_string(pos_);
        const std::string names[] = {ProgramName(), "TRVOK" + pos + ".", "TALVO" + pos + ".", "SHTPIPE" + pos + ".",
                                     "KT_SEM_COM_" + pos + "00."};
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
            const std::string name = entry.path().filename().string();
            for (const std::string& n : names)
                if (name.find(n) != std::string::npos) found.push_back(name);
        }
        return found;
    }

    rudasim::RudaSim& terminal() { return *terminal_; }
    // Server i (0 PRINCIPAL, 1 SECOURS, 2 TERTIAIRE); only for those that
    // listen.
    netsim::AcquirerSim& server(size_t i) { return *servers_.at(i); }
    const TempDir& dir() const { return dir_; }
    uint32_t pos() const { return pos_; }

private:
    // Messages of the program until one whose SV is not among services (the
    // answer); those before it go to reply, which gives the tags sent back.
    bool WaitReplying(int timeoutMs, std::string* answer, std::string* error, const std::vector<std::string>& services,
                      const ProgramRequestReply& reply) {
        ZnpDll& dll = Library();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<char> text(kCapacity);
        for (;;) {
            int waited = 7;
            while (waited == 7 && std::chrono::steady_clock::now() < end) waited = dll.Wait(id_, 100);
            if (waited != 0) return Fail(error, "no answer (SZelApiWaitSynchro gave " + std::to_string(waited) + ")");
            char service[8] = {};
            uint32_t room = kCapacity;
            if (dll.Get(id_, service, text.data(), &room) != 0) return Fail(error, "SZelApiGetMessage failed");
            *answer = text.data();
            const std::string sv = Tag(*answer, "SV").value_or("");
            bool request = false;
            for (const std::string& s : services) request = request || sv == s;
            if (!request) return true;
            const std::optional<TagList> tags = reply(*answer);
            if (!tags) continue;
            int ack = -1;
            if (!Send(*tags, &ack, error)) return false;
            if (ack != 0) return Fail(error, "reply to " + sv + " acknowledged " + std::to_string(ack));
        }
    }

    static ZnpDll& Library() {
        static ZnpDll dll;
        static const bool loaded = dll.Load();
        (void)loaded;
        return dll;
    }
    static bool Fail(std::string* error, const std::string& why) {
        *error = why;
        return false;
    }

    // The program file's name (its process name too).
    std::string ProgramName() const { return "trv_71_pay_" + std::to_string(pos_); }

    // A program that did not end on the close (stuck in a loop) is killed,
    // and the shared objects left, named after its file and its POS number,
    // are removed.
    void EndStuckProgram() {
        for (int pid : ProgramProcesses()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Whatever a program ended from outside (here, or by the library
        // after its grace time) left behind goes too.
        std::error_code ec;
        for (const std::string& name : SharedObjects()) std::filesystem::remove("/dev/shm/" + name, ec);
    }

    bool StartTerminal(std::string* error) {
        std::string why;
        const std::string base = std::string(ExampleTreePath()) + "/../tools/rudasim/scenarios";
        auto scenario = rudasim::RudaScenario::Parse(setup_.terminal, base, &why);
        if (!scenario) return Fail(error, "terminal scenario: " + why);
        terminal_ = std::make_unique<rudasim::RudaSim>(std::move(*scenario));
        if (!terminal_->start()) return Fail(error, "the terminal simulator did not start");
        why = linesim::SetDriver(dir_.file("WCFG/pinpad.cfg"), terminal_->slaveName());
        if (!why.empty()) return Fail(error, "terminal line: " + why);
        return true;
    }

    // A loopback port bound but not listening: a connection is refused, and
    // no one else gets the port while the till runs.
    bool RefusingPort(int* port, std::string* error) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (fd >= 0) close(fd);
            return Fail(error, "no port for a server that does not listen");
        }
        refusing_.push_back(fd);
        *port = ntohs(a.sin_port);
        return true;
    }

    bool StartServers(std::string* error) {
        netsim::TlsSettings tls;
        if (setup_.tls != nullptr) {
            tls.certificate = setup_.tls->path("localhost.crt");
            tls.key = setup_.tls->path("server.key");
        }
        std::vector<TestServer> listed;
        for (const std::string& scenario : setup_.servers) {
            int port = 0;
            if (scenario == PaymentStationSetup::kNobodyListens) {
                if (!RefusingPort(&port, error)) return false;
                servers_.emplace_back();
            } else {
                std::string why;
                auto parsed = netsim::AcquirerScenario::Parse(scenario, &why);
                if (!parsed) return Fail(error, "server scenario: " + why);
                auto sim = std::make_unique<netsim::AcquirerSim>(std::move(*parsed));
                if (setup_.tls != nullptr && !sim->setTls(tls, &why)) return Fail(error, "server TLS: " + why);
                if (!sim->start()) return Fail(error, "a server simulator did not start");
                port = sim->port();
                servers_.push_back(std::move(sim));
            }
            listed.push_back({setup_.tls != nullptr ? "localhost" : "127.0.0.1", port, ""});
        }
        // The TLS resource's lines, of network type 2 (TCP) in clear.
        std::vector<std::string> lines = TlsResource(0, listed);
        if (setup_.tls != nullptr) {
            const auto certs = CertificateSettings(setup_.tls->path("cadir/ca.crt"), 1, 1);
            lines.insert(lines.end(), certs.begin(), certs.end());
        } else {
            lines.front() = "[NTY_000:2]";
        }
        if (!WriteNetFile(dir_.str(), lines)) return Fail(error, "the net file could not be written");
        return true;
    }

    // The program where the library starts it: a copy, or with
    // programStreams a script running the copy in ".bin" with its streams
    // kept.
    bool InstallProgram(const std::string& program, std::string* error) {
        std::error_code ec;
        if (!setup_.programStreams) {
            std::filesystem::copy_file(BinPath("trv_71"), program, ec);
            if (ec) return Fail(error, "trv_71 could not be copied: " + ec.message());
            return true;
        }
        std::filesystem::create_directory(dir_.file(".bin"), ec);
        const std::string real = dir_.file(".bin/" + ProgramName());
        std::filesystem::copy_file(BinPath("trv_71"), real, ec);
        if (ec) return Fail(error, "trv_71 could not be copied: " + ec.message());
        std::string script = "#!/bin/sh\nexec '" + real + "' \"$@\"";
        for (const std::string& a : setup_.programArguments) script += " '" + a + "'";
        script += " >>'" + dir_.file("program.out") + "' 2>>'" + dir_.file("program.err") + "'\n";
        {
            std::ofstream out(program, std::ios::binary);
            out << script;
            if (!out) return Fail(error, "the program script could not be written");
        }
        std::filesystem::permissions(program, std::filesystem::perms::owner_all, ec);
        if (ec) return Fail(error, "the program script cannot be made executable: " + ec.message());
        return true;
    }

    // The terminal line's trace mode in "com", its directory made.
    bool WriteLineTrace(std::string* error) {
        if (setup_.lineTrace.empty()) return true;
        std::error_code ec;
        std::filesystem::create_directory(dir_.file("WLOG"), ec);
        if (ec || !SetKeys(dir_.file("WCFG/com_00.wt"), {{"LGT_0", setup_.lineTrace}}))
            return Fail(error, "the line trace could not be set");
        return true;
    }

    // The cheque reader's function and its line, configured as link 1.
    bool WriteChequeReader(std::string* error) {
        if (setup_.chequeDriver.empty()) return true;
        std::error_code ec;
        std::filesystem::copy_file(dir_.file("WCFG/pinpad.cfg"), dir_.file("WCFG/cheque.cfg"), ec);
        if (ec) return Fail(error, "the cheque line's configuration could not be made: " + ec.message());
        const std::string why = linesim::SetDriver(dir_.file("WCFG/cheque.cfg"), setup_.chequeDriver);
        if (!why.empty()) return Fail(error, "cheque line: " + why);
        if (!SetKeys(dir_.file("WCFG/med_00.wt"),
                     {{"FUN_1", "EFT_CM7"}, {"COM_1", "001"}, {"PRO_1", setup_.chequeDevice}}) ||
            !SetKeys(dir_.file("WCFG/com_00.wt"), {{"COM_1", "001"},
                                                   {"PHY_1", "SERIAL"},
                                                   {"MED_1", "DIRECT"},
                                                   {"ADA_1", "PHONE"},
                                                   {"LOG_1", "cheque.log"},
                                                   {"LGT_1", "NONE"},
                                                   {"SC1_1", "cheque.cfg"}}))
            return Fail(error, "the cheque reader could not be configured");
        return true;
    }

    bool WriteOptions(std::string* error) {
        if (setup_.options.empty()) return true;
        if (!SetKeys(dir_.file("WPAF/znpop_00.wt"), setup_.options)) return Fail(error, "znpop could not be written");
        return true;
    }

    // Rewrites a parameter file with these keys replaced (or added), signed
    // again.
    static bool SetKeys(const std::string& path, const TagList& keys) {
        std::istringstream in(ReadFileText(path));
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("{", 0) == 0) continue;  // the signature record, made again
            bool replaced = false;
            for (const auto& [key, value] : keys) replaced = replaced || line.rfind("[" + key + ":", 0) == 0;
            if (!replaced) lines.push_back(line);
        }
        for (const auto& [key, value] : keys) lines.push_back("[" + key + ":" + value + "]");
        return WriteSignedParamFile(path, lines);
    }

    PaymentStationSetup setup_;
    ConfigTree dir_;
    uint32_t pos_ = UniquePosNumber();
    std::unique_ptr<rudasim::RudaSim> terminal_;
    std::vector<std::unique_ptr<netsim::AcquirerSim>> servers_;
    std::vector<int> refusing_;
    uint32_t id_ = 0;
};

}  // namespace testsupport
