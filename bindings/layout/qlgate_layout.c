/*
 * qlgate-layout: prints the size and the field offsets of every record of
 * qlgate32.h as the C compiler lays them out for this build's pointer size,
 * as JSON. The bindings' layout checks compare their declarations with this
 * output, so no table is ever copied by hand.
 */
#include <stddef.h>
#include <stdio.h>

#include "qlgate32.h"

/* Builds constant tables of names, offsets and sizes at compile time and walks them once to print
   a single JSON object. FIELD makes the rows of one record's array, RECORD joins that array to the
   record's own name, size and row count, and main only reads the result. Offsets and sizes follow
   the header by themselves, but the rows are listed by hand: a field or record left out here is
   simply absent from the output. */
#define MEMBER_SIZE(type, member) sizeof(((type*)0)->member)

/* Fields in declaration order, padding included. */
#define FIELD(type, member) \
    { #member, offsetof(type, member), MEMBER_SIZE(type, member) }

struct field {
    const char* name;
    size_t offset;
    size_t size;
};

struct record {
    const char* name;
    size_t size;
    const struct field* fields;
    size_t field_count;
};

/* With 8-byte pointers, buffer must start at 8, which leaves a gap at 4, and the gap at 20 fills
   the record up to 24. With 4-byte pointers the three fields pack into 12 bytes. The conditions
   must match the header's, as offsetof on a member that a record lacks does not compile. */
static const struct field response_fields[] = {
    FIELD(SMSAPI_RESPONSE, buffer_size),
#if QLGATE32_POINTER_SIZE == 8
    FIELD(SMSAPI_RESPONSE, padding_4),
#endif
    FIELD(SMSAPI_RESPONSE, buffer),      FIELD(SMSAPI_RESPONSE, result_code),
#if QLGATE32_POINTER_SIZE == 8
    FIELD(SMSAPI_RESPONSE, padding_20),
#endif
};

static const struct field network_fields[] = {
    FIELD(SMSAPI_NETWORKCONFIGURATION, reserved_flag),
    FIELD(SMSAPI_NETWORKCONFIGURATION, use_https),
    FIELD(SMSAPI_NETWORKCONFIGURATION, padding_2),
    FIELD(SMSAPI_NETWORKCONFIGURATION, window),
    FIELD(SMSAPI_NETWORKCONFIGURATION, access_type),
    FIELD(SMSAPI_NETWORKCONFIGURATION, server_port),
    FIELD(SMSAPI_NETWORKCONFIGURATION, proxy_port),
    FIELD(SMSAPI_NETWORKCONFIGURATION, proxy_host),
    FIELD(SMSAPI_NETWORKCONFIGURATION, proxy_username),
    FIELD(SMSAPI_NETWORKCONFIGURATION, proxy_password),
#if QLGATE32_POINTER_SIZE == 8
    FIELD(SMSAPI_NETWORKCONFIGURATION, padding_796),
#endif
};

static const struct field account_fields[] = {
    FIELD(SMSAPI_ACCOUNTINFO, username),    FIELD(SMSAPI_ACCOUNTINFO, password),
    FIELD(SMSAPI_ACCOUNTINFO, padding_322), FIELD(SMSAPI_ACCOUNTINFO, server_id),
    FIELD(SMSAPI_ACCOUNTINFO, custom_host),
};

/* The same gap has two names because msisdn, a pointer, comes first: four more bytes there move
   422 to 426. */
static const struct field message_fields[] = {
    FIELD(SMSAPI_MESSAGEINFO, msisdn),
    FIELD(SMSAPI_MESSAGEINFO, message),
    FIELD(SMSAPI_MESSAGEINFO, sender),
    FIELD(SMSAPI_MESSAGEINFO, allow_concat_text_sms),
#if QLGATE32_POINTER_SIZE == 8
    FIELD(SMSAPI_MESSAGEINFO, padding_426),
#else
    FIELD(SMSAPI_MESSAGEINFO, padding_422),
#endif
    FIELD(SMSAPI_MESSAGEINFO, concat_text_sms_max_parts),
    FIELD(SMSAPI_MESSAGEINFO, scheduled),
    FIELD(SMSAPI_MESSAGEINFO, send_time),
    FIELD(SMSAPI_MESSAGEINFO, msg_class),
    FIELD(SMSAPI_MESSAGEINFO, stop_dup_id),
};

static const struct field batch_item_fields[] = {
    FIELD(SMSAPI_BATCHITEM, msisdn),
    FIELD(SMSAPI_BATCHITEM, message),
};

static const struct field batch_fields[] = {
    FIELD(SMSAPI_BATCHINFO, items),       FIELD(SMSAPI_BATCHINFO, item_count),
    FIELD(SMSAPI_BATCHINFO, sender),      FIELD(SMSAPI_BATCHINFO, scheduled),
    FIELD(SMSAPI_BATCHINFO, send_time),   FIELD(SMSAPI_BATCHINFO, msg_class),
    FIELD(SMSAPI_BATCHINFO, stop_dup_id),
#if QLGATE32_POINTER_SIZE == 8
    FIELD(SMSAPI_BATCHINFO, padding_292),
#endif
};

/* The fields argument must be the array itself; for a pointer the division would not give the row
   count. */
#define RECORD(type, fields) \
    { #type, sizeof(type), fields, sizeof fields / sizeof fields[0] }

static const struct record records[] = {
    RECORD(SMSAPI_RESPONSE, response_fields),
    RECORD(SMSAPI_NETWORKCONFIGURATION, network_fields),
    RECORD(SMSAPI_ACCOUNTINFO, account_fields),
    RECORD(SMSAPI_MESSAGEINFO, message_fields),
    RECORD(SMSAPI_BATCHITEM, batch_item_fields),
    RECORD(SMSAPI_BATCHINFO, batch_fields),
};

int main(void) {
    size_t r, f;
    /* The casts fit %u whatever the width of size_t in this build; the values are small enough to
       lose nothing. */
    printf("{\n  \"pointer_size\": %u,\n  \"records\": {\n", (unsigned)sizeof(void*));
    for (r = 0; r < sizeof records / sizeof records[0]; ++r) {
        const struct record* record = &records[r];
        printf("    \"%s\": {\"size\": %u, \"fields\": [\n", record->name, (unsigned)record->size);
        for (f = 0; f < record->field_count; ++f) {
            const struct field* field = &record->fields[f];
            /* JSON allows no comma after the last element: with three fields, f = 0 and 1 print
               one and f = 2 does not. Names need no escaping, being C identifiers. */
            printf("      {\"name\": \"%s\", \"offset\": %u, \"size\": %u}%s\n", field->name,
                   (unsigned)field->offset, (unsigned)field->size,
                   f + 1 < record->field_count ? "," : "");
        }
        printf("    ]}%s\n", r + 1 < sizeof records / sizeof records[0] ? "," : "");
    }
    printf("  }\n}\n");
    return 0;
}
