// Where the connectivity check's progress lines go on each platform (one
// source file per platform): the caller's list box on Windows. Callers
// elsewhere hand the check a callback of their own.
#ifndef QLGATE32_PLATFORM_PROGRESS_SINK_H
#define QLGATE32_PLATFORM_PROGRESS_SINK_H

#include <functional>
#include <string>

namespace qlgate::platform {

// A sink that adds every line to the list-box control `list_box` (a window
// handle) and returns once the line is in it. Empty for a null handle, and
// on platforms without list boxes.
std::function<void(const std::string&)> list_box_sink(void* list_box);

}  // namespace qlgate::platform

#endif
