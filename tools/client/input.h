// What the user typed, checked in full before anything reaches the reader.
#ifndef VUROVOD_TOOLS_CLIENT_INPUT_H
#define VUROVOD_TOOLS_CLIENT_INPUT_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

// One command APDU: the header, the Lc command data bytes and Le.
struct Apdu {
    unsigned char cla = 0;
    unsigned char ins = 0;
    unsigned char p1 = 0;
    unsigned char p2 = 0;
    std::vector<unsigned char> data;
    unsigned char le = 0;
};

// Reads hex text: digits in either case, in groups separated by spaces or
// tabs, each group a whole number of bytes. False, with the reason, otherwise.
bool parseHex(const std::string &text, std::vector<unsigned char> &bytes, std::string &error);

// Reads a whole command APDU, CLA INS P1 P2 [Lc data] [Le], telling the cases
// apart by length: 4 bytes (no data, no Le), 5 (Le only), 5 + Lc (data
// without Le) or 6 + Lc (data and Le). A missing Le is sent as 0.
bool parseApdu(const std::string &text, Apdu &apdu, std::string &error);

// One APDU of a script and the line it came from.
struct ScriptEntry {
    int line;
    Apdu apdu;
};

// Reads a script: one APDU a line; blank lines and everything from a # to the
// end of its line are skipped. On the first bad line, false and
// "line N: reason".
bool parseScript(std::istream &in, std::vector<ScriptEntry> &entries, std::string &error);

enum class Command { None, Help, PowerUp, PowerDown, Apdu, Script, Error };

struct Invocation {
    Command command = Command::None;
    std::string port;
    int slot = 0;
    bool keepGoing = false;
    Apdu apdu;              // apdu
    std::string scriptPath; // script
    int code = 0;           // error
};

// Reads the arguments after the program name. Options may stand before or
// after the command; the APDU of apdu may be spread over several arguments.
bool parseCommandLine(const std::vector<std::string> &args, Invocation &invocation,
                      std::string &error);

// "3B 02 14": upper-case hex, one space between bytes.
std::string formatHex(const unsigned char *bytes, size_t n);

#endif
