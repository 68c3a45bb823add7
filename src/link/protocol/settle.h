// SPDX-License-Identifier: Apache-2.0
// Bringing a line back to a known state after a failed exchange. The frames
// carry no sequence number: once a reply has gone wrong, the reader may still
// be sending it or may answer late, and the next command would take that
// answer for its own. A line is settled once it has been silent long enough
// that nothing sent earlier can still be on its way.
#ifndef VUROVOD_LINK_SETTLE_H
#define VUROVOD_LINK_SETTLE_H

// Reads and drops what the open line sends until it has been silent for
// VUROVOD_QUIET_MS. Returns 0 once it has; ERR_FORMAT when it is still
// sending after VUROVOD_SETTLE_MS; ERR_RECEIVE_TIMEOUT when it cannot be read.
int settleLine();

// After a reply: 0 when no further byte comes within VUROVOD_QUIET_MS, so the
// reply was the last thing the reader sent; ERR_FORMAT when one does (the
// reply may answer an earlier command); ERR_RECEIVE_TIMEOUT when the line
// cannot be read.
int confirmQuiet();

// Whether the last exchange on the port of this name, in this process, failed.
bool portUnsettled(const char *port);
void markPortUnsettled(const char *port, bool unsettled);

#endif
