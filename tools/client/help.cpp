// SPDX-License-Identifier: Apache-2.0
// The client's --help, beside the command line it describes.
#include "command_line.h"
#include "library_facts.h"

namespace {

#ifdef _WIN32
// Each branch of the #ifdef defines the same three names, examplePort, shellNote and stoppedNote,
// because helpText uses them without asking for the platform. A note that is added for one
// platform needs a counterpart in the other branch, or the build there fails.
const char examplePort[] = "COM3";
// No fork: a call cannot be stopped while the client goes on.
const char stoppedNote[] = "With --timeout the client ends when S seconds pass, which frees the\n"
                           "port.";
// The console edits the line; there is no history file.
const char shellNote[] = "Ctrl-C ends the\n"
                         "                 client, Ctrl-Z and Enter leave.";
#else
const char examplePort[] = "/dev/ttyUSB0";
// Goes in at {SHELL}, in the middle of a line of the shell entry. The first piece is short because
// it follows 55 columns of text already on that line; the later lines carry 17 spaces of their own
// to stand under the descriptions of the commands. There is no newline at the end, as the template
// has one after the mark.
const char shellNote[] = "Lines are edited\n"
                         "                 and recalled (libedit) and kept in ~/.vurovod_history;\n"
                         "                 Ctrl-C stops an exchange, Ctrl-D leaves.";
// Goes in at {STOPPED}, at the start of a line in a paragraph without indent, so its lines have
// none either. The template goes on behind the mark with " A stopped command may still...", so the
// note must end with a full sentence and no newline.
const char stoppedNote[] =
    "With --timeout the exchange is stopped when S seconds pass, and the line\n"
    "is let fall silent (1 s, at most 8 s) before the port is given up; in a\n"
    "session typed at a terminal Ctrl-C stops the exchange under way and the\n"
    "session goes on.";
#endif

// The marks in braces are filled in by helpText; PORT without braces is the placeholder the user
// reads and stays as it is. A new mark needs its own step in helpText, otherwise it is printed as
// it stands. Lines are not wrapped again after filling, so a long value makes its line longer. The
// exit statuses repeat the constants of command_line.h and the 130 of the Ctrl-C handlers, and
// figures such as the 2 s of the notice are plain text too: when one of them changes in the code,
// it has to be changed here by hand.
const char helpTextTemplate[] =
    "usage: vurovod -p PORT [-s SLOT] [options] COMMAND\n"
    "       vurovod -p PORT [-s SLOT] [options] STEP STEP...\n"
    "       vurovod -p PORT [-s SLOT] [options] [shell]\n"
    "       vurovod error CODE|SW\n"
    "       vurovod ports\n"
    "       vurovod atr HEX...\n"
    "       vurovod trace [--kind K] [--sw SW] [--failed] [FILE]\n"
    "       vurovod unlock PORT\n"
    "\n"
    "Sends a command to the card reader on the serial port PORT and shows the\n"
    "reply: its data, the status word, the result code and what they mean.\n"
    "\n"
    "commands:\n"
    "  power-up       power up the card and show its answer\n"
    "                   vurovod --port {PORT} power-up\n"
    "  power-down     power the card down\n"
    "                   vurovod --port {PORT} power-down\n"
    "  apdu HEX       send one command APDU, CLA INS P1 P2 [Lc data] [Le], short\n"
    "                 or extended, with at most {MAX_DATA} data bytes (what one frame to\n"
    "                 the reader carries) unless --chaining is on\n"
    "                   vurovod --port {PORT} apdu 00A4000002 3F00\n"
    "  script FILE    run the lines of FILE (- for standard input) as they come,\n"
    "                 stopping at the first that fails; nothing is sent after a\n"
    "                 bad line; typed at a terminal, every line runs until Ctrl-D:\n"
    "                   power-up, power-down, reset (down, then up)\n"
    "                   an APDU, optionally with the status word it must give:\n"
    "                     00A4000002 3F00 = 9000      (X for any digit: 61XX)\n"
    "                   # starts a comment\n"
    "                   vurovod --port {PORT} script select.apdu\n"
    "  reset          power the card down, then up; several of power-up,\n"
    "                 power-down, reset and apdu HEX may follow each other on one\n"
    "                 command line and run in turn, as a script's lines, all\n"
    "                 checked first\n"
    "                   vurovod --port {PORT} power-up apdu 00A4000002 3F00 power-down\n"
    "  error CODE     explain a result code, or the status word SW (4 hex digits)\n"
    "                   vurovod error -11\n"
    "                   vurovod error 6A82\n"
    "  atr HEX...     decode answers to reset as the reader gives them (TS, T0,\n"
    "                 interface bytes, protocols, historical bytes, TCK) and name\n"
    "                 the card from pcsc-tools' smartcard_list.txt where installed\n"
    "                   vurovod atr 3B8F8001804F0CA000000306030001000000006A\n"
    "  trace [FILE]   read the library's trace ({TRACE}, or FILE) back as\n"
    "                 exchanges: each command decoded, its reply, the status word\n"
    "                 and its meaning; lines that are no entry are named\n"
    "                   vurovod trace --failed\n"
    "  shell          type commands at a prompt naming the port and slot, each\n"
    "                 answered as it comes: power-up, power-down, reset, apdu HEX\n"
    "                 (or HEX alone), slot N, error CODE, help, quit; -p PORT\n"
    "                 alone at a terminal is the shell too. {SHELL}\n"
    "                   vurovod --port {PORT}\n"
    "  ports          list the serial ports present\n"
    "  unlock PORT    as root, clear the exclusivity a program that ended left on\n"
    "                 PORT (a host killed in a call, with a bridge on the far end)\n"
    "\n"
    "options:\n"
    "  -p, --port PORT   the reader's serial port ({PORT})\n"
    "  -s, --slot N      card slot, 0 to 255 (default 0)\n"
    "  -v, --verbose     show the frames of each exchange, decoded, on stderr;\n"
    "                    power-up: the answer to reset decoded as atr does it\n"
    "      --json        one JSON object a line for each exchange\n"
    "      --lang L      texts in zh (the library's), en or both (default)\n"
    "      --keep-going  script: run every good line whatever the results\n"
    "      --force       use the port even when other programs have it open\n"
    "      --kind K      trace: only power-up, power-down or apdu exchanges\n"
    "      --sw SW       trace: only those that gave SW (X for any digit: 6AXX)\n"
    "      --failed      trace: only those without a reply, or with another SW than 9000\n"
    "      --timeout S   give each exchange at most S seconds (such as 5 or 0.5)\n"
    "      --get-response  join a T=0 card's 61 xx answers (GET RESPONSE) and send\n"
    "                    again on 6C xx: answers of any length up to 64 KiB come\n"
    "                    whole, each frame one exchange (default: the card's 61 xx\n"
    "                    and 6C xx are shown as they are)\n"
    "      --chaining M  send more than 247 data bytes in pieces: chain (command\n"
    "                    chaining, CLA bit 10), envelope (T=0 ENVELOPE) or off\n"
    "                    (default); the card must take the one chosen\n"
    "      --version     show the version\n"
    "  -h, --help        show this help\n"
    "\n"
    "Before the first command the client opens the port itself and says why it\n"
    "cannot be used (no such device, permission denied, held by another\n"
    "program, not a serial device, your own terminal), and refuses while other\n"
    "programs have it open, naming them: one that reads the port takes the\n"
    "replies. A reader that does not answer is waited for up to {WAIT} s a byte;\n"
    "after 2 s a notice on stderr, when it is a terminal, says so; Ctrl-C stops.\n"
    "{STOPPED} A stopped command may still have been carried out by the\n"
    "card (a PIN try counted, a write done).\n"
    "\n"
    "The library appends every frame to its trace,\n"
    "{TRACE}.\n"
    "\n"
    "exit status: 0 success, 1 a command failed (non-zero result or another\n"
    "status word than the script expects), 2 the command line or the script is\n"
    "wrong (a script runs up to its first bad line), 3 the port cannot be used\n"
    "(nothing was sent), 4 an exchange got no answer within --timeout, 130\n"
    "stopped by Ctrl-C.\n";

// Fills in every occurrence of mark, and returns the text unchanged where there is none. text is
// taken by value, so the caller's string is left alone. mark must not be empty and value must not
// contain it: the search resumes at the start of the inserted value, and would find the same mark
// again without end.
std::string replaced(std::string text, const std::string &mark, const std::string &value) {
    // With "--port {PORT} atr" and "COM3", the mark is found at 7, its six characters give way to
    // four, and the search goes on from 7 in "--port COM3 atr", where it finds nothing more.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), value);
    return text;
}

} // namespace

// Builds the text anew on each call, one mark after another, each step working on the result of
// the one before. A value is therefore searched for the marks of the later steps, so a note could
// itself hold a mark only if that mark is filled in after it.
std::string helpText() {
    std::string text = replaced(helpTextTemplate, "{PORT}", examplePort);
    text = replaced(text, "{MAX_DATA}", std::to_string(VUROVOD_MAX_COMMAND_DATA));
    // The same constant stands in the waiting notice, so the help and the notice name the same
    // number of seconds.
    text = replaced(text, "{WAIT}", std::to_string(byteWaitSeconds));
    text = replaced(text, "{STOPPED}", stoppedNote);
    text = replaced(text, "{SHELL}", shellNote);
    // Last, so that what traceRule returns is not searched for the other marks: braces in it that
    // happen to look like one of them stay as they are.
    return replaced(text, "{TRACE}", traceRule());
}
