/*
 * send_and_report: sends one message through qlgate32 and follows its
 * delivery report until every recipient has a final state.
 *
 *   QLGATE_PASSWORD=... send_and_report HOST PORT USER NUMBER[,NUMBER...] TEXT
 *
 * HOST is the gateway host (server 9, "custom"); PORT -1 lets each request
 * use its own default port. Against the local simulator:
 *
 *   QLGATE_PASSWORD=demo-pass send_and_report 127.0.0.1 -1 demo 27820000001 "Hello"
 *
 * On Windows it loads the DLL at run time with LoadLibraryA and
 * GetProcAddress, as a legacy program does, so it needs only the header to
 * build (set QLGATE_PASSWORD=... first in cmd.exe): qlgate32.dll, or
 * qlgate32_stdcall.dll when built with QLGATE32_STDCALL defined, or
 * qlgate64.dll when built for x64. Elsewhere it is linked with the library.
 *
 * The submission's reply is read as "code|text|batch_id" and each report line
 * as "status|number|text|..." (the simulator's formats, docs/simulator.md).
 * Exit codes: 0 all final, 1 refused, 2 usage, 3 failed, 4 still pending.
 */
#define _POSIX_C_SOURCE 200809L

#include <qlgate32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

enum { REPORT_QUESTIONS = 40, REPORT_INTERVAL_MS = 500 };

/* The three exports this program calls, as function pointer types. */
typedef SMSAPI_BOOL(SMSAPI_CALL* initialize_defaults_fn)(void* record, int32_t record_size);
typedef SMSAPI_BOOL(SMSAPI_CALL* sendsms_fn)(const SMSAPI_NETWORKCONFIGURATION* network,
                                             const SMSAPI_ACCOUNTINFO* account,
                                             const SMSAPI_MESSAGEINFO* message,
                                             SMSAPI_RESPONSE* response);
typedef SMSAPI_BOOL(SMSAPI_CALL* getreport_fn)(const SMSAPI_NETWORKCONFIGURATION* network,
                                               const SMSAPI_ACCOUNTINFO* account, int32_t batch_id,
                                               SMSAPI_RESPONSE* response);

static struct {
    initialize_defaults_fn initialize_defaults;
    sendsms_fn sendsms;
    getreport_fn getreport;
} api;

#ifdef _WIN32
/* GetProcAddress gives a generic function pointer; going through
 * void (*)(void) says the conversion is meant. */
typedef void (*any_function)(void);

static int load_api(void) {
    HMODULE dll = LoadLibraryA(QLGATE32_DLL_NAME);
    if (dll == NULL) {
        fprintf(stderr, "cannot load " QLGATE32_DLL_NAME " (error %lu)\n",
                (unsigned long)GetLastError());
        return 0;
    }
    api.initialize_defaults =
        (initialize_defaults_fn)(any_function)GetProcAddress(dll, "smsapi_initialize_defaults");
    api.sendsms = (sendsms_fn)(any_function)GetProcAddress(dll, "smsapi_sendsms");
    api.getreport = (getreport_fn)(any_function)GetProcAddress(dll, "smsapi_getreport");
    if (api.initialize_defaults == NULL || api.sendsms == NULL || api.getreport == NULL) {
        fprintf(stderr, QLGATE32_DLL_NAME " lacks an export\n");
        return 0;
    }
    return 1; /* the DLL stays loaded until the program ends */
}
#else
static int load_api(void) {
    api.initialize_defaults = smsapi_initialize_defaults;
    api.sendsms = smsapi_sendsms;
    api.getreport = smsapi_getreport;
    return 1;
}
#endif

static int is_pending(long status) {
    return status == 0 || status == 1 || status == 12 || status == 40 ||
           (status >= 60 && status <= 64);
}

static void sleep_ms(long ms) {
#ifdef _WIN32
    Sleep((DWORD)ms);
#else
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
#endif
}

/* Copies a text into a record's array; 0 when it does not fit. */
static int set_text(char* field, size_t size, const char* value) {
    size_t n = strlen(value);
    if (n >= size)
        return 0;
    memcpy(field, value, n + 1);
    return 1;
}

/* The recipients of a report that are still pending. */
static int pending_in(const char* report) {
    int pending = 0;
    const char* line = strchr(report, '\n');
    while (line != NULL && line[1] != '\0') {
        char* end;
        long status = strtol(line + 1, &end, 10);
        if (end != line + 1 && *end == '|' && is_pending(status))
            ++pending;
        line = strchr(line + 1, '\n');
    }
    return pending;
}

int main(int argc, char** argv) {
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_MESSAGEINFO message;
    SMSAPI_RESPONSE response;
    static char text[65536];
    const char* password = getenv("QLGATE_PASSWORD");
    char* end;
    long batch_id;
    int question;

    if (argc != 6) {
        fprintf(stderr, "usage: QLGATE_PASSWORD=... %s HOST PORT USER NUMBER[,NUMBER...] TEXT\n",
                argc > 0 ? argv[0] : "send_and_report");
        return 2;
    }
    if (password == NULL) {
        fprintf(stderr, "set QLGATE_PASSWORD to the account's password\n");
        return 2;
    }
    if (!load_api())
        return 3;

    api.initialize_defaults(&network, sizeof network);
    api.initialize_defaults(&account, sizeof account);
    api.initialize_defaults(&message, sizeof message);
    network.server_port = (int32_t)strtol(argv[2], NULL, 10);
    account.server_id = QLON_SERVER_CUSTOM;
    if (!set_text(account.custom_host, sizeof account.custom_host, argv[1]) ||
        !set_text(account.username, sizeof account.username, argv[3]) ||
        !set_text(account.password, sizeof account.password, password) ||
        !set_text(message.message, sizeof message.message, argv[5])) {
        fprintf(stderr, "an argument is too long for its field\n");
        return 2;
    }
    message.msisdn = argv[4];

    /* Set buffer and size first: initialising the response clears that buffer. */
    response.buffer = text;
    response.buffer_size = (int32_t)sizeof text;
    api.initialize_defaults(&response, sizeof response);
    if (!api.sendsms(&network, &account, &message, &response)) {
        fprintf(stderr, "send failed (result code %d): %s\n", (int)response.result_code,
                response.result_code == SMSAPI_ERR_BUFFER_TOO_SMALL ? "" : text);
        return 3;
    }
    printf("send: %s\n", text);
    batch_id = strtol(text, &end, 10);
    if (end == text || *end != '|' || (batch_id != 0 && batch_id != 1))
        return 1;
    end = strchr(end + 1, '|');
    batch_id = end != NULL ? strtol(end + 1, NULL, 10) : 0;
    if (batch_id == 0) {
        fprintf(stderr, "the reply carries no batch id\n");
        return 3;
    }

    for (question = 1; question <= REPORT_QUESTIONS; ++question) {
        response.buffer_size = (int32_t)sizeof text;
        api.initialize_defaults(&response, sizeof response);
        if (!api.getreport(&network, &account, (int32_t)batch_id, &response)) {
            fprintf(stderr, "report failed (result code %d)\n", (int)response.result_code);
            return 3;
        }
        if (strncmp(text, "0|", 2) != 0) {
            fprintf(stderr, "report refused: %s\n", text);
            return 1;
        }
        if (pending_in(text) == 0) {
            printf("report of batch %ld:\n%s", batch_id, text);
            return 0;
        }
        sleep_ms(REPORT_INTERVAL_MS);
    }
    printf("still pending after %d questions:\n%s", REPORT_QUESTIONS, text);
    return 4;
}
