// Serial devices over termios, on a real pseudo-terminal pair: names of
// devices, raw reads and writes within their times, line settings read back,
// what a pseudo-terminal refuses, a hung-up line, and the opener seam.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <vector>

#include "platform/clock.h"
#include "platform/fork_child.h"
#include "platform/serial_device.h"

namespace {

// A pseudo-terminal pair; the test holds the master.
struct Pty {
    // openpty fills name only on success, so slaveName stays empty and master stays -1 when no
    // pair can be made. Tests that use the pair check master before relying on it.
    Pty() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) slaveName = name;
    }
    // Only descriptors still at 0 or above are closed, so a test that closes an end itself must
    // set the field to -1 to keep it from being closed twice.
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    int master = -1;
    int slave = -1;
    std::string slaveName;
};

}  // namespace

// "COMn" takes /dev/ttyS(n-1) whatever the case of the letters, so COM1 gives ttyS0 and com12
// gives ttyS11. COM0 and COMX are not COM numbers, so like a bare name they only get "/dev/" in
// front, and a full path is kept as it is.
TEST(SerialDeviceTest, DevicePathsOfDriverValues) {
    struct Case {
        const char* driver;
        const char* path;
    };
    const Case cases[] = {{"COM1", "/dev/ttyS0"}, {"com12", "/dev/ttyS11"}, {"/dev/pts/7", "/dev/pts/7"},
                          {"ttyUSB0", "/dev/ttyUSB0"}, {"COM0", "/dev/COM0"}, {"COMX", "/dev/COMX"}};
    for (const Case& c : cases) EXPECT_EQ(plat::SerialDevicePath(c.driver), c.path) << c.driver;
}

// A missing path fails with ENOENT. A regular file exists but is no terminal, so it fails with
// ENOTTY. mkstemp rewrites the X's of the array in place, which is why the template is a writable
// char array and the same array is later unlinked.
TEST(SerialDeviceTest, OnlyTerminalsOpen) {
    int error = 0;
    EXPECT_EQ(plat::OpenSerialDevice("/nonexistent/tty", &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    char path[] = "/tmp/znp-serial-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(plat::OpenSerialDevice(path, &error), nullptr);
    EXPECT_EQ(error, ENOTTY);
    unlink(path);
}

// The bytes sent are NUL, DC1, DC3, CR and LF. A terminal not left raw could act on them or change
// them, so getting all five back unchanged shows the line is raw.
TEST(SerialDeviceTest, RawBytesWithinTheirTimes) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    // Starts at -1, not 0, so the check below proves that a successful open writes 0.
    int error = -1;
    auto device = plat::OpenSerialDevice(pty.slaveName, &error);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(error, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw

    ASSERT_EQ(write(pty.master, "\x00\x11\x13\r\n", 5), 5);
    char buffer[16] = {};
    EXPECT_EQ(device->waitReadable(2000), 1);
    int got = 0;
    // One read may return fewer bytes than were sent, so reads are repeated until all five have
    // come or a read times out with 0.
    while (got < 5) {
        const int n = device->read(buffer + got, 16 - got, 200);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        got += n;
    }
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), std::string("\x00\x11\x13\r\n", 5));
    // With nothing left, a read waits its 20 ms and returns 0, and waitReadable times out with 0
    // as well.
    EXPECT_EQ(device->read(buffer, 4, 20), 0);
    EXPECT_EQ(device->waitReadable(10), 0);
    EXPECT_EQ(device->write("AT\r", 3, 100), 3);
    char back[4] = {};
    ASSERT_EQ(read(pty.master, back, 3), 3);
    EXPECT_EQ(std::string(back, 3), "AT\r");

    ASSERT_EQ(write(pty.master, "xyz", 3), 3);
    ASSERT_EQ(device->waitReadable(2000), 1);
    int in = -1, out = -1;
    // After new bytes arrive, the input count is at least 1. purge then throws them away, so the
    // next read finds nothing and times out.
    ASSERT_TRUE(device->queueCounts(&in, &out));
    EXPECT_GE(in, 1);
    EXPECT_TRUE(device->purge());
    EXPECT_EQ(device->read(buffer, 4, 20), 0);
}

TEST(SerialDeviceTest, SettingsReadBackAndWhatAPseudoTerminalRefuses) {
    Pty pty;
    // A null error pointer is allowed when the reason for a failure is not wanted.
    auto device = plat::OpenSerialDevice(pty.slaveName, nullptr);
    ASSERT_NE(device, nullptr);
    plat::SerialLine line;
    line.baud = 19200;
    line.stopBits = 2;
    ASSERT_TRUE(device->setLine(line));
    termios t{};
    // The slave's own termios is read back, so the test sees the real line settings and not only
    // what the device object remembers.
    tcgetattr(pty.slave, &t);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    plat::SerialLine back;
    ASSERT_TRUE(device->getLine(&back));
    EXPECT_EQ(back.baud, 19200);
    EXPECT_EQ(back.stopBits, 2);
    EXPECT_EQ(back.dataBits, 8);
    // Keep the rate with baud 0; a rate outside the table is refused.
    line.baud = 0;
    line.stopBits = 1;
    EXPECT_TRUE(device->setLine(line));
    tcgetattr(pty.slave, &t);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    line.baud = 12345;
    EXPECT_FALSE(device->setLine(line));
    // The pseudo-terminal driver keeps eight bits without parity.
    line.baud = 9600;
    line.parity = 2;
    line.dataBits = 7;
    EXPECT_FALSE(device->setLine(line));
    // No modem lines, no line error counters.
    EXPECT_FALSE(device->setModemLines(true, true));
    unsigned status = 0;
    EXPECT_FALSE(device->getModemStatus(&status));
    bool errors = false;
    EXPECT_FALSE(device->takeLineErrors(&errors));
    // Queue sizes are kept as asked.
    int in = 0, out = 0;
    // The queue sizes start at kSerialDefaultQueueSize and are not taken from the driver. Sizes
    // that were set are given back as they were set, and a size of 0 is refused.
    EXPECT_TRUE(device->queueSizes(&in, &out));
    EXPECT_EQ(in, plat::kSerialDefaultQueueSize);
    EXPECT_TRUE(device->setQueueSizes(1024, 512));
    EXPECT_TRUE(device->queueSizes(&in, &out));
    EXPECT_EQ(in, 1024);
    EXPECT_EQ(out, 512);
    EXPECT_FALSE(device->setQueueSizes(0, 512));
    // Hardware flow is checked on the slave's termios through CRTSCTS.
    EXPECT_TRUE(device->setHardwareFlow(true));
    tcgetattr(pty.slave, &t);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
}

TEST(SerialDeviceTest, AHungUpLineFails) {
    Pty pty;
    auto device = plat::OpenSerialDevice(pty.slaveName, nullptr);
    ASSERT_NE(device, nullptr);
    // Both ends are closed, and the fields are set to -1 for the destructor. The device still
    // holds its own descriptor on a line that is now hung up.
    close(pty.slave);
    pty.slave = -1;
    close(pty.master);
    pty.master = -1;
    char buffer[4];
    // Each call returns -1 and not 0, so a hung-up line is told apart from a timeout even though
    // the read was given a full second.
    EXPECT_EQ(device->read(buffer, 4, 1000), -1);
    EXPECT_EQ(device->waitReadable(1000), -1);
    EXPECT_EQ(device->write("x", 1, 100), -1);
}

// Under a ScopedClock, the waits of the device run on the ManualClock. A 60000 ms read with no
// data moves it ahead by exactly 60000, and a 5000 ms wait then brings it to 65000, while real
// time stays under 5 s.
TEST(SerialDeviceTest, WaitsOnAReplacedClockPassOnThatClock) {
    Pty pty;
    auto device = plat::OpenSerialDevice(pty.slaveName, nullptr);
    ASSERT_NE(device, nullptr);
    plat::ManualClock clock;
    plat::ScopedClock scoped(&clock);
    const int64_t start = clock.nowMs();
    const int64_t realStart = plat::RealMonotonicMs();
    char buffer[4];
    EXPECT_EQ(device->read(buffer, 4, 60000), 0);
    EXPECT_EQ(clock.nowMs() - start, 60000);
    EXPECT_EQ(device->waitReadable(5000), 0);
    EXPECT_EQ(clock.nowMs() - start, 65000);
    EXPECT_LT(plat::RealMonotonicMs() - realStart, 5000);
    // Data that really arrives is still read at once while the clock is replaced.
    ASSERT_EQ(write(pty.master, "k", 1), 1);
    EXPECT_EQ(device->read(buffer, 1, 60000), 1);
}

TEST(SerialDeviceTest, TheOpenerSeamHandsOutTheTestsDevices) {
    // A device that opens nothing. It reports a carrier, so the test can tell that the device it
    // gets back came from the opener.
    class Null : public plat::SerialDevice {
    public:
        int read(void*, int, int) override { return 0; }
        int write(const void*, int length, int) override { return length; }
        int waitReadable(int) override { return 0; }
        bool getLine(plat::SerialLine*) override { return true; }
        bool setLine(const plat::SerialLine&) override { return true; }
        bool setHardwareFlow(bool) override { return true; }
        bool setModemLines(bool, bool) override { return true; }
        bool getModemStatus(unsigned* s) override {
            *s = plat::kModemCarrier;
            return true;
        }
        bool takeLineErrors(bool* any) override {
            *any = false;
            return true;
        }
        // The comma operator sets both counts and then gives true.
        bool queueCounts(int* i, int* o) override { return *i = *o = 0, true; }
        bool queueSizes(int* i, int* o) override { return *i = *o = 1, true; }
        bool setQueueSizes(int, int) override { return true; }
        bool purge() override { return true; }
    };
    std::string asked;
    // The opener sees the path as OpenSerialDevice was given it.
    plat::SetSerialOpener([&asked](const std::string& path, int*) -> std::unique_ptr<plat::SerialDevice> {
        asked = path;
        return std::make_unique<Null>();
    });
    auto device = plat::OpenSerialDevice("/dev/ttyS0", nullptr);
    // The real opener is put back before any ASSERT, because a failed ASSERT leaves the test early
    // and would leave this opener in place for later tests.
    plat::SetSerialOpener(nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(asked, "/dev/ttyS0");
    unsigned status = 0;
    EXPECT_TRUE(device->getModemStatus(&status));
    EXPECT_EQ(status, plat::kModemCarrier);
    int error = 0;
    // With the opener removed, a missing path fails again, which shows the real opener is back.
    EXPECT_EQ(plat::OpenSerialDevice("/nonexistent/tty", &error), nullptr);
}

namespace {

// The COM map as it was (empty) once the test ends, whatever happened.
struct ComMapReset {
    // The destructor runs even when an ASSERT ends the test early, so later tests always see an
    // empty map.
    ~ComMapReset() { plat::SetComDeviceMap({}); }
};

}  // namespace

// A mapped number takes its device whatever the case of "COM". A number not in the map, such as
// COM8, falls back to ttyS7. COM256 can be mapped, but COM257 and COM7x are not COM numbers and
// only get "/dev/". Plain paths and names never consult the map.
TEST(SerialDeviceTest, ComNumbersTakeTheDeviceOfTheComMap) {
    ComMapReset reset;
    plat::SetComDeviceMap({{7, "/dev/pts/9"}, {256, "/dev/ttyUSB3"}});
    struct Case {
        const char* driver;
        const char* path;
    };
    const Case cases[] = {{"COM7", "/dev/pts/9"},     {"com7", "/dev/pts/9"},   {"COM8", "/dev/ttyS7"},
                          {"COM256", "/dev/ttyUSB3"}, {"COM257", "/dev/COM257"}, {"COM7x", "/dev/COM7x"},
                          {"/dev/pts/2", "/dev/pts/2"}, {"ttyACM0", "/dev/ttyACM0"}};
    for (const Case& c : cases) EXPECT_EQ(plat::SerialDevicePath(c.driver), c.path) << c.driver;
    // An empty map puts the /dev/ttyS rule back for every number.
    plat::SetComDeviceMap({});
    EXPECT_EQ(plat::SerialDevicePath("COM7"), "/dev/ttyS6");
    EXPECT_EQ(plat::SerialDevicePath("COM256"), "/dev/ttyS255");
}

// An open holds the line for itself. A second open and a probe both meet EBUSY while the first
// device lives.
TEST(SerialDeviceTest, ALineIsHeldByOneOpenAtATime) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    int error = 0;
    auto first = plat::OpenSerialDevice(pty.slaveName, &error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(plat::ProbeSerialDevice(pty.slaveName), EBUSY);
    EXPECT_EQ(plat::OpenSerialDevice(pty.slaveName, &error), nullptr);
    EXPECT_EQ(error, EBUSY);
    // The line is free once the first open goes, and a probe does not keep it.
    first.reset();
    // Two probes in a row both find the line free, so a probe lets the line go before it returns.
    EXPECT_EQ(plat::ProbeSerialDevice(pty.slaveName), 0);
    EXPECT_EQ(plat::ProbeSerialDevice(pty.slaveName), 0);
    auto second = plat::OpenSerialDevice(pty.slaveName, &error);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(error, 0);
}

TEST(SerialDeviceTest, ALineHeldByAnotherProcessIsBusyUntilItLetsGo) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    const std::string path = pty.slaveName;
    // The child signals 'L' only after its own open has succeeded, then blocks on receive so it
    // keeps the line until the parent sends 'Q'. If the open fails, the child returns 1 without
    // signalling.
    testsupport::ForkedChild holder([&path](testsupport::Channel& channel) {
        int error = 0;
        auto device = plat::OpenSerialDevice(path, &error);
        if (device == nullptr) return 1;
        channel.send('L');
        channel.receive();
        return 0;
    });
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.receive(), 'L');
    int error = 0;
    // The hold reaches across processes: the parent's open and probe both get EBUSY while the
    // child lives.
    EXPECT_EQ(plat::OpenSerialDevice(path, &error), nullptr);
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(plat::ProbeSerialDevice(path), EBUSY);
    holder.send('Q');
    // Once the child has exited and its descriptor is gone, the line can be probed and opened
    // again.
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(plat::ProbeSerialDevice(path), 0);
    EXPECT_NE(plat::OpenSerialDevice(path, &error), nullptr);
}

TEST(SerialDeviceTest, ProbeOfWhatCannotBeALine) {
    // A probe reports the same errno an open would get: ENOENT for a missing path and ENOTTY for a
    // regular file.
    EXPECT_EQ(plat::ProbeSerialDevice("/nonexistent/tty"), ENOENT);
    char path[] = "/tmp/znp-serial-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(plat::ProbeSerialDevice(path), ENOTTY);
    unlink(path);
    // With the opener seam, the probe asks the opener.
    std::vector<std::string> asked;
    // The opener records each path it is asked for and fails with EACCES. The probe must call it
    // exactly once and hand back that errno.
    plat::SetSerialOpener([&asked](const std::string& p, int* error) -> std::unique_ptr<plat::SerialDevice> {
        asked.push_back(p);
        *error = EACCES;
        return nullptr;
    });
    const int seam = plat::ProbeSerialDevice("/dev/fake");
    plat::SetSerialOpener(nullptr);
    EXPECT_EQ(seam, EACCES);
    EXPECT_EQ(asked, std::vector<std::string>{"/dev/fake"});
}
