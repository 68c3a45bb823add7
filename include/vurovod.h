// SPDX-License-Identifier: Apache-2.0
/**
 * @file vurovod.h
 * Driver for a contact smart-card reader on a serial port.
 *
 * Every call stands alone: it opens the named port (9600 baud, 8N1), sends one
 * command to the reader, waits for its reply, closes the port and returns a
 * result code. Calls block on the caller's thread while the reader answers: a
 * reader that stays silent holds the call for 150 attempts of 2 s for every
 * reply byte, up to 300 s per byte.
 *
 * Calls on different ports may run at once from different threads. A port is
 * held for the length of one call: a call on a port that is in use, by this
 * process or another, gives ERR_RECEIVE_TIMEOUT at once and writes nothing.
 * On Linux and other POSIX systems a process holds at most 256 ports at once;
 * a call on one more gives ERR_RECEIVE_TIMEOUT at once and leaves that port
 * as it was. A line another program holds exclusively (TIOCEXCL) counts as in
 * use, also for a host running as root. A host may fork while its threads
 * are in calls: the child can call on any free port at once, and the
 * parent's ports stay free for the parent. A thread cancelled inside a call
 * (pthread_cancel) is cancelled once the call has run to its end, so nothing
 * of the call is left behind. A signal handler that leaves a call with
 * longjmp leaves the port and the library's locks in an undefined state.
 * The status message behind zelkGetErrorInfo() is one per process: it is the
 * text of the last non-success status word of any thread.
 *
 * A reply belongs to its command. The frames carry no sequence number, so
 * after a failed exchange (no reply, or an abandoned, garbled or cut-off one)
 * the reader may still be sending, or may answer late. The failing call
 * therefore reads the line until it has been silent for VUROVOD_QUIET_MS
 * (VUROVOD_SETTLE_MS at most) before it lets go of the port, and the next
 * call on the same port name in this process does so again before it writes
 * anything (a line that will not fall silent gives ERR_FORMAT with nothing
 * written) and then accepts its reply only when no further byte follows it
 * within VUROVOD_QUIET_MS (ERR_FORMAT, nothing delivered, otherwise). A call
 * after a success waits for nothing.
 *
 * Texts are NUL-terminated GB2312 byte strings.
 */
#ifndef VUROVOD_H
#define VUROVOD_H

#include <stdint.h>

/* Calling convention of the exports: stdcall on 32-bit Windows (the names are
   exported undecorated all the same), the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define VUROVOD_CALL __stdcall
#else
#define VUROVOD_CALL
#endif

/* The four exports are the only symbols the library makes visible. */
#if defined(_WIN32)
#define VUROVOD_API
#elif defined(__GNUC__)
#define VUROVOD_API __attribute__((visibility("default")))
#else
#define VUROVOD_API
#endif

/**
 * @name Result codes
 * 0 is success. 1 to 255 is the code of a listed status word other than 90 00
 * (the reply was valid and its data were delivered). The negative codes below
 * are the library's own; zelkGetErrorInfo() gives a text for every code.
 * @{
 */
/** no reply byte arrived in time, or the port could not be used (missing, in
    use, or no serial port) */
#define ERR_RECEIVE_TIMEOUT (-2)
#define ERR_ABORTED (-3) /**< the reader sent EOT or NUL: reply abandoned */
/** a valid reply with a status word the library does not list */
#define ERR_UNLISTED_STATUS (-10)
#define ERR_CHECKSUM (-11) /**< the reply's check byte is wrong */
#define ERR_FORMAT (-12)   /**< the reply's length or layout is wrong, or it never ended */

/** The highest result code a status word gives. */
#define VUROVOD_MAX_STATUS_CODE 255

/** True for the result codes that come with a reply: 0, a status-word code
    and ERR_UNLISTED_STATUS. Its data and status word were delivered. */
#define VUROVOD_HAS_REPLY(code)                                                                    \
    (((code) >= 0 && (code) <= VUROVOD_MAX_STATUS_CODE) || (code) == ERR_UNLISTED_STATUS)
/** @} */

/**
 * @name Limits and buffer sizes
 * @{
 */
/** The most command data (Lc) one card command carries with a true length
    byte. The library sends up to 255 all the same, with the frame's length
    byte wrapped, which a reader need not accept. */
#define VUROVOD_MAX_COMMAND_DATA 247
/** The most data bytes one reply carries: a response or an answer. */
#define VUROVOD_MAX_RESPONSE 253
/** The longest answer to reset a card gives (ISO/IEC 7816-3); the reader
    may send a longer answer, which vuroVodPowerUp() delivers as it is. */
#define VUROVOD_MAX_ATR 33
/** vuroVodPowerUp()'s atr: the longest answer and a NUL. */
#define VUROVOD_ATR_BUFFER_SIZE (VUROVOD_MAX_RESPONSE + 1)
/** vuroVodCommunication()'s resp: the longest response, no terminator. */
#define VUROVOD_RESPONSE_BUFFER_SIZE VUROVOD_MAX_RESPONSE
/** vuroVodCommunication()'s status block. */
#define VUROVOD_STATUS_BLOCK_SIZE 20
/** zelkGetErrorInfo()'s text: the longest text (28 bytes) and a NUL. */
#define VUROVOD_ERROR_TEXT_SIZE 29
/** How many times the library reads for each reply byte before it gives up
    with ERR_RECEIVE_TIMEOUT, each attempt waiting up to VUROVOD_ATTEMPT_MS:
    a reader that stays silent holds a call up to 300 s for every byte. */
#define VUROVOD_REPLY_ATTEMPTS 150
#define VUROVOD_ATTEMPT_MS 2000
/** How long a line must stay silent before the library takes it that the
    reader has finished whatever it was sending: a reader sends a reply
    without pauses. */
#define VUROVOD_QUIET_MS 1000
/** The longest the library waits for a line to fall silent after a failed
    exchange: long enough for a reader to finish a reply many times the
    longest; a line that still sends after it keeps failing. */
#define VUROVOD_SETTLE_MS 8000
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Powers up the card in a slot and returns its answer.
 * @param[in]  slot    slot number; only its low 8 bits are used
 * @param[out] atr     at least VUROVOD_ATR_BUFFER_SIZE (254) bytes: the reply
 *                     data followed by a NUL
 * @param[out] atrLen  number of reply data bytes (0 to VUROVOD_MAX_RESPONSE)
 * @param[in]  port    serial device name, e.g. "/dev/ttyUSB0" or "COM1", or a
 *                     network serial server, "rfc2217://HOST:PORT" or
 *                     "socket://HOST:PORT" (docs/line.md)
 * @return 0, a status-word code (1..255 or ERR_UNLISTED_STATUS) with atr and
 *         atrLen delivered, or a reply failure (ERR_RECEIVE_TIMEOUT,
 *         ERR_ABORTED, ERR_CHECKSUM, ERR_FORMAT) with nothing delivered.
 */
VUROVOD_API int VUROVOD_CALL vuroVodPowerUp(int slot, unsigned char *atr, uint32_t *atrLen,
                                            const char *port);

/**
 * Powers down the card in a slot.
 * @param[in] slot  slot number; only its low 8 bits are used
 * @param[in] port  serial device name
 * @return the result code of the exchange, as for vuroVodPowerUp().
 */
VUROVOD_API int VUROVOD_CALL vuroVodPowerDown(int slot, const char *port);

/**
 * Sends one ISO/IEC 7816-4 command APDU to the card in a slot.
 * Only the low 8 bits of slot, cla, ins, p1, p2, lc and le are used.
 * @param[in]  data     lc command data bytes (not read when lc is 0)
 * @param[out] resp     at least VUROVOD_RESPONSE_BUFFER_SIZE (253) bytes: the
 *                      response data, no terminator
 * @param[out] respLen  number of response data bytes (0 to VUROVOD_MAX_RESPONSE)
 * @param[out] status   VUROVOD_STATUS_BLOCK_SIZE (20) bytes: zeroed, then SW1
 *                      and SW2 in bytes 0 and 1
 *                      when a valid reply arrived
 * @param[in]  port     serial device name
 * @return the result code of the exchange, as for vuroVodPowerUp(). On a
 *         reply failure nothing is copied, respLen is 0 and status all zero.
 */
VUROVOD_API int VUROVOD_CALL vuroVodCommunication(int slot, int cla, int ins, int p1, int p2,
                                                  int lc, const unsigned char *data, int le,
                                                  unsigned char *resp, unsigned char *respLen,
                                                  unsigned char *status, const char *port);

/**
 * Turns a result code into a GB2312 text.
 * Status-word codes (1..255 and ERR_UNLISTED_STATUS) give the message of the
 * last non-success status word, e.g. "[6A82]" and its text (empty before any
 * was seen); every other code gives "[code]" and its text.
 * @param[in]  code  a result code
 * @param[out] text  at least VUROVOD_ERROR_TEXT_SIZE (29) bytes
 * @return code, unchanged.
 */
VUROVOD_API int VUROVOD_CALL zelkGetErrorInfo(int code, char *text);

#ifdef __cplusplus
}
#endif

#endif
