// SPDX-License-Identifier: Apache-2.0
#include "transfer.h"

#include <cstdio>
#include <cstring>

namespace iso7816 {

namespace {

const size_t framedData = VUROVOD_MAX_COMMAND_DATA;

// One transfer under way: the sender, what the last call gave, and where
// the joined answer goes.
struct Transfer {
    SendFrame send;
    void *context;
    FrameReply reply;
    TransferOutcome outcome;
    unsigned char *answer;
    size_t capacity;
    size_t asked; // the most answer bytes the APDU's Le allows
};

struct ProblemName {
    TransferProblem problem;
    const char *name;
};

const ProblemName problemNames[] = {
    {TransferProblem::None, "ok"},
    {TransferProblem::Malformed, "malformed"},
    {TransferProblem::CommandTooLong, "command-too-long"},
    {TransferProblem::NoReply, "no-reply"},
    {TransferProblem::Stopped, "stopped"},
    {TransferProblem::OverBuffer, "over-buffer"},
    {TransferProblem::OverLe, "over-le"},
    {TransferProblem::OverLimit, "over-limit"},
    {TransferProblem::Endless, "endless"},
};

// The Le byte a frame carries for Ne answer bytes: 00 (all the card has)
// from 256 on, and where the APDU has no Le (the library always sends one).
unsigned char leByte(size_t ne) {
    return ne < 256 ? static_cast<unsigned char>(ne) : 0;
}

bool fail(Transfer &t, TransferProblem problem) {
    t.outcome.problem = problem;
    return false;
}

// One call of the library; false when the transfer ends with it.
bool exchange(Transfer &t, const Frame &frame) {
    if (t.outcome.frames >= maxFrames)
        return fail(t, TransferProblem::Endless);
    ++t.outcome.frames;
    t.reply.result = 0;
    t.reply.length = 0;
    t.reply.sw[0] = 0;
    t.reply.sw[1] = 0;
    if (!t.send(t.context, frame, &t.reply))
        return fail(t, TransferProblem::Stopped);
    t.outcome.result = t.reply.result;
    if (!VUROVOD_HAS_REPLY(t.reply.result))
        return fail(t, TransferProblem::NoReply);
    if (t.reply.length > VUROVOD_MAX_RESPONSE)
        t.reply.length = VUROVOD_MAX_RESPONSE;
    t.outcome.sw[0] = t.reply.sw[0];
    t.outcome.sw[1] = t.reply.sw[1];
    return true;
}

bool succeeded(const FrameReply &reply) {
    return reply.sw[0] == 0x90 && reply.sw[1] == 0x00;
}

// Joins the last reply's data to the answer; false, with the reason, when
// that would pass a bound.
bool join(Transfer &t) {
    const size_t joined = t.outcome.length + t.reply.length;
    if (joined > maxJoined)
        return fail(t, TransferProblem::OverLimit);
    if (joined > t.asked)
        return fail(t, TransferProblem::OverLe);
    if (joined > t.capacity)
        return fail(t, TransferProblem::OverBuffer);
    if (t.reply.length > 0)
        std::memcpy(t.answer + t.outcome.length, t.reply.data, t.reply.length);
    t.outcome.length = joined;
    return true;
}

// Sends the pieces of bytes before the last one as frames of at most
// framedData bytes from head (the class, INS, P1 and P2 of each); the last
// piece is left for the caller in *rest and *restLength. False when the
// transfer ends: a piece gave no reply, or the card refused it (its answer
// is then the transfer's).
bool sendLeadingPieces(Transfer &t, const Frame &head, const unsigned char *bytes, size_t length,
                       const unsigned char **rest, size_t *restLength) {
    while (length > framedData) {
        const Frame piece{
            head.cla, head.ins, head.p1, head.p2, static_cast<unsigned char>(framedData), bytes, 0};
        if (!exchange(t, piece))
            return false;
        if (!succeeded(t.reply)) {
            join(t);
            return false;
        }
        bytes += framedData;
        length -= framedData;
    }
    *rest = bytes;
    *restLength = length;
    return true;
}

// Sends the command, in pieces where it must be; *last is the frame that
// carried its end, which the card's answer is to. False when the transfer
// ends there.
bool sendCommand(Transfer &t, const Apdu &apdu, const unsigned char *bytes, size_t length,
                 Chaining chaining, Frame *last) {
    const unsigned char le = leByte(apdu.ne);
    const unsigned char *rest = apdu.data;
    size_t restLength = apdu.nc;
    if (apdu.nc > framedData && chaining == Chaining::Chain) {
        const Frame head{static_cast<unsigned char>(apdu.cla | chainingBit),
                         apdu.ins,
                         apdu.p1,
                         apdu.p2,
                         0,
                         nullptr,
                         0};
        if (!sendLeadingPieces(t, head, apdu.data, apdu.nc, &rest, &restLength))
            return false;
    } else if (apdu.nc > framedData) {
        // ENVELOPE carries the APDU as it is, its length fields with it.
        const Frame head{apdu.cla, envelopeIns, 0, 0, 0, nullptr, 0};
        if (!sendLeadingPieces(t, head, bytes, length, &rest, &restLength))
            return false;
        *last = Frame{apdu.cla, envelopeIns, 0, 0, static_cast<unsigned char>(restLength), rest, 0};
        return exchange(t, *last);
    }
    *last = Frame{apdu.cla, apdu.ins, apdu.p1, apdu.p2, static_cast<unsigned char>(restLength),
                  rest,     le};
    return exchange(t, *last);
}

// 6C xx: the card wants the command again with Le xx; once, and only where
// xx is an Le one frame carries.
bool asksResend(const FrameReply &reply) {
    return reply.sw[0] == 0x6C && reply.sw[1] != 0 && reply.sw[1] <= VUROVOD_MAX_RESPONSE;
}

// Joins the card's answers to last: 61 xx asks for GET RESPONSE, 6C xx for
// the same frame again with Le xx. False when the transfer ends on a problem.
bool joinAnswer(Transfer &t, const Apdu &apdu, bool getResponse, Frame last) {
    bool resent = false;
    for (;;) {
        if (getResponse && !resent && asksResend(t.reply)) {
            last.le = t.reply.sw[1];
            resent = true;
            if (!exchange(t, last))
                return false;
            continue;
        }
        if (!join(t))
            return false;
        if (!getResponse || t.reply.sw[0] != 0x61)
            return true;
        const unsigned char xx = t.reply.sw[1];
        last = Frame{
            static_cast<unsigned char>(apdu.cla & ~chainingBit), getResponseIns, 0, 0, 0, nullptr,
            xx == 0 || xx > getResponseLe ? getResponseLe : xx};
        resent = false;
        if (!exchange(t, last))
            return false;
    }
}

} // namespace

TransferOutcome transferApdu(const unsigned char *apdu, size_t length,
                             const TransferOptions &options, SendFrame send, void *context,
                             unsigned char *answer, size_t capacity) {
    Transfer t;
    t.send = send;
    t.context = context;
    t.outcome = TransferOutcome{TransferProblem::None, ApduProblem::None, 0, 0, {0, 0}, 0};
    t.answer = answer;
    t.capacity = capacity;
    Apdu parsed;
    t.outcome.apdu = parseApdu(apdu, length, &parsed);
    if (t.outcome.apdu != ApduProblem::None) {
        t.outcome.problem = TransferProblem::Malformed;
        return t.outcome;
    }
    if (parsed.nc > framedData && options.chaining == Chaining::Off) {
        t.outcome.problem = TransferProblem::CommandTooLong;
        return t.outcome;
    }
    // An APDU without Le asks for no bound: a T=0 card answers a case 4
    // command sent without one with 61 xx all the same.
    t.asked = hasLe(parsed.apduCase) ? parsed.ne : maxJoined;
    Frame last;
    if (sendCommand(t, parsed, apdu, length, options.chaining, &last))
        joinAnswer(t, parsed, options.getResponse, last);
    return t.outcome;
}

const char *transferProblemName(TransferProblem problem) {
    for (const ProblemName &row : problemNames) {
        if (row.problem == problem)
            return row.name;
    }
    return "?";
}

void describeTransferProblem(const TransferOutcome &outcome, char *text, size_t size) {
    switch (outcome.problem) {
    case TransferProblem::None:
        std::snprintf(text, size, "the card answered");
        return;
    case TransferProblem::Malformed:
        std::snprintf(text, size, "a malformed APDU (%s)", apduProblemName(outcome.apdu));
        return;
    case TransferProblem::CommandTooLong:
        std::snprintf(text, size,
                      "more than %d command data bytes, which one frame carries, and neither "
                      "command chaining nor ENVELOPE is on",
                      VUROVOD_MAX_COMMAND_DATA);
        return;
    case TransferProblem::NoReply:
        std::snprintf(text, size, "exchange %d gave no valid reply (result %d)", outcome.frames,
                      outcome.result);
        return;
    case TransferProblem::Stopped:
        std::snprintf(text, size, "stopped after %d exchanges", outcome.frames);
        return;
    case TransferProblem::OverBuffer:
        std::snprintf(text, size, "the answer is longer than the buffer for it");
        return;
    case TransferProblem::OverLe:
        std::snprintf(text, size, "the card answered more bytes than the APDU's Le asks for");
        return;
    case TransferProblem::OverLimit:
        std::snprintf(text, size, "the answer is longer than %zu bytes", maxJoined);
        return;
    case TransferProblem::Endless:
        std::snprintf(text, size, "the card still had more to give (61 xx) after %d exchanges",
                      outcome.frames);
        return;
    }
}

} // namespace iso7816
