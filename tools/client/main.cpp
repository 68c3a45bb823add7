// vurovod: asks the card reader one question from the command line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "input.h"
#include "text.h"
#include "vurovod.h"

namespace {

const int exitSuccess = 0;
const int exitFailed = 1;
const int exitUsage = 2;

const char helpText[] =
    "usage: vurovod --port PATH [--slot N] COMMAND\n"
    "       vurovod error CODE\n"
    "\n"
    "Sends one command to the card reader on the serial port PATH and shows the\n"
    "reply: its data in hex, the status word, the result code and its text.\n"
    "\n"
    "commands:\n"
    "  power-up       power up the card and show its answer\n"
    "                   vurovod --port /dev/ttyUSB0 power-up\n"
    "  power-down     power the card down\n"
    "                   vurovod --port /dev/ttyUSB0 power-down\n"
    "  apdu HEX       send one command APDU, CLA INS P1 P2 [Lc data] [Le]\n"
    "                   vurovod --port /dev/ttyUSB0 apdu 00A4000002 3F00\n"
    "  script FILE    send the APDUs of FILE, one a line (# starts a comment),\n"
    "                 stopping at the first non-zero result\n"
    "                   vurovod --port /dev/ttyUSB0 script select.apdu\n"
    "  error CODE     show the text of a result code\n"
    "                   vurovod error -11\n"
    "\n"
    "options:\n"
    "  --port PATH    the reader's serial device (COM1 on Windows)\n"
    "  --slot N       card slot, 0 to 255 (default 0)\n"
    "  --keep-going   script: run every line whatever the results\n"
    "  --help         show this help\n"
    "\n"
    "A status-word code (1 to 255, -10) has its text only in the run whose\n"
    "reply gave it; error CODE shows the texts of the other codes.\n"
    "\n"
    "The library appends every frame to its trace, VUROVOD.log in the home\n"
    "directory (c:\\VUROVOD.log on Windows).\n"
    "\n"
    "exit status: 0 success, 1 the library returned a non-zero result,\n"
    "2 the command line or the script is wrong (nothing was sent).\n";

void usageError(const std::string &message) {
    std::fprintf(stderr, "vurovod: %s\n", message.c_str());
}

// A reply that passed its checks delivers its data and status word even when
// the status word is not success.
bool replyDelivered(int result) {
    return result >= 0 || result == ERR_UNLISTED_STATUS;
}

std::string resultText(int result) {
    char text[128] = "";
    zelkGetErrorInfo(result, text);
    return utf8FromGb2312(text);
}

void printData(const unsigned char *data, size_t n) {
    if (n != 0)
        std::printf("data %s\n", formatHex(data, n).c_str());
}

// "SW 6A82  result 231  [6A82]..."; the status word when the reply gave one,
// the text when the result is not success.
void printResult(int result, const unsigned char *statusWord) {
    if (statusWord != nullptr)
        std::printf("SW %02X%02X  ", statusWord[0], statusWord[1]);
    std::printf("result %d", result);
    const std::string text = result != 0 ? resultText(result) : std::string();
    if (!text.empty())
        std::printf("  %s", text.c_str());
    std::printf("\n");
}

const unsigned char successStatus[2] = {0x90, 0x00};

// Power-up and power-down do not hand the status word back: it is 90 00
// exactly when the result is 0, and otherwise stands in the result's text.
int finishReaderCommand(int result) {
    printResult(result, result == 0 ? successStatus : nullptr);
    return result;
}

int powerUp(const Invocation &invocation) {
    unsigned char atr[256] = {};
    uint32_t atrLength = 0;
    const int result = vuroVodPowerUp(invocation.slot, atr, &atrLength, invocation.port.c_str());
    if (replyDelivered(result))
        printData(atr, atrLength);
    return finishReaderCommand(result);
}

int powerDown(const Invocation &invocation) {
    return finishReaderCommand(vuroVodPowerDown(invocation.slot, invocation.port.c_str()));
}

int sendApdu(const Invocation &invocation, const Apdu &apdu) {
    unsigned char response[256] = {};
    unsigned char responseLength = 0;
    unsigned char status[20] = {};
    const unsigned char noData = 0;
    const int result = vuroVodCommunication(
        invocation.slot, apdu.cla, apdu.ins, apdu.p1, apdu.p2, static_cast<int>(apdu.data.size()),
        apdu.data.empty() ? &noData : apdu.data.data(), apdu.le, response, &responseLength, status,
        invocation.port.c_str());
    const bool delivered = replyDelivered(result);
    if (delivered)
        printData(response, responseLength);
    printResult(result, delivered ? status : nullptr);
    return result;
}

std::string apduText(const Apdu &apdu) {
    std::vector<unsigned char> bytes = {apdu.cla, apdu.ins, apdu.p1, apdu.p2};
    if (!apdu.data.empty()) {
        bytes.push_back(static_cast<unsigned char>(apdu.data.size()));
        bytes.insert(bytes.end(), apdu.data.begin(), apdu.data.end());
    }
    bytes.push_back(apdu.le);
    return formatHex(bytes.data(), bytes.size());
}

int runScript(const Invocation &invocation, const std::vector<ScriptEntry> &entries) {
    int exitStatus = exitSuccess;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::printf("> %s\n", apduText(entries[i].apdu).c_str());
        if (sendApdu(invocation, entries[i].apdu) == 0)
            continue;
        exitStatus = exitFailed;
        if (!invocation.keepGoing && i + 1 < entries.size()) {
            std::fflush(stdout);
            std::fprintf(stderr, "vurovod: stopped at line %d; --keep-going runs the rest\n",
                         entries[i].line);
            break;
        }
    }
    return exitStatus;
}

bool loadScript(const std::string &path, std::vector<ScriptEntry> &entries) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        usageError("cannot read script '" + path + "'");
        return false;
    }
    std::string error;
    if (!parseScript(file, entries, error)) {
        usageError(path + ": " + error);
        return false;
    }
    // A directory opens like a file but cannot be read.
    if (file.bad()) {
        usageError("cannot read script '" + path + "'");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    prepareOutput();
    const std::vector<std::string> args(argv + 1, argv + argc);
    Invocation invocation;
    std::string error;
    if (!parseCommandLine(args, invocation, error)) {
        usageError(error);
        return exitUsage;
    }
    switch (invocation.command) {
    case Command::Help:
        std::fputs(helpText, stdout);
        return exitSuccess;
    case Command::PowerUp:
        return powerUp(invocation) == 0 ? exitSuccess : exitFailed;
    case Command::PowerDown:
        return powerDown(invocation) == 0 ? exitSuccess : exitFailed;
    case Command::Apdu:
        return sendApdu(invocation, invocation.apdu) == 0 ? exitSuccess : exitFailed;
    case Command::Script: {
        std::vector<ScriptEntry> entries;
        if (!loadScript(invocation.scriptPath, entries))
            return exitUsage;
        return runScript(invocation, entries);
    }
    case Command::Error:
        std::printf("result %d  %s\n", invocation.code, resultText(invocation.code).c_str());
        return exitSuccess;
    default:
        return exitUsage;
    }
}
