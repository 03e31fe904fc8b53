/* The DLL's getcredits over plain HTTP, per call, for bench_side_by_side's
 * Wine row: a Windows program that calls qlgate32.dll in rounds and prints
 * the median milliseconds per call. Run under Wine by bench/run.sh.
 *
 *   wine_per_call HOST PORT */
#include <qlgate32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Five unmeasured calls come first, then nine timed rounds; each round gives one average, and the
   middle one after sorting is printed. Each call builds its records afresh, so that setup is part
   of the measured time. A failed call does not stop the run: the figure is still printed, and the
   exit code becomes 1. */
enum { kRounds = 9, kCallsPerRound = 40 };

static int call(const char* host, int port) {
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_RESPONSE response;
    char text[512];
    smsapi_initialize_defaults(&network, (int32_t)sizeof network);
    smsapi_initialize_defaults(&account, (int32_t)sizeof account);
    /* The response is an uninitialised local, and initialising it clears the buffer it points to,
       so pointer and size must be in place before that call. */
    response.buffer = text;
    response.buffer_size = (int32_t)sizeof text;
    smsapi_initialize_defaults(&response, (int32_t)sizeof response);
    account.server_id = QLON_SERVER_CUSTOM;
    snprintf(account.custom_host, sizeof account.custom_host, "%s", host);
    snprintf(account.username, sizeof account.username, "%s", "benchuser");
    snprintf(account.password, sizeof account.password, "%s", "benchpass");
    network.server_port = port;
    return smsapi_getcredits(&network, &account, &response) && response.result_code == SMSAPI_OK;
}

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    /* Returning x - y as an int would turn 0.4 against 0.9 into 0, a false tie. */
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    LARGE_INTEGER frequency;
    double rounds[kRounds];
    int failed = 0;
    int r;
    if (argc != 3) {
        fprintf(stderr, "usage: wine_per_call HOST PORT\n");
        return 2;
    }
    QueryPerformanceFrequency(&frequency);
    for (r = 0; r < 5; ++r)
        failed |= !call(argv[1], atoi(argv[2]));
    for (r = 0; r < kRounds; ++r) {
        LARGE_INTEGER start, end;
        int i;
        QueryPerformanceCounter(&start);
        for (i = 0; i < kCallsPerRound; ++i)
            failed |= !call(argv[1], atoi(argv[2]));
        QueryPerformanceCounter(&end);
        /* With 10,000,000 ticks a second, 2,000,000 ticks are 200 ms for the round, or 5 ms per
           call. */
        rounds[r] = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart /
                    kCallsPerRound;
    }
    qsort(rounds, kRounds, sizeof rounds[0], compare);
    /* The odd round count gives a true middle: index 4, with four rounds on either side. */
    printf("%.3f\n", rounds[kRounds / 2]);
    return failed;
}
