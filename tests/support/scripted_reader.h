// A scripted reader on the master side of a pseudo-terminal, for tests that
// drive the real library over a real line.
#ifndef VUROVOD_TESTS_SCRIPTED_READER_H
#define VUROVOD_TESTS_SCRIPTED_READER_H

#include <functional>
#include <string>

namespace testsupport {

// Plays the reader for one exchange: takes in everything up to the command
// frame's ETX, calls atFrame (while the library still holds the port), answers
// with reply and takes in the rest up to the closing sequence. Returns all it
// took in. Every wait is bounded; should the library never send its frame, the
// reader abandons the exchange with EOT so the test fails at once instead of
// waiting out every read attempt.
std::string serveOneExchange(int master, const std::string &reply,
                             const std::function<void()> &atFrame = nullptr);

} // namespace testsupport

#endif
