/* A caller of all six exports, built against the installed header and each
 * import library; it is linked, not run. */
#include <qlgate32.h>

int main(void) {
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_MESSAGEINFO message;
    SMSAPI_BATCHINFO batch;
    SMSAPI_RESPONSE response;
    int ok = smsapi_initialize_defaults(&network, (int32_t)sizeof network);
    ok += smsapi_getcredits(&network, &account, &response);
    ok += smsapi_sendsms(&network, &account, &message, &response);
    ok += smsapi_sendbatch(&network, &account, &batch, &response);
    ok += smsapi_getreport(&network, &account, 1, &response);
    ok += smsapi_getinbox(&network, &account, 0, &response);
    return ok;
}
