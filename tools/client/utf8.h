// SPDX-License-Identifier: Apache-2.0
// Reading UTF-8 text from outside (a script line, a process's name, bytes from
// the reader) one character at a time.
#ifndef VUROVOD_TOOLS_CLIENT_UTF8_H
#define VUROVOD_TOOLS_CLIENT_UTF8_H

#include <cstddef>
#include <string>

// The length of the UTF-8 sequence at text[at], with the character it
// encodes in point, or 0 when there is none: a lone or overlong byte, a
// surrogate, a sequence cut short.
size_t utf8Sequence(const std::string &text, size_t at, unsigned long &point);

// The C1 controls, U+0080 to U+009F: terminals may obey them as they do ESC.
bool isC1Control(unsigned long point);

#endif
