// smsapi_initialize_defaults: a record's defaults, chosen by its size.
#include <cstring>

#include "interface/qlgate32.h"
#include "interface/stop_dup_id.h"

namespace {

template <typename Record>
void reset(Record& record) {
    // Needs the concrete record type, since sizeof on it sets how many bytes are cleared, padding
    // included.
    std::memset(&record, 0, sizeof record);
}

}  // namespace

extern "C" SMSAPI_RESULT SMSAPI_CALL smsapi_initialize_defaults(void* record, int32_t record_size) {
    if (record == nullptr)
        return 0;
    switch (record_size) {
        case SMSAPI_RESPONSE_SIZE: {
            auto& response = *static_cast<SMSAPI_RESPONSE*>(record);
            // The response is not passed to reset, because buffer and buffer_size are the caller's
            // inputs. The sign check matters: a buffer_size of -1 cast to size_t would become a
            // huge length.
            if (response.buffer != nullptr && response.buffer_size > 0) {
                std::memset(response.buffer, 0, static_cast<std::size_t>(response.buffer_size));
            }
            response.result_code = 0;
            return 1;
        }
        case SMSAPI_BATCHINFO_SIZE: {
            auto& batch = *static_cast<SMSAPI_BATCHINFO*>(record);
            reset(batch);
            // Must follow reset, which would zero the id again.
            batch.stop_dup_id = qlgate::next_stop_dup_id();
            batch.msg_class = 2;
            return 1;
        }
        case SMSAPI_MESSAGEINFO_SIZE: {
            auto& message = *static_cast<SMSAPI_MESSAGEINFO*>(record);
            reset(message);
            message.stop_dup_id = qlgate::next_stop_dup_id();
            message.msg_class = 2;
            return 1;
        }
        case SMSAPI_ACCOUNTINFO_SIZE:
            reset(*static_cast<SMSAPI_ACCOUNTINFO*>(record));
            return 1;
        case SMSAPI_NETWORKCONFIGURATION_SIZE: {
            auto& network = *static_cast<SMSAPI_NETWORKCONFIGURATION*>(record);
            reset(network);
            network.access_type = 1;
            // Zeroing alone would leave port 0, which is outside the accepted values; -1 selects
            // the request's own default port.
            network.server_port = -1;
            network.proxy_port = -1;
            return 1;
        }
        default:
            // SMSAPI_BATCHITEM_SIZE (182) also ends here, so batch items get no defaults.
            return 0;
    }
}
