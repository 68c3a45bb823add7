// SPDX-License-Identifier: Apache-2.0
// Commands carried over the reader's frames: the shared table of cases,
// which the Python package's tests read as well, over a scripted sender.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/protocol/hex.h"
#include "transfer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One expected frame and the reader's reply to it. The table's lines become steps grouped in a
// TransferCase, and scriptedSend plays them back while transferApdu runs, comparing each frame it
// is handed. The test then checks the frame counts and the joined answer, or the name of the
// problem. When fails is set, only result counts; otherwise reply must hold at least the two
// status bytes.
struct Step {
    Bytes frame;
    bool fails;
    int result;  // for a failed call
    Bytes reply; // data and SW
};

struct TransferCase {
    std::string name;
    Bytes apdu;
    iso7816::TransferOptions options{false, iso7816::Chaining::Off};
    size_t capacity = iso7816::maxJoined;
    std::vector<Step> steps;
    bool forever = false; // the last step stands for every further frame
    int frames = -1;      // frames sent in all, when the table says
    std::string outcome;  // "answer" or the name of the problem
    Bytes answer;
};

// Hex in groups; "count:S:N" and "HH*N" as the table's head says.
Bytes bytesOf(const std::string &text) {
    Bytes bytes;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // count:250:10 gives ten bytes, 250 to 255 and then 0 to 3, because the values wrap at
        // 256. Start and count are decimal.
        if (word.compare(0, 6, "count:") == 0) {
            const size_t colon = word.find(':', 6);
            const unsigned long start = std::stoul(word.substr(6, colon - 6));
            const unsigned long count = std::stoul(word.substr(colon + 1));
            for (unsigned long i = 0; i < count; ++i)
                bytes.push_back(static_cast<unsigned char>((start + i) % 256));
        } else if (word.find('*') != std::string::npos) {
            // In AA*3 the byte is hex and the repeat count decimal, giving AA AA AA.
            const unsigned long count = std::stoul(word.substr(word.find('*') + 1));
            bytes.insert(bytes.end(), count,
                         static_cast<unsigned char>(std::stoul(word.substr(0, 2), nullptr, 16)));
        } else {
            Bytes group(word.size() / 2);
            hexDecode(group.data(), word.data(), word.size());
            bytes.insert(bytes.end(), group.begin(), group.end());
        }
    }
    return bytes;
}

// Splits "frame -> reply"; the arrow must be present. Blanks around it do no harm, since bytesOf
// splits at white space.
Step stepOf(const std::string &text) {
    const size_t arrow = text.find("->");
    const std::string reply = text.substr(arrow + 2);
    Step step{bytesOf(text.substr(0, arrow)), false, 0, Bytes()};
    const size_t fail = reply.find("fail");
    if (fail != std::string::npos) {
        step.fails = true;
        // The number follows the four letters of "fail"; atoi skips the blank between, so "fail
        // -11" gives -11.
        step.result = std::atoi(reply.c_str() + fail + 4);
    } else {
        step.reply = bytesOf(reply);
    }
    return step;
}

std::vector<TransferCase> readCases() {
    std::vector<TransferCase> cases;
    std::ifstream table(VUROVOD_TRANSFER_CASES);
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "case") {
            cases.push_back(TransferCase());
            cases.back().name = rest;
            continue;
        }
        // Every other key applies to the case opened last, so a "case" line must come before them.
        // Unknown keys and unknown option words are passed over without an error.
        TransferCase &c = cases.back();
        if (key == "apdu") {
            c.apdu = bytesOf(rest);
        } else if (key == "options") {
            std::istringstream words(rest);
            for (std::string word; words >> word;) {
                if (word == "get-response")
                    c.options.getResponse = true;
                else if (word == "chain")
                    c.options.chaining = iso7816::Chaining::Chain;
                else if (word == "envelope")
                    c.options.chaining = iso7816::Chaining::Envelope;
            }
        } else if (key == "capacity") {
            c.capacity = std::stoul(rest);
        } else if (key == "send" || key == "forever") {
            c.steps.push_back(stepOf(rest));
            // Each step line sets the flag anew, so the last one decides: "forever" has to be the
            // final step of its case.
            c.forever = key == "forever";
        } else if (key == "frames") {
            c.frames = std::stoi(rest);
        } else if (key == "answer") {
            c.outcome = "answer";
            c.answer = bytesOf(rest);
        } else if (key == "error") {
            c.outcome = rest;
        }
    }
    return cases;
}

// The state scriptedSend keeps between frames, reached through the context pointer. next is the
// index of the step to be played.
struct Script {
    const TransferCase *c;
    size_t next = 0;
    std::vector<std::string> wrong; // frames that were not the script's
};

// Lc and Le are written even when they are zero, so a frame without data still has six bytes and
// the table's frames must spell out both.
Bytes frameBytes(const iso7816::Frame &frame) {
    Bytes bytes = {frame.cla, frame.ins, frame.p1, frame.p2, frame.lc};
    bytes.insert(bytes.end(), frame.data, frame.data + frame.lc);
    bytes.push_back(frame.le);
    return bytes;
}

std::string hexOf(const Bytes &bytes) {
    std::string text(bytes.size() * 2, ' ');
    hexEncode(&text[0], bytes.data(), bytes.size());
    return text;
}

// Mismatches are collected in wrong instead of being asserted here, so the transfer runs on and
// the test reports them afterwards under the case's name.
bool scriptedSend(void *context, const iso7816::Frame &frame, iso7816::FrameReply *reply) {
    Script &script = *static_cast<Script *>(context);
    const std::vector<Step> &steps = script.c->steps;
    // A frame beyond the script is answered with a time-out and leaves next unchanged, so the
    // count of steps played stays comparable with the script's length.
    if (script.next >= steps.size()) {
        script.wrong.push_back("unscripted " + hexOf(frameBytes(frame)));
        reply->result = ERR_RECEIVE_TIMEOUT;
        return true;
    }
    const Step &step = steps[script.next];
    // With "forever", next stops at the last step, which then answers all further frames: with
    // three steps it goes 0, 1, 2 and stays at 2.
    if (!(script.c->forever && script.next + 1 == steps.size()))
        ++script.next;
    // A wrong frame still gets the scripted reply, which keeps the later steps in line with the
    // frames that follow.
    if (frameBytes(frame) != step.frame)
        script.wrong.push_back(hexOf(frameBytes(frame)) + " for " + hexOf(step.frame));
    if (step.fails) {
        reply->result = step.result;
        return true;
    }
    // The last two bytes are the status: 01 02 90 00 becomes two data bytes and SW 90 00.
    const size_t dataLength = step.reply.size() - 2;
    std::copy(step.reply.begin(), step.reply.end() - 2, reply->data);
    reply->length = dataLength;
    reply->sw[0] = step.reply[dataLength];
    reply->sw[1] = step.reply[dataLength + 1];
    // Only 90 00 counts as success. A status such as 61 10 comes with an error result although the
    // frame was exchanged, so the transfer has to look at sw as well.
    reply->result = reply->sw[0] == 0x90 && reply->sw[1] == 0 ? 0 : ERR_UNLISTED_STATUS;
    return true;
}

TEST(Transfer, EveryCaseOfTheTableIsCarriedAsItSays) {
    const std::vector<TransferCase> cases = readCases();
    ASSERT_FALSE(cases.empty()) << "no cases in " << VUROVOD_TRANSFER_CASES;
    // The buffer is shared by the cases and not cleared between them, so only the first
    // outcome.length bytes mean anything. A capacity from the table must not exceed maxJoined, the
    // buffer's real size.
    static unsigned char answer[iso7816::maxJoined];
    for (const TransferCase &c : cases) {
        SCOPED_TRACE(c.name);
        Script script{&c, 0, {}};
        const iso7816::TransferOutcome outcome = iso7816::transferApdu(
            c.apdu.data(), c.apdu.size(), c.options, scriptedSend, &script, answer, c.capacity);
        for (const std::string &wrong : script.wrong)
            ADD_FAILURE() << "frame " << wrong;
        // A "forever" case leaves next on its last step and may send more frames than it has
        // steps, so these checks do not fit it; its "frames" line gives the count instead.
        if (!c.forever) {
            EXPECT_EQ(script.next, c.steps.size()) << "frames scripted but not sent";
            EXPECT_EQ(outcome.frames, static_cast<int>(c.steps.size()));
        }
        if (c.frames >= 0) {
            EXPECT_EQ(outcome.frames, c.frames);
        }
        if (c.outcome != "answer") {
            EXPECT_EQ(iso7816::transferProblemName(outcome.problem), c.outcome);
            continue;
        }
        // Unlike the EXPECT checks, a failure here ends the whole test, and the cases after this
        // one are not run.
        ASSERT_EQ(outcome.problem, iso7816::TransferProblem::None)
            << iso7816::transferProblemName(outcome.problem);
        Bytes got(answer, answer + outcome.length);
        got.push_back(outcome.sw[0]);
        got.push_back(outcome.sw[1]);
        EXPECT_EQ(hexOf(got), hexOf(c.answer));
    }
}

// The bounds: a card that keeps saying 61 00 is stopped after maxFrames
// frames, and the answer never passes maxJoined bytes.
TEST(Transfer, EndlessCardsAreStoppedWithinTheBounds) {
    static unsigned char answer[iso7816::maxJoined];
    struct Counting {
        size_t dataPerFrame;
        int frames = 0;
    };
    const auto send = [](void *context, const iso7816::Frame &, iso7816::FrameReply *reply) {
        Counting &counting = *static_cast<Counting *>(context);
        ++counting.frames;
        reply->result = ERR_UNLISTED_STATUS;
        reply->length = counting.dataPerFrame;
        reply->sw[0] = 0x61;
        reply->sw[1] = 0x00;
        return true;
    };
    const unsigned char readAll[] = {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00}; // Le 65536
    const iso7816::TransferOptions options{true, iso7816::Chaining::Off};
    // Without data the joined answer never grows, so only the bound on frames can end the exchange
    // (Endless). With full frames the bytes run out first (OverLimit).
    for (size_t perFrame : {size_t(0), size_t(VUROVOD_MAX_RESPONSE)}) {
        Counting counting{perFrame};
        const iso7816::TransferOutcome outcome = iso7816::transferApdu(
            readAll, sizeof readAll, options, send, &counting, answer, sizeof answer);
        EXPECT_LE(counting.frames, iso7816::maxFrames);
        EXPECT_EQ(outcome.frames, counting.frames);
        EXPECT_LE(outcome.length, iso7816::maxJoined);
        EXPECT_EQ(outcome.problem, perFrame == 0 ? iso7816::TransferProblem::Endless
                                                 : iso7816::TransferProblem::OverLimit);
    }
}

} // namespace
