#pragma once
// The HTML print pages waiting for their print window: identifier to HTML. Registered by the first print
// request; an entry is removed when its page is served, so each page is served once.
#include <map>
#include <mutex>
#include <string>

namespace tk::windows {

struct Prints {
    std::mutex mutex;
    std::map<std::string, std::string> pages;
};

}  // namespace tk::windows
