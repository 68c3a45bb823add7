// SPDX-License-Identifier: Apache-2.0
#include "shell.h"

#include <cstdio>
#include <string>
#include <vector>

#include "bounded.h"
#include "complaints.h"
#include "console.h"
#include "line_input.h"
#include "printers.h"
#include "script.h"
#include "shell_words.h"
#include "terminal_text.h"

namespace {

// "vurovod /dev/ttyUSB0 slot 0> "
std::string promptFor(const Invocation &session) {
    return "vurovod " + escapedText(session.port) + " slot " + std::to_string(session.slot) + "> ";
}

// Where the prompt is, the line it stands on ends.
void endPromptLine() {
    std::fputs("\n", stdoutIsTerminal() ? stdout : stderr);
}

// Runs the steps of one line in turn, up to the first that fails.
void runSteps(ScriptRun &run, std::vector<ScriptEntry> &steps, int lineNumber) {
    for (ScriptEntry &entry : steps) {
        entry.line = lineNumber;
        run.anyFailed = false;
        takeStep(run, entry);
        if (run.anyFailed)
            return;
    }
}

struct Shell {
    Invocation &session; // the slot changes as the user asks
    ScriptRun &run;
    bool powered[256] = {}; // each slot's card, by this shell
    std::string history;
    int lineNumber = 0;
};

// Answers one line; false when it asks to leave.
bool answer(Shell &shell, const std::string &text) {
    ShellLine line;
    std::string error;
    if (!parseShellLine(text, shell.session, line, error)) {
        complain(error); // nothing was sent, nothing changed
        return true;
    }
    if (line.kind == ShellWord::Blank)
        return true;
    appendHistory(shell.history, text);
    ++shell.lineNumber;
    switch (line.kind) {
    case ShellWord::Steps:
        runSteps(shell.run, line.steps, shell.lineNumber);
        break;
    case ShellWord::Error:
        explainCode(line.words);
        break;
    case ShellWord::Slot:
        shell.powered[shell.session.slot] = shell.run.powered;
        shell.session.slot = line.slot;
        shell.run.powered = shell.powered[line.slot];
        break;
    case ShellWord::Help:
        // Standard output holds only JSON lines with --json.
        std::fputs(shellHelpText().c_str(), shell.session.json ? stderr : stdout);
        break;
    default:
        return false;
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int runShell(const Invocation &invocation) {
    Invocation session = invocation;
    ScriptRun run{session, "the shell", true, true, nullptr, 0, 0, false, false, false, false};
    Shell shell{session, run, {}, historyPath(), 0};
    if (!openRun(shell.run))
        return exitPortUnusable;
    dropInterrupt();
    if (stdinIsTerminal())
        complain("shell on " + invocation.port + "; help lists the words, quit leaves");
    startLineInput(loadHistory(shell.history));
    for (;;) {
        std::string text;
        const LineRead read = readLine(promptFor(shell.session), text);
        if (read == LineRead::Interrupted) {
            endPromptLine(); // a fresh prompt on a line of its own
            continue;
        }
        if (read == LineRead::End) {
            if (stdinIsTerminal())
                endPromptLine();
            break;
        }
        if (text.find_first_not_of(" \t") != std::string::npos)
            recallLine(text); // a typo too, to be mended
        if (!answer(shell, text))
            break;
    }
    endLineInput();
    std::fflush(stdout);
    // A call stopped by Ctrl-C may still be answered: the line is let fall
    // silent before the port is left to the next program.
    settleStoppedLines();
    return exitSuccess;
}
