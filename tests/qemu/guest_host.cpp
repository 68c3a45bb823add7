// SPDX-License-Identifier: Apache-2.0
// A host program for the virtual machine: it loads the shared library and
// calls it on the machine's real serial drivers, 16550 UARTs (ttyS1, ttyS2,
// and the PCI card's) and a USB serial adapter (ttyUSB0), as the host test
// asks line by line on the console. Every result, buffer and trace entry is checked here; each case
// ends in one line "@@ case NAME PORT ok" or "@@ case NAME PORT FAIL: why".
// Where the host must act between two calls (arm a fault, pull the adapter,
// stop the reader) it prints "@@ wait WHAT" and goes on when the host answers
// "go".
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/protocol/sequences.h"
#include "reply_frames.h"
#include "vurovod.h"

extern char **environ;

namespace {

using kit::Bytes;
using kit::framed;
using kit::replyFrame;

const unsigned char untouched = 0xA5; // what no call may write over
const unsigned char cardCommand = 0xE3;
const unsigned char powerUpCommand = 0xE1;

// The emulator's card: its answer to power-up, and its transparent file
// (some text, then bytes counting up from 00).
const Bytes cardAnswer = {0x3B, 0x02, 0x14, 0x50};

Bytes fileContent(size_t size) {
    const std::string text = "vurovod sample file";
    Bytes file(text.begin(), text.end());
    for (unsigned char next = 0; file.size() < size; ++next)
        file.push_back(next);
    return file;
}

long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string hex(const unsigned char *bytes, size_t n) {
    return kit::hexText(Bytes(bytes, bytes + n));
}

std::string readFile(const std::string &path) {
    std::string content;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return content;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content.append(chunk, got);
    std::fclose(file);
    return content;
}

std::string tracePath() {
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "/") + "/VUROVOD.log";
}

// The trace entries of one exchange, written out from the frames.
std::string sendEntry(const std::string &frame) {
    return frame + " \n Send Data len = " + std::to_string(frame.size()) + " \n";
}

std::string receiveEntry(const std::string &frame) {
    return frame + " \n Receive data len = " + std::to_string(frame.size()) + " \n";
}

std::string acceptedEntries(unsigned char sw1, unsigned char sw2) {
    char status[64];
    std::snprintf(status, sizeof status, "readersw= 0 sw1=%x sw2=%x \n", sw1, sw2);
    return std::string("rec over\n") + status;
}

std::string commandFrame(unsigned char command, const Bytes &data) {
    Bytes block{static_cast<unsigned char>(data.size() + 1), command};
    block.insert(block.end(), data.begin(), data.end());
    return framed(kit::checkedText(block));
}

// Slot 0, CLA 00, the instruction, P1 P2, the data with Lc before it, and Le.
Bytes apduBytes(unsigned char ins, unsigned char p1, unsigned char p2, const Bytes &data,
                unsigned char le) {
    Bytes bytes{0x00, 0x00, ins, p1, p2, static_cast<unsigned char>(data.size())};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(le);
    return bytes;
}

// What one case found wrong; empty when nothing.
struct Check {
    std::string problems;
    void expect(bool ok, const std::string &what) {
        if (!ok)
            problems += (problems.empty() ? "" : "; ") + what;
    }
    template <typename T> void equal(const T &got, const T &want, const std::string &what) {
        expect(got == want, what + " is " + std::to_string(got) + ", not " + std::to_string(want));
    }
    void sameLine(const std::string &got, const std::string &want, const std::string &what) {
        expect(got == want, what + " is \"" + got + "\", not \"" + want + "\"");
    }
    void sameText(const std::string &got, const std::string &want, const std::string &what) {
        expect(got == want, what + " is [" + kit::hexText(Bytes(got.begin(), got.end())) +
                                "], not [" + kit::hexText(Bytes(want.begin(), want.end())) + "]");
    }
};

void report(const std::string &name, const std::string &port, const Check &check) {
    std::printf("@@ case %s %s %s\n", name.c_str(), port.c_str(),
                check.problems.empty() ? "ok" : ("FAIL: " + check.problems).c_str());
    std::fflush(stdout);
}

// Tells the host what it is to do now and waits for its "go".
bool awaitHost(const std::string &what) {
    std::printf("@@ wait %s\n", what.c_str());
    std::fflush(stdout);
    std::string line;
    return std::getline(std::cin, line) && line == "go";
}

// What the trace gained during one call.
class TraceSince {
  public:
    TraceSince() : before_(readFile(tracePath()).size()) {}
    std::string gained() const {
        const std::string now = readFile(tracePath());
        return now.size() >= before_ ? now.substr(before_) : now;
    }

  private:
    size_t before_;
};

struct PowerUpResult {
    int result;
    unsigned char atr[254];
    uint32_t atrLen;
};

PowerUpResult powerUp(const std::string &port) {
    PowerUpResult r;
    std::memset(r.atr, untouched, sizeof r.atr);
    r.atrLen = 0xA5A5A5A5u;
    r.result = vuroVodPowerUp(0, r.atr, &r.atrLen, port.c_str());
    return r;
}

struct CardResult {
    int result;
    unsigned char resp[253];
    unsigned char respLen;
    unsigned char status[20];
};

CardResult communicate(const std::string &port, unsigned char ins, unsigned char p1,
                       unsigned char p2, const Bytes &data, unsigned char le) {
    CardResult r;
    std::memset(r.resp, untouched, sizeof r.resp);
    std::memset(r.status, untouched, sizeof r.status);
    r.respLen = untouched;
    r.result = vuroVodCommunication(0, 0x00, ins, p1, p2, static_cast<int>(data.size()),
                                    data.data(), le, r.resp, &r.respLen, r.status, port.c_str());
    return r;
}

// A status block holding sw1 sw2 and then only zeros.
Bytes statusBlock(unsigned char sw1, unsigned char sw2) {
    Bytes block(20, 0);
    block[0] = sw1;
    block[1] = sw2;
    return block;
}

void expectPowerUp(Check &check, const PowerUpResult &r, const TraceSince &trace) {
    check.equal(r.result, 0, "result");
    check.equal(r.atrLen, static_cast<uint32_t>(cardAnswer.size()), "atrLen");
    Bytes answer = cardAnswer;
    answer.push_back(0);
    check.sameText(hex(r.atr, answer.size()), kit::hexText(answer), "atr");
    check.sameText(trace.gained(),
                   sendEntry(commandFrame(powerUpCommand, {0x00})) +
                       receiveEntry(replyFrame(0x90, 0x00, cardAnswer)) +
                       acceptedEntries(0x90, 0x00),
                   "trace");
}

void expectCard(Check &check, const CardResult &r, int result, unsigned char sw1, unsigned char sw2,
                const Bytes &data, const Bytes &command, const TraceSince &trace) {
    check.equal(r.result, result, "result");
    check.equal(static_cast<int>(r.respLen), static_cast<int>(data.size()), "respLen");
    check.sameText(hex(r.resp, data.size()), kit::hexText(data), "resp");
    if (data.size() < sizeof r.resp)
        check.equal(static_cast<int>(r.resp[data.size()]), static_cast<int>(untouched),
                    "the byte after resp");
    check.sameText(hex(r.status, sizeof r.status), kit::hexText(statusBlock(sw1, sw2)), "status");
    check.sameText(trace.gained(),
                   sendEntry(commandFrame(cardCommand, command)) +
                       receiveEntry(replyFrame(sw1, sw2, data)) + acceptedEntries(sw1, sw2),
                   "trace");
}

// The line as its driver has it now, read back through a descriptor of our
// own: a name and a summary such as "9600 8N1 xon=0 xoff=0 rtscts=0".
std::string lineSettings(const std::string &port) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open: ") + std::strerror(errno);
    termios tio;
    const bool read = tcgetattr(fd, &tio) == 0;
    close(fd);
    if (!read)
        return "cannot read the settings";
    const speed_t in = cfgetispeed(&tio);
    const speed_t out = cfgetospeed(&tio);
    const tcflag_t size = tio.c_cflag & CSIZE;
    const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    char text[128];
    std::snprintf(text, sizeof text, "%s %d%c%d xon=%d xoff=%d rtscts=%d",
                  in == B9600 && out == B9600 ? "9600" : "not-9600", bits,
                  (tio.c_cflag & PARENB) == 0 ? 'N' : ((tio.c_cflag & PARODD) ? 'O' : 'E'),
                  (tio.c_cflag & CSTOPB) ? 2 : 1, (tio.c_iflag & IXON) ? 1 : 0,
                  (tio.c_iflag & IXOFF) ? 1 : 0, (tio.c_cflag & CRTSCTS) ? 1 : 0);
    return text;
}

const char settledLine[] = "9600 8N1 xon=0 xoff=0 rtscts=0";

// Hardware flow control on or off on the line fd.
bool setHardwareFlow(int fd, bool on) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    if (on)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A descriptor of the line beside the library's, as a program that keeps the
// line open has: the driver keeps the line up between calls, and what the
// line brings stays in its buffer until someone reads or purges it. Raw at
// 9600 8N1, with RTS/CTS when asked; -1 when it cannot be had.
int holdLine(const std::string &port, bool hardwareFlow) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio;
    if (fd < 0 || tcgetattr(fd, &tio) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &tio) != 0 || !setHardwareFlow(fd, hardwareFlow)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a power-up through the held line fd and leaves the reader's whole
// answer unread in the driver's buffer; false when it does not all arrive
// within a generous bound.
bool leaveStaleReply(int fd) {
    const std::string out =
        std::string(openingSequence) + commandFrame(powerUpCommand, {0x00}) + closingSequence;
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
        return false;
    const int whole = static_cast<int>(replyFrame(0x90, 0x00, cardAnswer).size());
    const long long deadline = nowMs() + 20000;
    int waiting = 0;
    while (ioctl(fd, TIOCINQ, &waiting) == 0 && waiting < whole && nowMs() < deadline) {
        const timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
    }
    return waiting >= whole;
}

// Leaves the line far from what the library wants: 115200 7E2 with XON/XOFF.
bool unsettleLine(const std::string &port) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio;
    bool done = tcgetattr(fd, &tio) == 0;
    if (done) {
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tio.c_cflag =
            (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARODD)) | CS7 | PARENB | CSTOPB;
        tio.c_iflag |= IXON | IXOFF;
        done = tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    close(fd);
    return done;
}

size_t openDescriptors() {
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

bool exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The kernel adds and removes device nodes on its own time: wait, within a
// generous bound, until path is there (or gone).
bool awaitNode(const std::string &path, bool present) {
    const long long deadline = nowMs() + 60000;
    while (exists(path) != present) {
        if (nowMs() > deadline)
            return false;
        const timespec pause = {0, 10000000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

const Bytes elementaryFile = {0x10, 0x01};
const Bytes missingFile = {0x2F, 0x00};
const unsigned char selectIns = 0xA4;
const unsigned char readBinaryIns = 0xB0;
const unsigned char longestRead = 253;

void selectElementaryFile(Check &check, const std::string &port) {
    const TraceSince trace;
    const CardResult r = communicate(port, selectIns, 0x00, 0x00, elementaryFile, 0x00);
    expectCard(check, r, 0, 0x90, 0x00, Bytes(),
               apduBytes(selectIns, 0x00, 0x00, elementaryFile, 0x00), trace);
}

// The cases every port passes, in the order the host expects them.
void runCases(const std::string &port) {
    {
        Check check;
        check.expect(unsettleLine(port), "the line could not be set to 115200 7E2");
        const TraceSince trace;
        expectPowerUp(check, powerUp(port), trace);
        report("power-up", port, check);
    }
    {
        Check check;
        check.sameLine(lineSettings(port), settledLine, "the line");
        report("settings", port, check);
    }
    {
        Check check;
        selectElementaryFile(check, port);
        report("select", port, check);
    }
    {
        Check check;
        const TraceSince trace;
        const CardResult r = communicate(port, readBinaryIns, 0x00, 0x00, Bytes(), longestRead);
        expectCard(check, r, 0, 0x90, 0x00, fileContent(longestRead),
                   apduBytes(readBinaryIns, 0x00, 0x00, Bytes(), longestRead), trace);
        report("read-binary-253", port, check);
    }
    {
        Check check;
        const TraceSince trace;
        const CardResult r = communicate(port, selectIns, 0x00, 0x00, missingFile, 0x00);
        expectCard(check, r, 231, 0x6A, 0x82, Bytes(),
                   apduBytes(selectIns, 0x00, 0x00, missingFile, 0x00), trace);
        report("status-word-6a82", port, check);
    }
    {
        // An earlier program left the line with RTS/CTS. QEMU's UART never
        // raises CTS, nor do many reader cables: a line that waits for it
        // holds the command back until every attempt at the reply has run
        // out, minutes on. The call is given a generous while; then the line
        // is freed here, so that the call can end.
        Check check;
        const int held = holdLine(port, true);
        check.expect(held >= 0, "the line could not be left with RTS/CTS");
        const TraceSince trace;
        const long long start = nowMs();
        std::future<PowerUpResult> call = std::async(std::launch::async, powerUp, port);
        if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            check.expect(false, "the call still waited after 20 s: the line holds its output "
                                "back for CTS");
            if (held >= 0)
                setHardwareFlow(held, false);
        }
        const PowerUpResult r = call.get();
        std::printf("@@ took hardware-flow %lld ms\n", nowMs() - start);
        expectPowerUp(check, r, trace);
        check.sameLine(lineSettings(port), settledLine, "the line");
        if (held >= 0)
            close(held);
        report("hardware-flow-left", port, check);
    }
    {
        // Another program keeps the line open and has left a whole reply
        // unread in the driver's buffer: the call purges it and takes only
        // its own reply.
        Check check;
        const int held = holdLine(port, false);
        check.expect(held >= 0 && leaveStaleReply(held), "no stale reply waited on the line");
        selectElementaryFile(check, port);
        if (held >= 0)
            close(held);
        report("stale-input", port, check);
    }
    {
        Check check;
        check.expect(awaitHost("fault bad-check " + port), "the host did not answer");
        const TraceSince trace;
        const long long start = nowMs();
        const PowerUpResult r = powerUp(port);
        const long long took = nowMs() - start;
        check.equal(r.result, ERR_CHECKSUM, "result");
        // The failing call lets the line fall silent before it lets go of
        // the port: its reads wait out their time.
        check.expect(took >= VUROVOD_QUIET_MS,
                     "the call took " + std::to_string(took) + " ms, less than the quiet time");
        check.equal(r.atrLen, 0xA5A5A5A5u, "atrLen");
        check.sameText(hex(r.atr, 8), kit::hexText(Bytes(8, untouched)), "atr");
        // The reader sent its frame with the check byte inverted: it is
        // traced as received, and not accepted.
        Bytes block{static_cast<unsigned char>(cardAnswer.size() + 2), 0x90, 0x00};
        block.insert(block.end(), cardAnswer.begin(), cardAnswer.end());
        unsigned char xorOfBlock = 0;
        for (unsigned char byte : block)
            xorOfBlock ^= byte;
        block.push_back(static_cast<unsigned char>(~xorOfBlock));
        check.sameText(trace.gained(),
                       sendEntry(commandFrame(powerUpCommand, {0x00})) +
                           receiveEntry(framed(kit::hexText(block))),
                       "trace");
        report("reply-failure-checksum", port, check);
    }
}

// The bytes the thread tid has read so far, from the kernel's accounting. Read
// from another thread: the reading of the file counts for the reader.
long long bytesRead(long tid) {
    const std::string io = readFile("/proc/self/task/" + std::to_string(tid) + "/io");
    const size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// Says "@@ reply flowing N" once the thread tid has read N >= enough bytes
// since counted was set: only then may the host act on the line.
void announceReply(long tid, long long enough, std::promise<void> *counted) {
    const long long from = bytesRead(tid);
    counted->set_value();
    const long long deadline = nowMs() + 60000;
    long long got = 0;
    while ((got = bytesRead(tid) - from) < enough && nowMs() < deadline) {
        const timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
    std::printf("@@ reply flowing %lld\n", got);
    std::fflush(stdout);
}

// A READ BINARY of 253 bytes, said to be flowing once the caller has read
// enough of it; how long the call took in *took.
CardResult readAnnounced(const std::string &port, long long enough, long long *took) {
    // Counted from here on, the calling thread reads nothing but the line.
    const long caller = syscall(SYS_gettid);
    std::promise<void> counted;
    std::thread watcher(announceReply, caller, enough, &counted);
    counted.get_future().wait();
    const long long start = nowMs();
    const CardResult r = communicate(port, readBinaryIns, 0x00, 0x00, Bytes(), longestRead);
    *took = nowMs() - start;
    watcher.join();
    return r;
}

// The reader stops for pauseMs in the middle of its longest reply, longer
// than one read attempt waits: the call rides it out and takes the reply.
void runPause(const std::string &port, int pauseMs) {
    Check check;
    const TraceSince powerUpTrace;
    expectPowerUp(check, powerUp(port), powerUpTrace);
    selectElementaryFile(check, port);
    check.expect(awaitHost("pause-during-reply " + port), "the host did not answer");
    const TraceSince trace;
    long long took = 0;
    const CardResult r = readAnnounced(port, 16, &took);
    expectCard(check, r, 0, 0x90, 0x00, fileContent(longestRead),
               apduBytes(readBinaryIns, 0x00, 0x00, Bytes(), longestRead), trace);
    std::printf("@@ took pause %lld ms\n", took);
    // A whole reply in less than the pause came before the reader stopped:
    // the host was too late, and runs the case again.
    if (check.problems.empty() && took < pauseMs) {
        std::printf("@@ case paused-mid-reply %s late\n", port.c_str());
        std::fflush(stdout);
        return;
    }
    report("paused-mid-reply", port, check);
}

// The UART's receive FIFO set to interrupt at every byte, as a UART without
// a FIFO does (rx_trig_bytes; the 8250 driver keeps it across opens). Made a
// 16450 by TIOCSSERIAL, as setserial's "uart 16450" does, the driver would
// only rename it and go on enabling the FIFO.
void runReceiveTrigger(const std::string &port, int bytes) {
    Check check;
    const std::string attribute =
        "/sys/class/tty/" + port.substr(port.rfind('/') + 1) + "/rx_trig_bytes";
    FILE *file = std::fopen(attribute.c_str(), "w");
    const bool written = file != nullptr && std::fprintf(file, "%d\n", bytes) > 0;
    const bool closed = file != nullptr && std::fclose(file) == 0;
    check.expect(written && closed, attribute + ": " + std::strerror(errno));
    std::string now = readFile(attribute);
    now = now.substr(0, now.find('\n'));
    check.sameLine(now, std::to_string(bytes), attribute);
    report("receive-trigger", port, check);
}

// The line of QEMU's PCI serial card (the 8250_pci driver's): the ttyS whose
// device sits on the PCI bus.
void findPciLine() {
    for (int i = 0; i < 32; ++i) {
        const std::string name = "ttyS" + std::to_string(i);
        char target[256];
        const ssize_t n = readlink(("/sys/class/tty/" + name + "/device/subsystem").c_str(), target,
                                   sizeof target);
        const std::string bus = "/bus/pci";
        if (n > static_cast<ssize_t>(bus.size()) &&
            std::string(target + n - bus.size(), bus.size()) == bus) {
            std::printf("@@ pci-line /dev/%s\n", name.c_str());
            return;
        }
    }
    std::printf("@@ pci-line none\n");
}

// The adapter pulled out in the middle of a reply, then plugged back.
void runRemoval(const std::string &port) {
    Check ready;
    const TraceSince powerUpTrace;
    expectPowerUp(ready, powerUp(port), powerUpTrace);
    selectElementaryFile(ready, port);
    report("removal-setup", port, ready);

    const size_t descriptors = openDescriptors();
    Check removed;
    removed.expect(awaitHost("remove-during-reply " + port), "the host did not answer");
    const TraceSince removedTrace;
    long long took = 0;
    const CardResult r = readAnnounced(port, 64, &took);
    removed.equal(r.result, ERR_RECEIVE_TIMEOUT, "result");
    removed.equal(static_cast<int>(r.respLen), 0, "respLen");
    removed.sameText(hex(r.resp, 8), kit::hexText(Bytes(8, untouched)), "resp");
    removed.sameText(hex(r.status, sizeof r.status), kit::hexText(Bytes(20, 0)), "status");
    // No whole frame came: the trace holds the command only.
    removed.sameText(removedTrace.gained(),
                     sendEntry(commandFrame(
                         cardCommand, apduBytes(readBinaryIns, 0x00, 0x00, Bytes(), longestRead))),
                     "trace");
    removed.equal(openDescriptors(), descriptors, "open descriptors");
    // The hang-up ends the call at once: no attempt waits out its time.
    removed.expect(took < 1500, "the call took " + std::to_string(took) + " ms");
    std::printf("@@ took removal %lld ms\n", took);
    report("removed-mid-reply", port, removed);

    Check vanished;
    vanished.expect(awaitNode(port, false), "the device node stayed");
    const TraceSince goneTrace;
    const long long start = nowMs();
    const PowerUpResult gone = powerUp(port);
    const long long goneTook = nowMs() - start;
    vanished.equal(gone.result, ERR_RECEIVE_TIMEOUT, "result");
    vanished.equal(gone.atrLen, 0xA5A5A5A5u, "atrLen");
    vanished.sameText(hex(gone.atr, 8), kit::hexText(Bytes(8, untouched)), "atr");
    vanished.sameText(goneTrace.gained(), sendEntry(commandFrame(powerUpCommand, {0x00})), "trace");
    // A vanished port is refused at once, not after all the attempts.
    vanished.expect(goneTook < 10000, "the call took " + std::to_string(goneTook) + " ms");
    vanished.equal(openDescriptors(), descriptors, "open descriptors");
    std::printf("@@ took vanished %lld ms\n", goneTook);
    report("vanished-path", port, vanished);

    Check back;
    back.expect(awaitHost("replug " + port), "the host did not answer");
    back.expect(awaitNode(port, true), "the device node did not come back");
    const TraceSince trace;
    expectPowerUp(back, powerUp(port), trace);
    back.sameLine(lineSettings(port), settledLine, "the line");
    back.equal(openDescriptors(), descriptors, "open descriptors");
    report("replugged", port, back);
}

// Wall and CPU time per exchange: power-ups (a short reply) and reads of 253
// bytes (the longest), one line each: "@@ bench PORT KIND N wall-ms cpu-ms".
void runBench(const std::string &port, int count) {
    struct Kind {
        const char *name;
        bool read;
    };
    const Kind kinds[] = {{"power-up", false}, {"read-253", true}};
    for (const Kind &kind : kinds) {
        // A power-up selects the MF again: the file is selected only for the reads.
        Check setup;
        if (kind.read)
            selectElementaryFile(setup, port);
        int failures = setup.problems.empty() ? 0 : 1;
        const long long wallStart = nowMs();
        const double cpuStart = cpuMs();
        for (int i = 0; i < count; ++i) {
            const int result =
                kind.read ? communicate(port, readBinaryIns, 0, 0, Bytes(), longestRead).result
                          : powerUp(port).result;
            failures += result != 0;
        }
        const double wall = static_cast<double>(nowMs() - wallStart) / count;
        const double cpu = (cpuMs() - cpuStart) / count;
        std::printf("@@ bench %s %s %d %.1f %.2f%s\n", port.c_str(), kind.name, count, wall, cpu,
                    failures == 0 ? "" : " FAIL");
    }
    std::fflush(stdout);
}

// The emulator on a pseudo-terminal of this machine, for the bench's
// comparison; its pid in *pid, its path returned ("" when it did not start,
// with what went wrong in *said).
std::string startEmulator(const std::string &program, pid_t *pid, std::string *said) {
    int out[2];
    if (pipe(out) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char *args[] = {program.c_str(), "--baud", "9600", nullptr};
    const int spawned =
        posix_spawn(pid, program.c_str(), &actions, nullptr, const_cast<char **>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (spawned == 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    const std::string prefix = "reader ready on ";
    if (spawned != 0 || line.compare(0, prefix.size(), prefix) != 0) {
        *said = spawned != 0 ? std::strerror(spawned) : "it said \"" + line + "\"";
        return "";
    }
    return line.substr(prefix.size());
}

void benchPty(const std::string &emulator, int count) {
    pid_t pid = -1;
    std::string said;
    const std::string port = startEmulator(emulator, &pid, &said);
    if (port.empty()) {
        std::printf("@@ bench pty FAIL: the emulator did not start: %s\n", said.c_str());
        return;
    }
    runBench(port, count);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

// Commands, one a line: "cases PORT", "pause PORT MS", "receive-trigger PORT N",
// "find-pci", "removal PORT", "bench PORT N", "bench-pty EMULATOR N", "quit".
int main() {
    // The console is a terminal: it must not echo the host's commands back.
    termios console;
    if (tcgetattr(0, &console) == 0) {
        console.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSANOW, &console);
    }
    std::printf("@@ ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        const size_t second = argument.find(' ');
        const int count =
            second == std::string::npos ? 0 : std::atoi(argument.c_str() + second + 1);
        argument = argument.substr(0, second);
        if (command == "cases")
            runCases(argument);
        else if (command == "pause" && count > 0)
            runPause(argument, count);
        else if (command == "receive-trigger" && count > 0)
            runReceiveTrigger(argument, count);
        else if (command == "find-pci")
            findPciLine();
        else if (command == "removal")
            runRemoval(argument);
        else if (command == "bench" && count > 0)
            runBench(argument, count);
        else if (command == "bench-pty" && count > 0)
            benchPty(argument, count);
        else if (command == "quit")
            break;
        else
            std::printf("@@ FAIL: unknown command %s\n", line.c_str());
        std::printf("@@ done %s\n", command.c_str());
        std::fflush(stdout);
    }
    return 0;
}
