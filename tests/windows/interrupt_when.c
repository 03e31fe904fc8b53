/* Starts a program on this console and, once FILE exists, sends the console
 * a Ctrl-C (GenerateConsoleCtrlEvent), as a user's key press does; the exit
 * code is the program's (2 when it cannot be started, 124 when it has not
 * ended 30 seconds after the Ctrl-C). The command line after FILE is the
 * program's, as it stands.
 *
 *   interrupt_when.exe FILE PROGRAM [ARGUMENTS...] */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* The rest of this program's command line after its first `skip` words
 * (plain words: no quotes in them). */
static wchar_t* after_words(wchar_t* line, int skip) {
    for (int word = 0; word < skip; ++word) {
        while (*line == L' ' || *line == L'\t')
            ++line;
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: interrupt_when FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    wchar_t* command = after_words(GetCommandLineW(), 2);
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "interrupt_when: cannot start %s (error %lu)\n", argv[2], GetLastError());
        return 2;
    }
    /* This program stays through the Ctrl-C that it sends to the whole
     * console; set after the start, as a child would inherit it. */
    SetConsoleCtrlHandler(NULL, TRUE);
    while (GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
            break;
    }
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    DWORD code = 124;
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 124);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}
