// SPDX-License-Identifier: Apache-2.0
// An arbitrary command APDU and arbitrary reader bytes through the PC/SC
// driver's transmit path, down to the real library over the scripted port.
// Input: flags, the APDU's length (one byte), the APDU, then the reader's
// bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <ifdhandler.h>
}

#include "apdu.h"
#include "harness.h"
#include "command_apdu.h"
#include "vurovod.h"

using harness::check;

namespace {

const DWORD lun = 0;
// A device that is there, so that calls reach the scripted port. Without GET
// RESPONSE every APDU is one exchange, as the model below has it.
char port[] = "/dev/null:get-response=off";

// What the frame must carry for a short APDU the driver accepted.
std::string cardCommandFrame(const pcsc::ShortApdu &apdu) {
    std::string sent;
    sent += '\0'; // slot 0
    sent += static_cast<char>(apdu.cla);
    sent += static_cast<char>(apdu.ins);
    sent += static_cast<char>(apdu.p1);
    sent += static_cast<char>(apdu.p2);
    sent += static_cast<char>(apdu.lc);
    sent.append(reinterpret_cast<const char *>(apdu.data), apdu.lc);
    sent += static_cast<char>(apdu.le);
    return harness::commandFrame(0xE3, reinterpret_cast<const uint8_t *>(sent.data()), sent.size());
}

// The reader's answer to a power-up: SW 90 00 and the emulator's answer to
// reset, framed as the reader frames a reply.
std::string powerUpReply() {
    const uint8_t block[] = {0x06, 0x90, 0x00, 0x3B, 0x02, 0x14, 0x50};
    uint8_t checkByte = 0;
    std::string text = "\x02";
    for (const uint8_t byte : block) {
        checkByte ^= byte;
        text += "0123456789ABCDEF"[byte >> 4];
        text += "0123456789ABCDEF"[byte & 0x0F];
    }
    text += "0123456789ABCDEF"[checkByte >> 4];
    text += "0123456789ABCDEF"[checkByte & 0x0F];
    return text + "\x03";
}

// pcscd sends a session's commands only to a card it has powered: the driver
// sends none to another. The card is powered once for a fresh channel.
void powerCard() {
    const std::string reply = powerUpReply();
    harness::scriptReader(
        0, harness::Input{reinterpret_cast<const uint8_t *>(reply.data()), reply.size()});
    UCHAR atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    check(IFDHPowerICC(lun, IFD_POWER_UP, atr, &atrLength) == IFD_SUCCESS,
          "the card must power up");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    static const bool opened = IFDHCreateChannelByName(lun, port) == IFD_SUCCESS;
    static bool powered = false;
    check(opened, "the channel must open");
    if (!powered) {
        // A library that knows of no failure on the port: the close's
        // power-down on the silent scripted port left it settling.
        harness::startRun();
        powerCard();
        powered = true;
    }

    harness::Input in{bytes, size};
    const uint8_t flags = harness::takeByte(in);
    const size_t apduLength = harness::takeByte(in);
    // The APDU in a buffer of exactly its length: reading past it is an
    // overrun ASan reports.
    unsigned char *apdu = static_cast<unsigned char *>(std::malloc(apduLength + 1));
    for (size_t i = 0; i < apduLength; ++i)
        apdu[i] = harness::takeByte(in);

    harness::startRun();
    harness::scriptReader(flags, in);
    const harness::ReplyModel model = harness::modelReply(flags, in);

    const DWORD capacity = MAX_BUFFER_SIZE;
    unsigned char *response = static_cast<unsigned char *>(std::malloc(capacity));
    std::memset(response, harness::sentinel, capacity);
    DWORD responseLength = capacity;
    SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 8};
    const RESPONSECODE code = IFDHTransmitToICC(lun, pci, apdu, static_cast<DWORD>(apduLength),
                                                response, &responseLength, nullptr);

    iso7816::Apdu parsed{};
    const bool carried =
        iso7816::parseApdu(apdu, apduLength, &parsed) == iso7816::ApduProblem::None &&
        parsed.nc <= VUROVOD_MAX_COMMAND_DATA;
    const pcsc::ShortApdu split{parsed.cla,
                                parsed.ins,
                                parsed.p1,
                                parsed.p2,
                                static_cast<unsigned char>(parsed.nc),
                                parsed.data,
                                static_cast<unsigned char>(parsed.ne < 256 ? parsed.ne : 0)};
    // An answer longer than the APDU's Le asked for is an error, never cut.
    const bool overLe = iso7816::hasLe(parsed.apduCase) && model.dataLength > parsed.ne;
    if (!carried) {
        check(code != IFD_SUCCESS, "a refused APDU must end in an error");
        check(harness::portUntouched(), "a refused APDU must not reach the port");
    } else {
        // The library's result as far as the exchange's closing depends on it.
        const int result = model.failure != 0                       ? model.failure
                           : model.sw1 == 0x90 && model.sw2 == 0x00 ? 0
                                                                    : 1;
        harness::checkExchange(cardCommandFrame(split), flags, result);
        // No card, or the session's card found unpowered (put back, reset):
        // the session hears of a removal.
        const bool noCard =
            pcsc::saysNoCard(model.sw1, model.sw2) || pcsc::saysNotPowered(model.sw1, model.sw2);
        if (model.failure != 0) {
            check(code == IFD_COMMUNICATION_ERROR, "a reply failure is a communication error");
        } else if (noCard) {
            check(code == IFD_ICC_NOT_PRESENT, "the reader's no card is a card not present");
        } else if (model.sw1 == pcsc::readerSw1) {
            check(code == IFD_COMMUNICATION_ERROR, "the reader's own words are an error");
        } else if (overLe) {
            check(code == IFD_COMMUNICATION_ERROR, "more than Le asked for is an error");
        } else {
            check(code == IFD_SUCCESS, "a valid reply must reach the application");
            check(responseLength == model.dataLength + 2, "the response is data then SW1 SW2");
            check(std::memcmp(response, model.data, model.dataLength) == 0 &&
                      response[model.dataLength] == model.sw1 &&
                      response[model.dataLength + 1] == model.sw2,
                  "the response must be the reply's data and status word");
        }
    }
    if (code != IFD_SUCCESS) {
        check(responseLength == 0, "an error must leave no response");
        check(harness::untouched(response, capacity), "an error wrote into the response");
    }
    // After a failure the next command would follow a probe, and after a
    // removal none is sent: every run starts from a freshly powered card on
    // a channel that knows nothing else.
    if (code != IFD_SUCCESS) {
        harness::scriptReader(0, harness::Input{nullptr, 0});
        IFDHCloseChannel(lun);
        check(IFDHCreateChannelByName(lun, port) == IFD_SUCCESS, "the channel must open again");
        powered = false;
    }
    std::free(response);
    std::free(apdu);
    return 0;
}
