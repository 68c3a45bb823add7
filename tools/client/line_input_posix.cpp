// SPDX-License-Identifier: Apache-2.0
// The shell's input on POSIX systems. Ctrl-C at the prompt must not end the
// client: while a line is read, SIGINT only sets a flag, and the read it
// breaks off comes back as Interrupted.
#include "line_input.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef VUROVOD_HAVE_LIBEDIT
#include <clocale>
#include <histedit.h>
#endif

namespace {

volatile sig_atomic_t interruptedAtPrompt = 0;

void onInterrupt(int) {
    interruptedAtPrompt = 1;
}

// SIGINT sets the flag for the length of a read, without SA_RESTART so that
// the read is broken off.
struct sigaction interruptBefore;

void catchInterruptAtPrompt() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    interruptedAtPrompt = 0;
    sigaction(SIGINT, &action, &interruptBefore);
}

void releaseInterrupt() {
    sigaction(SIGINT, &interruptBefore, nullptr);
}

enum class ByteRead { Byte, Interrupted, End };

ByteRead readByte(char &byte) {
    for (;;) {
        if (interruptedAtPrompt) // Ctrl-C broke the read off, or came before it
            return ByteRead::Interrupted;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1)
            return ByteRead::Byte;
        if (got < 0 && errno == EINTR)
            continue;
        return ByteRead::End;
    }
}

// The prompt goes where the user looks: standard output, or standard error
// when the output is taken elsewhere.
FILE *promptStream() {
    return isatty(STDOUT_FILENO) == 1 ? stdout : stderr;
}

// Without line editing: the terminal's own (erase, kill), up to the newline.
LineRead readPlainLine(const std::string &prompt, std::string &line) {
    line.clear();
    if (isatty(STDIN_FILENO) == 1) {
        std::fputs(prompt.c_str(), promptStream());
        std::fflush(promptStream());
    }
    for (;;) {
        char byte = 0;
        const ByteRead read = readByte(byte);
        if (read == ByteRead::Interrupted)
            return LineRead::Interrupted;
        if (read == ByteRead::End)
            return line.empty() ? LineRead::End : LineRead::Line;
        if (byte == '\n')
            return LineRead::Line;
        line += byte;
    }
}

bool plainInput = true;

#ifdef VUROVOD_HAVE_LIBEDIT

EditLine *editor = nullptr;
History *recalled = nullptr;
std::string shownPrompt;

char *promptOf(EditLine *) {
    return &shownPrompt[0];
}

// libedit's own reading of a character restarts a read that Ctrl-C broke
// off; this one gives up on it.
int readCharacter(EditLine *, wchar_t *character) {
    static mbstate_t state;
    for (;;) {
        char byte = 0;
        const ByteRead read = readByte(byte);
        if (read != ByteRead::Byte)
            return read == ByteRead::End ? 0 : -1;
        wchar_t wide = 0;
        const size_t used = std::mbrtowc(&wide, &byte, 1, &state);
        if (used == static_cast<size_t>(-2))
            continue; // more of the character to come
        if (used == static_cast<size_t>(-1)) {
            state = mbstate_t(); // not a character here: dropped
            continue;
        }
        *character = wide;
        return 1;
    }
}

// Whether this terminal wants line editing: not one named dumb, as in an
// editor's shell buffer, which edits the line itself.
bool editingTerminal() {
    const char *term = std::getenv("TERM");
    return isatty(STDIN_FILENO) == 1 && term != nullptr && std::string(term) != "dumb";
}

void startEditor(const std::vector<std::string> &lines) {
    std::setlocale(LC_CTYPE, ""); // the terminal's characters, as libedit takes them
    editor = el_init("vurovod", stdin, promptStream(), stderr);
    if (editor == nullptr)
        return;
    recalled = history_init();
    HistEvent event;
    history(recalled, &event, H_SETSIZE, static_cast<int>(historyLines));
    for (const std::string &line : lines)
        history(recalled, &event, H_ENTER, line.c_str());
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_PROMPT, promptOf);
    el_set(editor, EL_HIST, history, recalled);
    el_set(editor, EL_GETCFN, readCharacter);
    el_source(editor, nullptr); // the user's ~/.editrc
    plainInput = false;
}

#endif

// Opens the history file itself, never a link put in its place, and only a
// regular file.
int openHistory(const std::string &path, int flags) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void startLineInput(const std::vector<std::string> &lines) {
    plainInput = true;
#ifdef VUROVOD_HAVE_LIBEDIT
    if (editingTerminal())
        startEditor(lines);
#else
    (void)lines;
#endif
}

LineRead readLine(const std::string &prompt, std::string &line) {
    catchInterruptAtPrompt();
    LineRead read = LineRead::End;
#ifdef VUROVOD_HAVE_LIBEDIT
    if (!plainInput) {
        shownPrompt = prompt;
        int count = 0;
        const char *got = el_gets(editor, &count);
        if (got != nullptr) {
            line = got;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            read = LineRead::Line;
        } else if (interruptedAtPrompt) {
            read = LineRead::Interrupted;
        }
    } else
#endif
        read = readPlainLine(prompt, line);
    if (read == LineRead::Line && interruptedAtPrompt)
        read = LineRead::Interrupted; // Ctrl-C as the line ended
    releaseInterrupt();
    return read;
}

void recallLine(const std::string &line) {
#ifdef VUROVOD_HAVE_LIBEDIT
    if (recalled != nullptr) {
        HistEvent event;
        history(recalled, &event, H_ENTER, line.c_str());
    }
#else
    (void)line;
#endif
}

void endLineInput() {
#ifdef VUROVOD_HAVE_LIBEDIT
    if (editor != nullptr)
        el_end(editor);
    if (recalled != nullptr)
        history_end(recalled);
    editor = nullptr;
    recalled = nullptr;
#endif
    plainInput = true;
}

std::string historyPath() {
    const char *home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return "";
    return std::string(home) + (home[std::strlen(home) - 1] == '/' ? "" : "/") + ".vurovod_history";
}

std::vector<std::string> loadHistory(const std::string &path) {
    std::deque<std::string> lines;
    const int fd = path.empty() ? -1 : openHistory(path, O_RDWR);
    if (fd < 0)
        return {};
    std::string line;
    size_t all = 0;
    char bytes[4096];
    for (;;) {
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (bytes[i] != '\n') {
                line += bytes[i];
                continue;
            }
            lines.push_back(line);
            line.clear();
            ++all;
            if (lines.size() > historyLines)
                lines.pop_front();
        }
    }
    // Cut down to what is kept, so that the file stays bounded.
    if (all > historyLines && lseek(fd, 0, SEEK_SET) == 0) {
        std::string kept;
        for (const std::string &entry : lines)
            kept += entry + "\n";
        if (writeAll(fd, kept) && ftruncate(fd, static_cast<off_t>(kept.size())) != 0) {
            // A file that cannot be cut keeps its length; its lines are whole.
        }
    }
    close(fd);
    return std::vector<std::string>(lines.begin(), lines.end());
}

void appendHistory(const std::string &path, const std::string &line) {
    const int fd = path.empty() ? -1 : openHistory(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    writeAll(fd, line + "\n");
    close(fd);
}
