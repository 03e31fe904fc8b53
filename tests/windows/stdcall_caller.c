/* A caller that reaches the exports through the header's own declarations,
 * built in these ways:
 *   - with QLGATE32_STDCALL, calling qlgate32_stdcall.dll as a host that
 *     calls only __stdcall (VB6, FoxPro, PowerBuilder) does;
 *   - with -mrtd, a compiler whose default is __stdcall (as /Gz does for
 *     Visual C++), calling qlgate32.dll, where SMSAPI_CALL must keep the calls
 *     __cdecl;
 *   - with QLGATE32_STDCALL and QLGATE32_LINKED, linked against an import
 *     library of qlgate32_stdcall.dll, with and without -mrtd (under which
 *     gcc asks for the __stdcall names without their @n).
 * It loads QLGATE32_DLL_NAME at run time (the loader does, when linked) and
 * checks that the stack pointer is where it was after 1,000,000 calls of
 * smsapi_initialize_defaults and 1,000
 * of each request export: a convention that differs from the DLL's moves it
 * by the arguments' size on every call. The requests go to the Windows
 * fixture's gateway (one in a hundred, which must answer 200) and to its dead port
 * (12029 at once, for speed). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "interface/qlgate32.h"

enum { INITIALIZE_CALLS = 1000000, REQUEST_CALLS = 1000, LIVE_EVERY = 100 };

typedef SMSAPI_BOOL(SMSAPI_CALL* initialize_fn)(void*, int32_t);
typedef SMSAPI_BOOL(SMSAPI_CALL* getcredits_fn)(const SMSAPI_NETWORKCONFIGURATION*,
                                                const SMSAPI_ACCOUNTINFO*, SMSAPI_RESPONSE*);
typedef SMSAPI_BOOL(SMSAPI_CALL* sendsms_fn)(const SMSAPI_NETWORKCONFIGURATION*,
                                             const SMSAPI_ACCOUNTINFO*, const SMSAPI_MESSAGEINFO*,
                                             SMSAPI_RESPONSE*);
typedef SMSAPI_BOOL(SMSAPI_CALL* sendbatch_fn)(const SMSAPI_NETWORKCONFIGURATION*,
                                               const SMSAPI_ACCOUNTINFO*, const SMSAPI_BATCHINFO*,
                                               SMSAPI_RESPONSE*);
typedef SMSAPI_BOOL(SMSAPI_CALL* id_request_fn)(const SMSAPI_NETWORKCONFIGURATION*,
                                                const SMSAPI_ACCOUNTINFO*, int32_t,
                                                SMSAPI_RESPONSE*);

static char gateway_host[64];
static int gateway_port;
static int dead_port;

/* gateway_host, gateway_port and dead_port from the fixture's key=value file. */
static int read_fixture(void) {
    const char* path = getenv("QLGATE32_FIXTURE_FILE");
    char line[512];
    FILE* file = path != NULL ? fopen(path, "r") : NULL;
    if (file == NULL) {
        printf("QLGATE32_FIXTURE_FILE names no readable file\n");
        return 0;
    }
    while (fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strncmp(line, "gateway_host=", 13) == 0)
            snprintf(gateway_host, sizeof gateway_host, "%s", line + 13);
        else if (strncmp(line, "gateway_port=", 13) == 0)
            gateway_port = atoi(line + 13);
        else if (strncmp(line, "dead_port=", 10) == 0)
            dead_port = atoi(line + 10);
    }
    fclose(file);
    return gateway_host[0] != '\0' && gateway_port > 0 && dead_port > 0;
}

static unsigned long stack_pointer(void) {
    unsigned long value;
    __asm__ volatile("movl %%esp, %0" : "=r"(value));
    return value;
}

/* The check of one request's outcome: 200 from the gateway, 12029 from the dead port. */
static int wrong_outcome(const SMSAPI_RESPONSE* response, int live) {
    return response->result_code != (live ? SMSAPI_OK : 12029);
}

int main(void) {
#ifdef QLGATE32_LINKED
    initialize_fn initialize = smsapi_initialize_defaults;
    getcredits_fn getcredits = smsapi_getcredits;
    sendsms_fn sendsms = smsapi_sendsms;
    sendbatch_fn sendbatch = smsapi_sendbatch;
    id_request_fn getreport = smsapi_getreport;
    id_request_fn getinbox = smsapi_getinbox;
#else
    HMODULE dll = LoadLibraryA(QLGATE32_DLL_NAME);
    initialize_fn initialize;
    getcredits_fn getcredits;
    sendsms_fn sendsms;
    sendbatch_fn sendbatch;
    id_request_fn getreport;
    id_request_fn getinbox;
#endif
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_MESSAGEINFO message;
    SMSAPI_BATCHINFO batch;
    SMSAPI_BATCHITEM item;
    SMSAPI_RESPONSE response;
    char text[256];
    unsigned long before;
    unsigned long drift;
    long failures = 0;
    long i;
#ifndef QLGATE32_LINKED
    if (dll == NULL) {
        printf(QLGATE32_DLL_NAME " does not load (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
#endif
    if (!read_fixture())
        return 1;
#ifndef QLGATE32_LINKED
    initialize = (initialize_fn)(void (*)(void))GetProcAddress(dll, "smsapi_initialize_defaults");
    getcredits = (getcredits_fn)(void (*)(void))GetProcAddress(dll, "smsapi_getcredits");
    sendsms = (sendsms_fn)(void (*)(void))GetProcAddress(dll, "smsapi_sendsms");
    sendbatch = (sendbatch_fn)(void (*)(void))GetProcAddress(dll, "smsapi_sendbatch");
    getreport = (id_request_fn)(void (*)(void))GetProcAddress(dll, "smsapi_getreport");
    getinbox = (id_request_fn)(void (*)(void))GetProcAddress(dll, "smsapi_getinbox");
    if (initialize == NULL || getcredits == NULL || sendsms == NULL || sendbatch == NULL ||
        getreport == NULL || getinbox == NULL) {
        printf(QLGATE32_DLL_NAME " lacks an export\n");
        return 1;
    }
#endif

    failures += initialize(&network, (int32_t)sizeof network) != 1;
    failures += initialize(&account, (int32_t)sizeof account) != 1;
    failures += initialize(&message, (int32_t)sizeof message) != 1;
    failures += initialize(&batch, (int32_t)sizeof batch) != 1;
    account.server_id = QLON_SERVER_CUSTOM;
    snprintf(account.custom_host, sizeof account.custom_host, "%s", gateway_host);
    snprintf(account.username, sizeof account.username, "%s", "stdcallcaller");
    snprintf(account.password, sizeof account.password, "%s", "secret");
    message.msisdn = "15555550100";
    snprintf(message.message, sizeof message.message, "%s", "Hello");
    memset(&item, 0, sizeof item);
    snprintf(item.msisdn, sizeof item.msisdn, "%s", "15555550100");
    snprintf(item.message, sizeof item.message, "%s", "Hello");
    batch.items = &item;
    batch.item_count = 1;

    before = stack_pointer();
    for (i = 0; i < INITIALIZE_CALLS; ++i) {
        response.buffer = text;
        response.buffer_size = (int32_t)sizeof text;
        failures += initialize(&response, (int32_t)sizeof response) != 1;
    }
    for (i = 0; i < REQUEST_CALLS; ++i) {
        const int live = i % LIVE_EVERY == 0;
        network.server_port = live ? gateway_port : dead_port;
        response.buffer = text;
        response.buffer_size = (int32_t)sizeof text;
        getcredits(&network, &account, &response);
        failures += wrong_outcome(&response, live);
        failures += sendsms(&network, &account, &message, &response) != live;
        failures += wrong_outcome(&response, live);
        failures += sendbatch(&network, &account, &batch, &response) != live;
        failures += wrong_outcome(&response, live);
        failures += getreport(&network, &account, 1, &response) != live;
        failures += wrong_outcome(&response, live);
        response.buffer_size = (int32_t)sizeof text;
        failures += getinbox(&network, &account, 0, &response) != live;
        failures += wrong_outcome(&response, live);
    }
    drift = before - stack_pointer();

    if (failures != 0 || drift != 0) {
        printf("%ld wrong results; the stack pointer moved by %lu bytes\n", failures, drift);
        return 1;
    }
    printf(
        "%d calls of smsapi_initialize_defaults and %d of each request export to " QLGATE32_DLL_NAME
        ", the stack pointer where it was\n",
        INITIALIZE_CALLS, REQUEST_CALLS);
#ifndef QLGATE32_LINKED
    FreeLibrary(dll);
#endif
    return 0;
}
