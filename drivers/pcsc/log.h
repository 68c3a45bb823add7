// SPDX-License-Identifier: Apache-2.0
// The driver's messages, through pcscd's own log (so that they appear where
// pcscd's do: syslog, or the terminal under pcscd -f), found at run time so
// that the driver also loads into a host without it; there they go to stderr.
//
// The level is a sum of the kinds to show, as pcsc-lite's drivers take it:
//   1 critical: a missing port, a reader that stops answering, an abandoned
//     reply, a busy port, a DEVICENAME that is not understood (the default)
//   2 info: card insertions and removals, a reader that answers again
//   8 periodic: every probe and every repeat of a critical message
// It comes from the environment variable VUROVOD_IFD_LOG_LEVEL, or else from
// the DEVICENAME setting :log=N (the last reader opened sets it). Critical
// lines go out as PCSC_LOG_CRITICAL, the others as PCSC_LOG_ERROR: pcscd's
// default level shows both, so a level asked for is seen without --debug.
#ifndef VUROVOD_PCSC_LOG_H
#define VUROVOD_PCSC_LOG_H

namespace pcsc {

const int logCritical = 1;
const int logInfo = 2;
const int logPeriodic = 8;
const int defaultLogLevel = logCritical;
const int maxLogLevel = 15;

const char logLevelVariable[] = "VUROVOD_IFD_LOG_LEVEL";

// Sets the level unless the environment gives one.
void setLogLevel(int level);

void say(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace pcsc

#endif
