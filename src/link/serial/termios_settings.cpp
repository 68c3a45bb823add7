// SPDX-License-Identifier: Apache-2.0
// The mapping between termios and the serial settings record. Besides the
// four line fields the record carries the port's flow control and special
// characters, so that a record read and written back keeps them as they were.
#include "termios_settings.h"

#include <cstring>

#include "pace.h"

namespace {

struct Speed {
    DWORD baud;
    speed_t code;
};

const Speed speeds[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                        {9600, B9600},   {19200, B19200},   {38400, B38400},
                        {57600, B57600}, {115200, B115200}, {230400, B230400}};

DWORD baudOf(speed_t code) {
    for (const Speed &speed : speeds) {
        if (speed.code == code)
            return speed.baud;
    }
    return 0;
}

bool speedCode(DWORD baud, speed_t *code) {
    for (const Speed &speed : speeds) {
        if (speed.baud == baud) {
            *code = speed.code;
            return true;
        }
    }
    return false;
}

bool sameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

} // namespace

// A comm handle has no line discipline: no echo, no canonical mode, no CR/LF
// translation, no XON/XOFF (a 13 from the line would stop our output, and 11
// and 13 would vanish from replies), the receiver on and the modem lines
// ignored. Hardware flow control is the record's to set (the exchange turns
// it off).
termios rawSettings(const termios &current) {
    termios tio = current;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IMAXBEL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tio;
}

// A port usually keeps its settings from its last use; then nothing changes
// and the system calls of tcsetattr are saved.
int applySettings(int fd, const termios &current, const termios &tio) {
    return sameSettings(current, tio) ? 0 : tcsetattr(fd, TCSANOW, &tio);
}

void settingsToDcb(const termios &tio, DCB *dcb) {
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = baudOf(cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        dcb->ByteSize = 5;
        break;
    case CS6:
        dcb->ByteSize = 6;
        break;
    case CS7:
        dcb->ByteSize = 7;
        break;
    default:
        dcb->ByteSize = 8;
        break;
    }
    if ((tio.c_cflag & PARENB) == 0)
        dcb->Parity = NOPARITY;
    else
        dcb->Parity = (tio.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
    dcb->StopBits = (tio.c_cflag & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
    const bool hardwareFlow = (tio.c_cflag & CRTSCTS) != 0;
    dcb->fOutxCtsFlow = hardwareFlow ? 1 : 0;
    dcb->fOutxDsrFlow = 0;
    dcb->fRtsControl = hardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb->fOutX = (tio.c_iflag & IXON) != 0 ? 1 : 0;
    dcb->fInX = (tio.c_iflag & IXOFF) != 0 ? 1 : 0;
    dcb->XonChar = static_cast<char>(tio.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

bool dcbToSettings(const termios &current, const DCB &dcb, termios *out) {
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    speed_t speed;
    if (!speedCode(dcb.BaudRate, &speed) || dcb.ByteSize < 5 || dcb.ByteSize > 8)
        return false;
    termios tio = current;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | sizes[dcb.ByteSize - 5];
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (dcb.Parity == ODDPARITY)
        tio.c_cflag |= PARENB | PARODD;
    else if (dcb.Parity == EVENPARITY)
        tio.c_cflag |= PARENB;
    if (dcb.StopBits == TWOSTOPBITS)
        tio.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    *out = tio;
    return true;
}

long long characterNanos(const termios &tio) {
    const DWORD baud = baudOf(cfgetispeed(&tio));
    if (baud == 0)
        return 0;
    static const int dataBits[] = {5, 6, 7, 8};
    const tcflag_t size = tio.c_cflag & CSIZE;
    const int data = dataBits[size == CS5 ? 0 : size == CS6 ? 1 : size == CS7 ? 2 : 3];
    return characterTimeNs(baud, data, (tio.c_cflag & PARENB) != 0, (tio.c_cflag & CSTOPB) != 0);
}
