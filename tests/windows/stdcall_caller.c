/* A legacy caller whose compiler makes every function __stdcall unless told
 * otherwise (built with -mrtd, as /Gz does for Visual C++). It loads the DLL
 * at run time and calls the exports through pointers of the header's types:
 * SMSAPI_CALL must keep these calls __cdecl, or each call leaves the stack
 * pointer off by its arguments' size. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "interface/qlgate32.h"

typedef SMSAPI_BOOL(SMSAPI_CALL* initialize_fn)(void*, int32_t);
typedef SMSAPI_BOOL(SMSAPI_CALL* getcredits_fn)(const SMSAPI_NETWORKCONFIGURATION*,
                                                const SMSAPI_ACCOUNTINFO*, SMSAPI_RESPONSE*);
typedef SMSAPI_BOOL(SMSAPI_CALL* getreport_fn)(const SMSAPI_NETWORKCONFIGURATION*,
                                               const SMSAPI_ACCOUNTINFO*, int32_t,
                                               SMSAPI_RESPONSE*);

int main(void) {
    HMODULE dll = LoadLibraryA("qlgate32.dll");
    initialize_fn initialize;
    getcredits_fn getcredits;
    getreport_fn getreport;
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_RESPONSE response;
    char text[128];
    unsigned long before;
    unsigned long after;
    unsigned long drift;
    int failures = 0;
    int i;
    if (dll == NULL) {
        printf("qlgate32.dll does not load\n");
        return 1;
    }
    initialize = (initialize_fn)(void (*)(void))GetProcAddress(dll, "smsapi_initialize_defaults");
    getcredits = (getcredits_fn)(void (*)(void))GetProcAddress(dll, "smsapi_getcredits");
    getreport = (getreport_fn)(void (*)(void))GetProcAddress(dll, "smsapi_getreport");
    if (initialize == NULL || getcredits == NULL || getreport == NULL) {
        printf("an export is missing\n");
        return 1;
    }

    __asm__ volatile("movl %%esp, %0" : "=r"(before));
    for (i = 0; i < 1000; ++i) {
        response.buffer = text;
        response.buffer_size = (int32_t)sizeof text;
        failures += initialize(&network, (int32_t)sizeof network) != 1;
        failures += initialize(&account, (int32_t)sizeof account) != 1;
        failures += initialize(&response, (int32_t)sizeof response) != 1;
        /* Both refuse before any request: no network record, batch 0. */
        failures += getcredits(NULL, &account, &response) != 0;
        failures += response.result_code != SMSAPI_ERR_NETWORK_NULL;
        failures += getreport(&network, &account, 0, &response) != 0;
    }
    __asm__ volatile("movl %%esp, %0" : "=r"(after));
    drift = before - after;

    if (failures != 0 || drift != 0) {
        printf("%d wrong results; the stack pointer moved by %lu bytes\n", failures, drift);
        return 1;
    }
    printf("6000 calls from a stdcall-default caller, the stack pointer where it was\n");
    FreeLibrary(dll);
    return 0;
}
