// What the fuzz targets share: a scratch home for the trace, a fatal check, a
// reader scripted from the input, and a model of how the reader's bytes must
// be read, against which every result is checked.
#ifndef VUROVOD_FUZZ_HARNESS_H
#define VUROVOD_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace harness {

// Sizes of the host buffers the exports write into.
const size_t atrSize = 254;
const size_t respSize = 253;
const size_t statusBlockSize = 20;
const size_t errorTextSize = 29;

// Fill of host buffers, to see whether anything was written.
const unsigned char sentinel = 0xA5;

// How the scripted port behaves, from the first byte of an input.
const uint8_t portFails = 0x01;       // the open fails
const uint8_t readsFailAtEnd = 0x02;  // once the reader's bytes run out reads fail, else time out
const uint8_t firstCloseFails = 0x04; // the first CloseHandle returns FALSE

// Points HOME at a scratch directory whose trace file is /dev/null: a long run
// neither fills the disk nor touches the real home directory. Done for every
// target before its first input (LLVMFuzzerInitialize).
void useScratchHome();

// Ends the run with a finding when ok is false.
void check(bool ok, const char *what);

// The unread rest of a fuzz input.
struct Input {
    const uint8_t *data;
    size_t size;
};
uint8_t takeByte(Input &in); // 0 once the input is used up
int takeInt16(Input &in);    // signed, so that the bits above the low 8 vary too

// A fresh fake port and a fresh library state whose status message already
// holds a text, so that a call that must keep it can be seen to.
void startRun();

// Scripts the port from flags and queues the reader's bytes.
void scriptReader(uint8_t flags, Input reply);

// What the library must make of the reader's bytes.
struct ReplyModel {
    int failure; // 0 for a valid reply, else ERR_RECEIVE_TIMEOUT, _ABORTED, _CHECKSUM or _FORMAT
    uint8_t sw1;
    uint8_t sw2;
    size_t dataLength;
    uint8_t data[253];
};
ReplyModel modelReply(uint8_t flags, Input reply);

// The command frame, STX to ETX, for a command byte and its data bytes.
std::string commandFrame(uint8_t command, const uint8_t *data, size_t n);

// A valid reply frame carrying a status word and no data.
std::string replyFrame(uint8_t sw1, uint8_t sw2);

// The result code agrees with the model: the same failure, or for a valid
// reply 0 exactly for 90 00 and otherwise a table code or ERR_UNLISTED_STATUS.
void checkResult(int result, const ReplyModel &model);

// What every exchange leaves, whatever its result: one open, the opening
// sequence, the frame and the closing sequence on the wire, and the port
// closed last (twice on success when the first close failed).
void checkExchange(const std::string &frame, uint8_t flags, int result);

// The status message after the call: kept on a failure and on success,
// rewritten with the reply's status word otherwise.
void checkStatusMessage(const std::string &before, int result, const ReplyModel &model);

// The status message, as zelkGetErrorInfo hands it out.
std::string statusMessage();

// True when n bytes at p are all the sentinel.
bool untouched(const unsigned char *p, size_t n);

// No serial call was made since startRun().
bool portUntouched();

} // namespace harness

#endif
