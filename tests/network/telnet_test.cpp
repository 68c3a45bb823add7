// SPDX-License-Identifier: Apache-2.0
// Telnet as the library speaks it to an RFC 2217 server: data and IAC,
// negotiation, the COM-PORT-OPTION answers, and a server that floods.
#include <gtest/gtest.h>

#include <vector>

#include "link/network/telnet.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace telnet;

// What one read yields: the data with the telnet taken out, and the bytes owed to the server in
// answer.
struct Received {
    Bytes data;
    Bytes reply;
};

// Passes in to receive as a single read. The buffers are sized beforehand because receive gets
// bare pointers: data never outgrow the input, but an answer can, so its room comes from
// replyRoom. Both are then cut to the lengths reported. The session carries a half-read command
// over to the next call, which is how the tests split sequences across reads.
Received feed(Session *session, const Bytes &in) {
    Received out;
    out.data.resize(in.size());
    out.reply.resize(replyRoom(in.size()));
    size_t replyLength = 0;
    out.data.resize(
        receive(session, in.data(), in.size(), out.data.data(), out.reply.data(), &replyLength));
    out.reply.resize(replyLength);
    return out;
}

Session fresh() {
    Session session;
    start(&session);
    return session;
}

TEST(Telnet, OpeningOffersComPortAndBinary) {
    unsigned char out[openingSize];
    const Bytes got(out, out + opening(out));
    // Binary (0) and go-ahead (3) are asked for in both directions, COM-PORT (44) only as the
    // client's own WILL.
    EXPECT_EQ(got, (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 44}));
}

TEST(Telnet, LineSettingsAreTheFourComPortRequests) {
    Session session = fresh();
    unsigned char out[lineSettingsSize];
    const Bytes got(out, out + lineSettings(&session, out, 9600, 8, parityNone, stopBitsOne));
    // The speed travels as four bytes, highest first: 9600 is 0x2580, so 0 0 0x25 0x80. Requests 1
    // to 4 are speed, data size, parity and stop size.
    EXPECT_EQ(got, (Bytes{IAC, SB,  44, 1,  0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 2,   8, IAC,
                          SE,  IAC, SB, 44, 3, 1, IAC,  SE,   IAC, SB, 44,  4,  1,  IAC, SE}));
    // A value byte of 255 is doubled inside the subnegotiation.
    const Bytes doubled(out, out + lineSettings(&session, out, 0xFF, 8, 1, 1));
    // Only the first request is compared: speed 255 is 0 0 0 255, and doubling the last byte makes
    // the request 11 bytes long instead of 10.
    EXPECT_EQ(Bytes(doubled.begin(), doubled.begin() + 11),
              (Bytes{IAC, SB, 44, 1, 0, 0, 0, IAC, IAC, IAC, SE}));
}

TEST(Telnet, PurgeIsOneRequest) {
    unsigned char out[purgeSize];
    EXPECT_EQ(Bytes(out, out + purge(out, purgeBoth)), (Bytes{IAC, SB, 44, 12, 3, IAC, SE}));
}

TEST(Telnet, EscapeDoublesIac) {
    const Session session = fresh();
    const Bytes in = {0x02, IAC, 0x30, IAC, IAC, 0x03};
    // Twice the input is the worst case, reached when every byte is IAC; here 6 bytes become 9.
    Bytes out(2 * in.size());
    out.resize(escape(&session, in.data(), in.size(), out.data()));
    EXPECT_EQ(out, (Bytes{0x02, IAC, IAC, 0x30, IAC, IAC, IAC, IAC, 0x03}));
}

TEST(Telnet, CarriageReturnIsPaddedWhenTheServerRefusedBinary) {
    Session session = fresh();
    feed(&session, {IAC, DONT, optionBinary});
    const Bytes in = {13, 10};
    Bytes out(2 * in.size());
    out.resize(escape(&session, in.data(), in.size(), out.data()));
    // The NUL goes in after the 13 even though a line feed follows it.
    EXPECT_EQ(out, (Bytes{13, 0, 10}));
}

TEST(Telnet, NegotiationsSplitAcrossReadsAreAnsweredWhole) {
    Session session = fresh();
    EXPECT_TRUE(feed(&session, {'a', IAC}).reply.empty());
    EXPECT_TRUE(feed(&session, {DO}).reply.empty());
    // One byte completes a negotiation: its answer is 3 bytes.
    const Received got = feed(&session, {1});
    EXPECT_EQ(got.reply, (Bytes{IAC, WONT, 1}));
    EXPECT_TRUE(got.data.empty());
}

// The IAC that ends the first read is held back, since it could begin a command; the second IAC
// settles that it was data.
TEST(Telnet, DoubledIacIsOneDataByteAcrossReads) {
    Session session = fresh();
    EXPECT_EQ(feed(&session, {0x02, IAC}).data, Bytes{0x02});
    EXPECT_EQ(feed(&session, {IAC, 0x03}).data, (Bytes{IAC, 0x03}));
}

TEST(Telnet, CrNulLosesItsNulUnlessTheServerSendsBinary) {
    Session session = fresh();
    // Only a NUL straight after a carriage return is dropped; the one after B is data and stays.
    EXPECT_EQ(feed(&session, {'A', 13, 0, 'B', 0}).data, (Bytes{'A', 13, 'B', 0}));
    feed(&session, {IAC, WILL, optionBinary});
    EXPECT_EQ(feed(&session, {13, 0}).data, (Bytes{13, 0}));
}

struct NegotiationRow {
    const char *name;
    Bytes in;
    Bytes data;
    Bytes reply;

    friend void PrintTo(const NegotiationRow &row, std::ostream *os) { *os << row.name; }
};

// Refusals are remembered by option and by direction, so a repeated DO 1 gets no second answer
// while WILL 5 and DO 5 get one each. Replies to what the opening offers need no answer, or the
// two sides could go on answering each other. WILL 44 is refused because the client offers that
// option only for its own side. In the skipped subnegotiation the doubled IAC is a value byte and
// does not end it.
const NegotiationRow negotiationRows[] = {
    {"UnwantedDoIsRefusedOnce", {IAC, DO, 1, 'x', IAC, DO, 1}, {'x'}, {IAC, WONT, 1}},
    {"UnwantedWillIsRefusedOnce", {IAC, WILL, 1, IAC, WILL, 1, 'y'}, {'y'}, {IAC, DONT, 1}},
    {"BothSidesRefusedApart", {IAC, WILL, 5, IAC, DO, 5}, {}, {IAC, DONT, 5, IAC, WONT, 5}},
    {"AnswersToOurOwnAreNotAnswered",
     {IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 44},
     {},
     {}},
    {"RefusalsAreNotAnswered", {IAC, WONT, 9, IAC, DONT, 9}, {}, {}},
    {"ServerOfferingComPortIsRefused", {IAC, WILL, 44}, {}, {IAC, DONT, 44}},
    {"OtherCommandsCarryNothing",
     {'a', IAC, 241, 'b', IAC, 249, IAC, SE, 'c'},
     {'a', 'b', 'c'},
     {}},
    {"UnknownSubnegotiationIsSkipped",
     {'a', IAC, SB, 24, 1, 2, IAC, IAC, 3, IAC, SE, 'b'},
     {'a', 'b'},
     {}},
};

class Negotiation : public testing::TestWithParam<NegotiationRow> {};

TEST_P(Negotiation, AnswersAsAClient) {
    Session session = fresh();
    const Received got = feed(&session, GetParam().in);
    EXPECT_EQ(got.data, GetParam().data);
    EXPECT_EQ(got.reply, GetParam().reply);
    // A handful of negotiations must stay well below the flood limit.
    EXPECT_FALSE(session.flooded);
}

INSTANTIATE_TEST_SUITE_P(Rows, Negotiation, testing::ValuesIn(negotiationRows));

// These are the server's two possible answers to the client's WILL COM-PORT, each noted in a flag
// of its own.
TEST(Telnet, ComPortAgreementAndRefusal) {
    Session agreed = fresh();
    feed(&agreed, {IAC, DO, optionComPort});
    EXPECT_TRUE(agreed.comPortAgreed);
    Session refused = fresh();
    feed(&refused, {IAC, DONT, optionComPort});
    EXPECT_TRUE(refused.comPortRefused);
}

TEST(Telnet, ComPortAnswersAreNoted) {
    Session session = fresh();
    unsigned char out[lineSettingsSize];
    lineSettings(&session, out, 9600, 8, parityNone, stopBitsOne);
    // A notification between them, and the baud rate split over two reads.
    feed(&session, {IAC, SB, 44, 107, 0x30, IAC, SE, IAC, SB, 44, 101, 0, 0});
    // Only two of the speed's four bytes have come, and the notification (107) is no answer to a
    // request, so nothing counts yet.
    EXPECT_EQ(session.answered, 0);
    feed(&session, {0x4B, 0x00, IAC, SE, IAC, SB, 44, 102, 7, IAC, SE});
    feed(&session, {IAC, SB, 44, 103, 1, IAC, SE, IAC, SB, 44, 104, 1, IAC, SE});
    EXPECT_EQ(session.answered, answeredAll);
    // An answer's number is the request's plus 100, so 101 answers the speed. Its bytes 0 0 0x4B 0
    // make 19200: the session keeps what the server reports, not the 9600 and 8 data bits that
    // were asked for.
    EXPECT_EQ(session.baudRate, 19200u);
    EXPECT_EQ(session.dataSize, 7);
    EXPECT_EQ(session.parity, 1);
    EXPECT_EQ(session.stopSize, 1);
}

TEST(Telnet, MalformedAnswersCountForNothing) {
    Session session = fresh();
    // A baud rate of three bytes, a data size of two, and one too long to keep.
    feed(&session, {IAC, SB, 44, 101, 0, 0x25, 0x80, IAC, SE, IAC, SB,  44, 102, 8,  8,  IAC, SE,
                    IAC, SB, 44, 103, 1, 2,    3,    4,   5,  6,   IAC, SE, IAC, SB, 44, IAC, SE});
    // The last subnegotiation holds nothing after the option, not even a command number, and must
    // be passed over like the others.
    EXPECT_EQ(session.answered, 0);
}

TEST(Telnet, ANegotiationFloodEndsWithFewAnswers) {
    Session session = fresh();
    Bytes flood;
    // Each round adds all 256 options, 768 bytes, so every option is requested at least once
    // however small the limit is.
    while (flood.size() < controlByteLimit + 3)
        for (unsigned option = 0; option < 256; ++option)
            flood.insert(flood.end(), {IAC, DO, static_cast<unsigned char>(option)});
    const Received got = feed(&session, flood);
    EXPECT_TRUE(session.flooded);
    EXPECT_TRUE(got.data.empty());
    // Each option refused once: 253 of them (binary, go-ahead and COM-PORT are wanted).
    EXPECT_EQ(got.reply.size(), 3u * 253);
}

TEST(Telnet, AnEndlessSubnegotiationFloods) {
    Session session = fresh();
    Bytes endless = {IAC, SB, 44};
    // No IAC SE ever comes, so the 'z' bytes belong to the subnegotiation: they count towards the
    // limit, and none may come out as data.
    endless.resize(controlByteLimit + 8, 'z');
    const Received got = feed(&session, endless);
    EXPECT_TRUE(session.flooded);
    EXPECT_TRUE(got.data.empty());
}

TEST(Telnet, DataDoNotCountTowardsTheFlood) {
    Session session = fresh();
    // Twice the limit in plain data passes untouched, so a long exchange cannot be taken for a
    // flood.
    const Bytes data(2 * controlByteLimit, 'd');
    EXPECT_EQ(feed(&session, data).data.size(), data.size());
    EXPECT_FALSE(session.flooded);
}

} // namespace
