#include "platform/progress_sink.h"

#include <windows.h>

namespace qlgate::platform {

std::function<void(const std::string&)> list_box_sink(void* list_box) {
    if (list_box == nullptr)
        return {};
    HWND window = static_cast<HWND>(list_box);
    // SendMessageA returns once the list box holds the line.
    return [window](const std::string& line) {
        SendMessageA(window, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    };
}

}  // namespace qlgate::platform
