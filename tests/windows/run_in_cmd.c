/* Runs one command line through cmd.exe as `cmd /d /c LINE` would, LINE
 * taken byte for byte (UTF-8) from a file, so that no other program's
 * quoting stands between the line and cmd.exe. The exit code is cmd.exe's;
 * 2 when the line cannot be read or cmd.exe cannot be started.
 *
 *   run_in_cmd.exe LINE_FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: run_in_cmd LINE_FILE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        fprintf(stderr, "run_in_cmd: cannot open %s\n", argv[1]);
        return 2;
    }
    static char line[32768];
    size_t size = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    while (size > 0 && (line[size - 1] == '\n' || line[size - 1] == '\r'))
        --size;
    static const wchar_t kShell[] = L"cmd.exe /d /c ";
    const size_t shell = sizeof kShell / sizeof kShell[0] - 1;
    static wchar_t command[32768 + 16];
    memcpy(command, kShell, shell * sizeof(wchar_t));
    int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line, (int)size, command + shell,
                            (int)(sizeof command / sizeof command[0] - shell - 1));
    if (size > 0 && length <= 0) {
        fprintf(stderr, "run_in_cmd: the line is not UTF-8\n");
        return 2;
    }
    command[shell + (size_t)length] = L'\0';
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "run_in_cmd: cannot start cmd.exe (error %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}
