/* A caller as Microsoft's tools build one: compiled by clang for
 * *-pc-windows-msvc without a C library, linked by lld-link against the
 * DLL's short-format .lib (with /safeseh on x86, the default of Visual C++'s
 * x86 linker) and run under Wine. Beside the DLL it imports only kernel32's
 * ExitProcess, through an import library of the same format. Its exit status
 * counts the exports that answered otherwise than they must without a
 * request. Built with QLGATE32_STDCALL for qlgate32_stdcall.lib, also with
 * -mrtd (a default of __stdcall, as /Gz gives). Built with QLGATE32_SIM_HOST
 * (a quoted address) and QLGATE32_SIM_PORT, it also asks qlgate-sim there
 * (the account stdcallcaller:secret) for the balance and sends it one
 * message, each of which must answer 200. */
#include <qlgate32.h>

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#ifdef QLGATE32_SIM_HOST
/* No C library to copy a text with. */
static void copy_text(char* to, const char* from) {
    while ((*to++ = *from++) != '\0') {
    }
}
#endif

/* The entry point: no C run-time to start; __cdecl, so that /entry finds it
 * undecorated under -mrtd too. */
void __cdecl caller_main(void) {
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_MESSAGEINFO message;
    SMSAPI_BATCHINFO batch;
    SMSAPI_RESPONSE response;
    char text[64];
    unsigned int wrong = 0;
    wrong += smsapi_initialize_defaults(&network, sizeof network) != 1;
    wrong += smsapi_initialize_defaults(&account, sizeof account) != 1;
    wrong += smsapi_initialize_defaults(&message, sizeof message) != 1;
    wrong += smsapi_initialize_defaults(&batch, sizeof batch) != 1;
    response.buffer = text;
    response.buffer_size = sizeof text;
    wrong += smsapi_initialize_defaults(&response, sizeof response) != 1;
    /* Refused before any request: no network record, or batch 0. */
    wrong += smsapi_getcredits(0, &account, &response) != 0;
    wrong += response.result_code != SMSAPI_ERR_NETWORK_NULL;
    wrong += smsapi_sendsms(0, &account, &message, &response) != 0;
    wrong += smsapi_sendbatch(0, &account, &batch, &response) != 0;
    wrong += smsapi_getinbox(0, &account, 0, &response) != 0;
    account.server_id = QLON_SERVER_UK; /* checked before the batch id */
    response.result_code = 0;
    wrong += smsapi_getreport(&network, &account, 0, &response) != 0;
    wrong += response.result_code != 0;
#ifdef QLGATE32_SIM_HOST
    account.server_id = QLON_SERVER_CUSTOM;
    copy_text(account.custom_host, QLGATE32_SIM_HOST);
    copy_text(account.username, "stdcallcaller");
    copy_text(account.password, "secret");
    message.msisdn = "15555550100";
    copy_text(message.message, "Hello");
    network.server_port = QLGATE32_SIM_PORT;
    wrong += smsapi_getcredits(&network, &account, &response) != 1;
    wrong += response.result_code != SMSAPI_OK;
    wrong += smsapi_sendsms(&network, &account, &message, &response) != 1;
    wrong += response.result_code != SMSAPI_OK;
#endif
    ExitProcess(wrong);
}
