#pragma once
// A line-by-line trace of what the desktop layer does (scheme replies, page loads, focus). The shipped
// program installs no sink, so tracing costs one atomic load; the end-to-end build prints it.
#include <functional>
#include <string>
#include <string_view>

namespace tk::platform {

using TraceSink = std::function<void(std::string_view line)>;

// Installs the sink; call once, before the application is built.
void set_trace_sink(TraceSink sink);
bool tracing();
void trace(std::string_view line);

}  // namespace tk::platform
