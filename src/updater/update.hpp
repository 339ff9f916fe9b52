#pragma once
// An update that a check found: what the manifest announced for this platform.
#include <string>

namespace tk::updater {

struct Update {
    std::string version;
    std::string pub_date;
    std::string notes;
    std::string url;        // the package: the new executable itself
    std::string signature;  // the text of its minisign signature file
};

}  // namespace tk::updater
