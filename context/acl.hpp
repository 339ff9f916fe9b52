#pragma once
// The access-control list of the application context: the permission manifests of the desktop layer's
// core modules and of the plugins the program registers, and the grants resolved from the program's
// capabilities. The program declares no capability, so the grants are empty and every command a page could
// send to the desktop layer or a plugin is refused. The pages reach the program only through the tk scheme,
// which this list does not govern; nor does it govern the program's own calls to the layer and the plugins.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tk::context {

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    bool operator==(const Scope&) const = default;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    Scope scope;
};

struct PermissionSet {
    std::string identifier;                // "default"
    std::vector<std::string> permissions;  // identifiers within the manifest, or "module:set" of another one
};

struct Manifest {
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;
};

// Who a capability speaks for, and what it grants them ("manifest:permission" or "manifest:default").
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;  // window labels; "*" for all
    std::vector<std::string> permissions;
    bool local = true;                 // pages of the program's own scheme
    std::vector<std::string> remote;   // origins of remote pages it also speaks for
};

// One grant of a command to the windows and origins of a capability.
struct Grant {
    std::vector<std::string> windows;
    bool local = true;
    std::vector<std::string> remote;
};

// Keys are "manifest|command" ("core:window|close", "dialog|open").
struct ResolvedGrants {
    std::map<std::string, std::vector<Grant>> allowed_commands;
    std::map<std::string, std::vector<Grant>> denied_commands;
    std::map<std::string, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;
    std::map<std::string, Scope> scope_cache;  // made at start-up from the command scopes
};

struct AccessControlList {
    std::map<std::string, Manifest> manifests;
    ResolvedGrants grants;
};

// The capabilities against the manifests; an unknown permission grants nothing.
ResolvedGrants resolve_grants(const std::vector<Capability>& capabilities, const std::map<std::string, Manifest>& manifests);

// Whether a page of the window (its own scheme when `local`, else at `origin`) may run the command: only
// when a grant allows it there and none denies it.
bool command_allowed(const AccessControlList& acl, std::string_view manifest, std::string_view command,
                     std::string_view window, bool local, std::string_view origin = {});

// The manifests of the core modules and of the dialog, opener, updater and window-state plugins.
std::map<std::string, Manifest> permission_manifests();
// The program's list: those manifests and the grants of its capabilities, of which there is none.
// Built once; it does not change afterwards.
const AccessControlList& access_control_list();

}  // namespace tk::context
