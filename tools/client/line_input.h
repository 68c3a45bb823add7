// SPDX-License-Identifier: Apache-2.0
// The shell's input: a line at a time after a prompt, with line editing and
// the recall of earlier lines where the client was built with libedit, and
// the history file those lines come from. One file per platform.
#ifndef VUROVOD_TOOLS_CLIENT_LINE_INPUT_H
#define VUROVOD_TOOLS_CLIENT_LINE_INPUT_H

#include <string>
#include <vector>

enum class LineRead {
    Line,        // a line, without its newline
    Interrupted, // Ctrl-C: the line typed so far is dropped
    End,         // Ctrl-D on an empty line, or the end of the input
};

// The lines the history keeps.
const size_t historyLines = 1000;

// Starts reading standard input, recalling the lines of history (the oldest
// first). Lines are edited on a terminal, unless it is named dumb (as in an
// editor's shell buffer, which edits the line itself) or the client was built
// without libedit.
void startLineInput(const std::vector<std::string> &history);
LineRead readLine(const std::string &prompt, std::string &line);
// The line can be recalled from now on.
void recallLine(const std::string &line);
void endLineInput();

// The history file, "" for none: ~/.vurovod_history where HOME is an
// absolute path.
std::string historyPath();
// Its last historyLines lines, the file cut down to them; none when it is
// missing, no regular file or cannot be read.
std::vector<std::string> loadHistory(const std::string &path);
// Appends the line; a file that cannot be written is left as it is.
void appendHistory(const std::string &path, const std::string &line);

#endif
