/*
 * qlgate32: client library for the Quillon SMS gateway.
 *
 * A caller fills the fixed-layout records below, passes each through
 * smsapi_initialize_defaults() first, sets what its request needs
 * (server_id always) and calls one request export. Every request export
 * makes at most one HTTP(S) form POST, blocks until it is done and keeps
 * nothing once it returns. It answers with a one-byte truth value (did the
 * gateway answer HTTP 200?), a result code and a text, both in the caller's
 * SMSAPI_RESPONSE.
 *
 * The records are part of the binary interface: every size and offset is
 * fixed and checked at compile time at the end of this header, once for
 * 32-bit builds (qlgate32.dll, the i386 library) and once for 64-bit builds
 * (qlgate64.dll, the x86_64 library). Both have the same fields in the same
 * order; a 64-bit build aligns them as its C compiler does, with the padding
 * written out. Texts are zero-terminated single-byte strings in fixed arrays.
 */
#ifndef QLGATE32_H
#define QLGATE32_H

#include <stddef.h>
#if defined(_MSC_VER) && _MSC_VER < 1600
/* Visual C++ before 2010 has no <stdint.h>. */
typedef __int32 int32_t;
typedef unsigned __int32 uint32_t;
#else
#include <stdint.h>
#endif

#define QLGATE32_VERSION_MAJOR 1
#define QLGATE32_VERSION_MINOR 0
#define QLGATE32_VERSION_PATCH 0

/* The pointer size the records are laid out for: 8 on 64-bit targets (LP64
 * and Windows' LLP64), 4 otherwise. */
#if defined(_WIN64) || defined(__LP64__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8)
#define QLGATE32_POINTER_SIZE 8
#else
#define QLGATE32_POINTER_SIZE 4
#endif

/* SMSAPI_API marks the exports (on Windows the DLL's .def file lists them;
 * QLGATE32_STATIC names a caller linked with the library's objects instead).
 * SMSAPI_CALL is their calling convention, stated so that a caller compiled
 * with another default (/Gz, -mrtd) still calls them right: __cdecl for
 * qlgate32.dll, __stdcall for qlgate32_stdcall.dll (define QLGATE32_STDCALL
 * before including this header to call that one); x64 has one convention.
 * QLGATE32_DLL_NAME is the DLL these declarations match, for LoadLibraryA. */
#if defined(_WIN32)
#if defined(QLGATE32_BUILDING) || defined(QLGATE32_STATIC)
#define SMSAPI_API
#else
#define SMSAPI_API __declspec(dllimport)
#endif
#if defined(_WIN64)
#define SMSAPI_CALL __cdecl
#define QLGATE32_DLL_NAME "qlgate64.dll"
#elif defined(QLGATE32_STDCALL)
#define SMSAPI_CALL __stdcall
#define QLGATE32_DLL_NAME "qlgate32_stdcall.dll"
#else
#define SMSAPI_CALL __cdecl
#define QLGATE32_DLL_NAME "qlgate32.dll"
#endif
#elif defined(__GNUC__)
#define SMSAPI_API __attribute__((visibility("default")))
#define SMSAPI_CALL
#else
#define SMSAPI_API
#define SMSAPI_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One-byte truth value returned by every export: 1 true, 0 false. */
typedef unsigned char SMSAPI_BOOL;

/* The exports' result type: SMSAPI_BOOL for callers. The library itself
 * returns the value widened to the whole return register (EAX, RAX), so that
 * a caller whose declaration reads more than its low byte (a Long, a 32-bit
 * Boolean, an INTEGER) gets exactly 0 or 1 too; the convention and the
 * exported names do not depend on the result type. */
#if defined(QLGATE32_BUILDING)
#define SMSAPI_RESULT uintptr_t
#else
#define SMSAPI_RESULT SMSAPI_BOOL
#endif

/* Owner window of the platform's proxy credential dialog (never enabled). */
typedef void* SMSAPI_WINDOW;

/* Gateway host chosen by SMSAPI_ACCOUNTINFO.server_id. */
typedef enum QLON_SERVER {
    QLON_SERVER_SOUTH_AFRICA = 1,
    QLON_SERVER_UK = 2,
    QLON_SERVER_USA = 3,
    QLON_SERVER_GERMANY = 4,
    QLON_SERVER_SPAIN = 5,
    QLON_SERVER_INTERNATIONAL = 6,
    QLON_SERVER_UK_COMMUNITY = 7,
    QLON_SERVER_COMMUNITY = 8,
    QLON_SERVER_CUSTOM = 9 /* SMSAPI_ACCOUNTINFO.custom_host, used unchanged */
} QLON_SERVER;

/* Result codes stored in SMSAPI_RESPONSE.result_code. Codes are only ever
 * appended. Any other positive value is the HTTP status (not 200) or the
 * platform error code of a failed exchange. */
enum {
    SMSAPI_ERR_NETWORK_NULL = -1,      /* network record pointer is null */
    SMSAPI_ERR_BATCH_ENCODE = -1,      /* a batch item's message is empty */
    SMSAPI_ERR_ACCOUNT_NULL = -2,      /* account record pointer is null */
    SMSAPI_ERR_MESSAGE_NULL = -3,      /* message record pointer is null */
    SMSAPI_ERR_BATCH_NULL = -4,        /* batch record pointer is null */
    SMSAPI_ERR_BATCH_ITEMS = -5,       /* items null or item_count < 1 */
    SMSAPI_ERR_BATCH_EXCEPTION = -6,   /* building the batch block failed */
    SMSAPI_ERR_SERVER_ID = -7,         /* server_id is not 1 to 9 */
    SMSAPI_ERR_SEND_TIME = -8,         /* scheduled with an invalid send_time */
    SMSAPI_ERR_RECIPIENTS_NULL = -9,   /* msisdn is null */
    SMSAPI_ERR_STOP_DUP_ID = -10,      /* stop_dup_id is 0 */
    SMSAPI_ERR_BUFFER_TOO_SMALL = -11, /* text did not fit; buffer_size = size needed */
    SMSAPI_OK = 200,                   /* the gateway answered HTTP 200 */
    SMSAPI_ERR_MESSAGE_ENCODE = 1208,  /* the message text is empty: nothing sent */
    SMSAPI_ERR_PROXY_TOO_LONG = 122,   /* proxy host or credentials over their limit */
    SMSAPI_ERR_NO_EXCHANGE = 1610,     /* exchange failed with no more specific code */
    SMSAPI_ERR_PORT = -12              /* a port the request would use is not -1 or 1 to 65535 */
};

/* Sizes by which smsapi_initialize_defaults tells the records apart: those
 * of this build's pointer size (a 64-bit library refuses the 32-bit sizes and
 * the other way round). */
#if QLGATE32_POINTER_SIZE == 8
enum {
    SMSAPI_RESPONSE_SIZE = 24,
    SMSAPI_BATCHINFO_SIZE = 296,
    SMSAPI_MESSAGEINFO_SIZE = 456,
    SMSAPI_ACCOUNTINFO_SIZE = 584,
    SMSAPI_NETWORKCONFIGURATION_SIZE = 800,
    SMSAPI_BATCHITEM_SIZE = 182
};
#else
enum {
    SMSAPI_RESPONSE_SIZE = 12,
    SMSAPI_BATCHINFO_SIZE = 288,
    SMSAPI_MESSAGEINFO_SIZE = 452,
    SMSAPI_ACCOUNTINFO_SIZE = 584,
    SMSAPI_NETWORKCONFIGURATION_SIZE = 788,
    SMSAPI_BATCHITEM_SIZE = 182
};
#endif

/* Carries each call's text and result code back to the caller. */
typedef struct SMSAPI_RESPONSE {
    int32_t buffer_size; /* in: capacity of buffer; out: size needed after -11 */
#if QLGATE32_POINTER_SIZE == 8
    unsigned char padding_4[4];
#endif
    char* buffer;        /* caller's text buffer; null counts as size 0 */
    int32_t result_code; /* one of the result codes above */
#if QLGATE32_POINTER_SIZE == 8
    unsigned char padding_20[4];
#endif
} SMSAPI_RESPONSE;

/* How to reach the gateway. */
typedef struct SMSAPI_NETWORKCONFIGURATION {
    unsigned char reserved_flag;                        /* not read */
    unsigned char use_https;                            /* nonzero: HTTPS, always port 443 */
    unsigned char padding_2[QLGATE32_POINTER_SIZE - 2]; /* up to the pointer's alignment */
    SMSAPI_WINDOW window;     /* owner of the (disabled) credential dialog */
    int32_t access_type;      /* 0 system settings, 1 direct, 3 proxy_host */
    int32_t server_port;      /* -1: the request's own default port, else 1 to 65535 */
    int32_t proxy_port;       /* used with access_type 3 only: 1 to 65535 */
    char proxy_host[256];     /* used with access_type 3 only */
    char proxy_username[256]; /* sent to the proxy only, after it asks */
    char proxy_password[256];
#if QLGATE32_POINTER_SIZE == 8
    unsigned char padding_796[4];
#endif
} SMSAPI_NETWORKCONFIGURATION;

/* The gateway account and the choice of gateway host. */
typedef struct SMSAPI_ACCOUNTINFO {
    char username[161];
    char password[161];
    unsigned char padding_322[2];
    int32_t server_id;     /* a QLON_SERVER value; the default 0 is refused */
    char custom_host[256]; /* gateway host when server_id is 9 */
} SMSAPI_ACCOUNTINFO;

/* One message to one or more recipients (smsapi_sendsms). */
typedef struct SMSAPI_MESSAGEINFO {
    const char* msisdn;                  /* recipient list, sent unchanged */
    char message[161];                   /* message text, percent-encoded */
    char sender[256];                    /* empty: sent as repliable */
    unsigned char allow_concat_text_sms; /* written as a decimal number */
#if QLGATE32_POINTER_SIZE == 8
    unsigned char padding_426[2];
#else
    unsigned char padding_422[2];
#endif
    int32_t concat_text_sms_max_parts;
    unsigned char scheduled; /* nonzero: deliver at send_time */
    char send_time[15];      /* YYYYMMDDHHMMSS, local time */
    int32_t msg_class;       /* default 2 */
    uint32_t stop_dup_id;    /* default: tick count; 0 is refused */
} SMSAPI_MESSAGEINFO;

/* One entry of a batch; items are laid out back to back. */
typedef struct SMSAPI_BATCHITEM {
    char msisdn[21]; /* recipient number, sent unchanged */
    char message[161];
} SMSAPI_BATCHITEM;

/* A batch of individually addressed messages (smsapi_sendbatch). */
typedef struct SMSAPI_BATCHINFO {
    const SMSAPI_BATCHITEM* items; /* item_count records */
    int32_t item_count;
    char sender[256];
    unsigned char scheduled;
    char send_time[15];
    int32_t msg_class;
    uint32_t stop_dup_id;
#if QLGATE32_POINTER_SIZE == 8
    unsigned char padding_292[4];
#endif
} SMSAPI_BATCHINFO;

/*
 * Fills a record with its defaults, chosen by record_size (one of the
 * SMSAPI_*_SIZE values except SMSAPI_BATCHITEM_SIZE). For a response record
 * it zeroes buffer_size bytes of its buffer and sets result_code to 0, so set
 * buffer and buffer_size first. Returns 0 for a null record or an unknown size,
 * leaving the memory untouched.
 */
SMSAPI_API SMSAPI_RESULT SMSAPI_CALL smsapi_initialize_defaults(void* record, int32_t record_size);

/*
 * Fetches the account's credit balance; the balance text ("%0.2f") goes into
 * response->buffer. Returns 1 exactly when the gateway answered HTTP 200.
 */
SMSAPI_API SMSAPI_RESULT SMSAPI_CALL smsapi_getcredits(const SMSAPI_NETWORKCONFIGURATION* network,
                                                       const SMSAPI_ACCOUNTINFO* account,
                                                       SMSAPI_RESPONSE* response);

/*
 * Sends one message to the recipients in message->msisdn, at once or at its
 * send_time. The gateway's reply text goes into response->buffer unchanged.
 */
SMSAPI_API SMSAPI_RESULT SMSAPI_CALL smsapi_sendsms(const SMSAPI_NETWORKCONFIGURATION* network,
                                                    const SMSAPI_ACCOUNTINFO* account,
                                                    const SMSAPI_MESSAGEINFO* message,
                                                    SMSAPI_RESPONSE* response);

/*
 * Sends a batch of individually addressed messages in one request. The
 * gateway's reply text goes into response->buffer unchanged.
 */
SMSAPI_API SMSAPI_RESULT SMSAPI_CALL smsapi_sendbatch(const SMSAPI_NETWORKCONFIGURATION* network,
                                                      const SMSAPI_ACCOUNTINFO* account,
                                                      const SMSAPI_BATCHINFO* batch,
                                                      SMSAPI_RESPONSE* response);

/*
 * Fetches the delivery report of submission batch_id. A batch_id of 0 returns
 * 0 at once and leaves the response record as it was.
 */
SMSAPI_API SMSAPI_RESULT SMSAPI_CALL smsapi_getreport(const SMSAPI_NETWORKCONFIGURATION* network,
                                                      const SMSAPI_ACCOUNTINFO* account,
                                                      int32_t batch_id, SMSAPI_RESPONSE* response);

/*
 * Fetches the messages received after last_retrieved_id. After the call
 * buffer_size holds the length of the text + 1, whether it fitted or not.
 */
SMSAPI_API SMSAPI_RESULT SMSAPI_CALL smsapi_getinbox(const SMSAPI_NETWORKCONFIGURATION* network,
                                                     const SMSAPI_ACCOUNTINFO* account,
                                                     int32_t last_retrieved_id,
                                                     SMSAPI_RESPONSE* response);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout checks: exact sizes and offsets for the build's pointer size. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define QLGATE32_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QLGATE32_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* Older compilers (Visual C++ in C mode among them): an array of size -1. */
#define QLGATE32_ASSERT_NAME2(line) qlgate32_layout_check_##line
#define QLGATE32_ASSERT_NAME(line) QLGATE32_ASSERT_NAME2(line)
#define QLGATE32_ASSERT(cond, msg) typedef char QLGATE32_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif

QLGATE32_ASSERT(sizeof(void*) == QLGATE32_POINTER_SIZE, "records laid out for this pointer size");
QLGATE32_ASSERT(sizeof(SMSAPI_BOOL) == 1, "one-byte truth value");
#if defined(QLGATE32_BUILDING)
QLGATE32_ASSERT(sizeof(SMSAPI_RESULT) == QLGATE32_POINTER_SIZE, "result fills the return register");
#endif

/* The same in both layouts: no pointer, no field wider than 4 bytes. */
QLGATE32_ASSERT(sizeof(SMSAPI_ACCOUNTINFO) == 584, "SMSAPI_ACCOUNTINFO size");
QLGATE32_ASSERT(offsetof(SMSAPI_ACCOUNTINFO, username) == 0, "username");
QLGATE32_ASSERT(offsetof(SMSAPI_ACCOUNTINFO, password) == 161, "password");
QLGATE32_ASSERT(offsetof(SMSAPI_ACCOUNTINFO, padding_322) == 322, "padding");
QLGATE32_ASSERT(offsetof(SMSAPI_ACCOUNTINFO, server_id) == 324, "server_id");
QLGATE32_ASSERT(offsetof(SMSAPI_ACCOUNTINFO, custom_host) == 328, "custom_host");

QLGATE32_ASSERT(sizeof(SMSAPI_BATCHITEM) == 182, "SMSAPI_BATCHITEM size");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHITEM, msisdn) == 0, "msisdn");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHITEM, message) == 21, "message");

#if QLGATE32_POINTER_SIZE == 8

QLGATE32_ASSERT(sizeof(SMSAPI_RESPONSE) == 24, "SMSAPI_RESPONSE size");
QLGATE32_ASSERT(offsetof(SMSAPI_RESPONSE, buffer_size) == 0, "buffer_size");
QLGATE32_ASSERT(offsetof(SMSAPI_RESPONSE, padding_4) == 4, "padding");
QLGATE32_ASSERT(offsetof(SMSAPI_RESPONSE, buffer) == 8, "buffer");
QLGATE32_ASSERT(offsetof(SMSAPI_RESPONSE, result_code) == 16, "result_code");
QLGATE32_ASSERT(offsetof(SMSAPI_RESPONSE, padding_20) == 20, "padding");

QLGATE32_ASSERT(sizeof(SMSAPI_NETWORKCONFIGURATION) == 800, "SMSAPI_NETWORKCONFIGURATION size");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, reserved_flag) == 0, "reserved_flag");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, use_https) == 1, "use_https");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, padding_2) == 2, "padding");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, window) == 8, "window");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, access_type) == 16, "access_type");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, server_port) == 20, "server_port");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_port) == 24, "proxy_port");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_host) == 28, "proxy_host");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_username) == 284, "proxy_username");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_password) == 540, "proxy_password");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, padding_796) == 796, "padding");

QLGATE32_ASSERT(sizeof(SMSAPI_MESSAGEINFO) == 456, "SMSAPI_MESSAGEINFO size");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, msisdn) == 0, "msisdn");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, message) == 8, "message");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, sender) == 169, "sender");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, allow_concat_text_sms) == 425, "allow_concat");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, padding_426) == 426, "padding");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, concat_text_sms_max_parts) == 428, "max_parts");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, scheduled) == 432, "scheduled");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, send_time) == 433, "send_time");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, msg_class) == 448, "msg_class");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, stop_dup_id) == 452, "stop_dup_id");

QLGATE32_ASSERT(sizeof(SMSAPI_BATCHINFO) == 296, "SMSAPI_BATCHINFO size");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, items) == 0, "items");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, item_count) == 8, "item_count");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, sender) == 12, "sender");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, scheduled) == 268, "scheduled");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, send_time) == 269, "send_time");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, msg_class) == 284, "msg_class");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, stop_dup_id) == 288, "stop_dup_id");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, padding_292) == 292, "padding");

#else

QLGATE32_ASSERT(sizeof(SMSAPI_RESPONSE) == 12, "SMSAPI_RESPONSE size");
QLGATE32_ASSERT(offsetof(SMSAPI_RESPONSE, buffer_size) == 0, "buffer_size");
QLGATE32_ASSERT(offsetof(SMSAPI_RESPONSE, buffer) == 4, "buffer");
QLGATE32_ASSERT(offsetof(SMSAPI_RESPONSE, result_code) == 8, "result_code");

QLGATE32_ASSERT(sizeof(SMSAPI_NETWORKCONFIGURATION) == 788, "SMSAPI_NETWORKCONFIGURATION size");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, reserved_flag) == 0, "reserved_flag");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, use_https) == 1, "use_https");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, padding_2) == 2, "padding");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, window) == 4, "window");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, access_type) == 8, "access_type");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, server_port) == 12, "server_port");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_port) == 16, "proxy_port");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_host) == 20, "proxy_host");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_username) == 276, "proxy_username");
QLGATE32_ASSERT(offsetof(SMSAPI_NETWORKCONFIGURATION, proxy_password) == 532, "proxy_password");

QLGATE32_ASSERT(sizeof(SMSAPI_MESSAGEINFO) == 452, "SMSAPI_MESSAGEINFO size");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, msisdn) == 0, "msisdn");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, message) == 4, "message");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, sender) == 165, "sender");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, allow_concat_text_sms) == 421, "allow_concat");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, padding_422) == 422, "padding");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, concat_text_sms_max_parts) == 424, "max_parts");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, scheduled) == 428, "scheduled");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, send_time) == 429, "send_time");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, msg_class) == 444, "msg_class");
QLGATE32_ASSERT(offsetof(SMSAPI_MESSAGEINFO, stop_dup_id) == 448, "stop_dup_id");

QLGATE32_ASSERT(sizeof(SMSAPI_BATCHINFO) == 288, "SMSAPI_BATCHINFO size");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, items) == 0, "items");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, item_count) == 4, "item_count");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, sender) == 8, "sender");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, scheduled) == 264, "scheduled");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, send_time) == 265, "send_time");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, msg_class) == 280, "msg_class");
QLGATE32_ASSERT(offsetof(SMSAPI_BATCHINFO, stop_dup_id) == 284, "stop_dup_id");

#endif

/* The sizes smsapi_initialize_defaults tells the records apart by. */
QLGATE32_ASSERT(sizeof(SMSAPI_RESPONSE) == SMSAPI_RESPONSE_SIZE, "response size constant");
QLGATE32_ASSERT(sizeof(SMSAPI_NETWORKCONFIGURATION) == SMSAPI_NETWORKCONFIGURATION_SIZE,
                "network size constant");
QLGATE32_ASSERT(sizeof(SMSAPI_ACCOUNTINFO) == SMSAPI_ACCOUNTINFO_SIZE, "account size constant");
QLGATE32_ASSERT(sizeof(SMSAPI_MESSAGEINFO) == SMSAPI_MESSAGEINFO_SIZE, "message size constant");
QLGATE32_ASSERT(sizeof(SMSAPI_BATCHINFO) == SMSAPI_BATCHINFO_SIZE, "batch size constant");
QLGATE32_ASSERT(sizeof(SMSAPI_BATCHITEM) == SMSAPI_BATCHITEM_SIZE, "batch item size constant");

#undef QLGATE32_ASSERT
#undef QLGATE32_ASSERT_NAME
#undef QLGATE32_ASSERT_NAME2

#endif /* QLGATE32_H */
