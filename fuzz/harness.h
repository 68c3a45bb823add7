// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: a scratch home whose trace file is read back
// and checked, a fatal check, and a model of how the reader's bytes must be
// read and what the trace must then hold, against which every result is
// checked. The scripted reader of the fake serial calls is in fake_port.cpp.
#ifndef VUROVOD_FUZZ_HARNESS_H
#define VUROVOD_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vurovod.h"

namespace harness {

// Sizes of the host buffers the exports write into.
const size_t atrSize = VUROVOD_ATR_BUFFER_SIZE;
const size_t respSize = VUROVOD_RESPONSE_BUFFER_SIZE;
const size_t statusBlockSize = VUROVOD_STATUS_BLOCK_SIZE;
const size_t errorTextSize = VUROVOD_ERROR_TEXT_SIZE;

// The command byte of a card command.
const uint8_t cardCommandByte = 0xE3;

// Fill of host buffers, to see whether anything was written.
const unsigned char sentinel = 0xA5;

// How the scripted port behaves, from the first byte of an input.
const uint8_t portFails = 0x01;       // the open fails
const uint8_t readsFailAtEnd = 0x02;  // once the reader's bytes run out reads fail, else time out
const uint8_t firstCloseFails = 0x04; // the first CloseHandle returns FALSE

// Points HOME at a scratch directory, so the library's trace goes to a real
// file there that every run starts without: a long run neither fills the disk
// nor touches the real home directory. Done for every target before its first
// input (LLVMFuzzerInitialize).
void useScratchHome();
const char *scratchHome();

// Ends the run with a finding when ok is false.
void check(bool ok, const char *what);

// The unread rest of a fuzz input.
struct Input {
    const uint8_t *data;
    size_t size;
};
uint8_t takeByte(Input &in); // 0 once the input is used up
int takeInt16(Input &in);    // signed, so that the bits above the low 8 vary too

// No trace file yet and a fresh library state whose status message already
// holds a text, so that a call that must keep it can be seen to.
void startRun();

// Fake serial calls only (fake_port.cpp): a fresh fake port scripted from
// flags, with the reader's bytes queued.
void scriptReader(uint8_t flags, Input reply);

// What the library must make of the reader's bytes.
struct ReplyModel {
    int failure; // 0 for a valid reply, else ERR_RECEIVE_TIMEOUT, _ABORTED, _CHECKSUM or _FORMAT
    uint8_t sw1;
    uint8_t sw2;
    size_t dataLength;
    uint8_t data[VUROVOD_MAX_RESPONSE];
    std::string frame; // the frame gathered, STX to ETX; empty when none was
};
ReplyModel modelReply(uint8_t flags, Input reply);

// A card command whose command data carry a PIN.
bool isPinCommand(uint8_t command, uint8_t ins);

// The trace one exchange must leave: the send entry of the command frame,
// then the receive, accepted and status entries as far as the reply got.
// In a PIN exchange the command data and the check byte of the command frame,
// and everything of the reply frame after its status word, are starred.
std::string expectedTrace(const std::string &commandFrame, bool pin, const ReplyModel &model);

// The trace file holds exactly what the exchange must have left.
void checkTrace(const std::string &expected);

// Printable form of bytes, for the report of a mismatch.
std::string escaped(const std::string &text);

// The command frame, STX to ETX, for a command byte and its data bytes.
std::string commandFrame(uint8_t command, const uint8_t *data, size_t n);

// The result code agrees with the model: the same failure, or for a valid
// reply 0 exactly for 90 00 and otherwise a table code or ERR_UNLISTED_STATUS.
void checkResult(int result, const ReplyModel &model);

// Fake serial calls only: what every exchange leaves, whatever its result:
// one open, the opening sequence, the frame and the closing sequence on the
// wire, and the port closed last (twice on success when the first close failed).
void checkExchange(const std::string &frame, uint8_t flags, int result);

// The status message after the call: kept on a failure and on success,
// rewritten with the reply's status word otherwise.
void checkStatusMessage(const std::string &before, int result, const ReplyModel &model);

// The status message, as zelkGetErrorInfo hands it out.
std::string statusMessage();

// True when n bytes at p are all the sentinel.
bool untouched(const unsigned char *p, size_t n);

// Fake serial calls only (fake_port.cpp): no serial call was made since
// startRun().
bool portUntouched();

// A card command as an input gives it (card_call.cpp): slot (two bytes, low
// first), CLA, INS, P1, P2, Lc (two bytes, low first), Le, then the Lc command
// data bytes (Lc taken modulo 256; as far as the input reaches, zeros after).
struct CardCommand {
    int slot;
    int cla;
    int ins;
    int p1;
    int p2;
    int lc;
    int le;
    std::vector<uint8_t> data;
};
CardCommand takeCardCommand(Input &in);

// The command frame the library must send for it.
std::string cardCommandFrame(const CardCommand &command);

// Sends the command through vuroVodCommunication on port, with host buffers
// of exactly the documented sizes, and checks what the call returns, delivers
// and leaves in the status message and the trace against the model. Returns
// the result code.
int callCardCommand(const CardCommand &command, const char *port, const ReplyModel &model);

} // namespace harness

#endif
