#include "platform/progress_sink.h"

namespace qlgate::platform {

// No list boxes here: the tools hand the check a callback of their own.
std::function<void(const std::string&)> list_box_sink(void* /*list_box*/) {
    return {};
}

}  // namespace qlgate::platform
