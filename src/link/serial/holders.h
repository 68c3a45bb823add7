// SPDX-License-Identifier: Apache-2.0
// Who else has a terminal open: a look through /proc that the serial layer
// makes only where a line's state says another program may hold it, and that
// the emulator shares.
#ifndef VUROVOD_LINK_HOLDERS_H
#define VUROVOD_LINK_HOLDERS_H

// Whether the terminal that fd is open on is open elsewhere: in another
// process, or on another descriptor of this one. Processes whose descriptors
// the caller may not look at (another user's, for all but root) are not
// seen. Makes no heap allocation and takes under 3 KB of stack.
bool openElsewhere(int fd);

#endif
