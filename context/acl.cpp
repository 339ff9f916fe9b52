/*
 * Turns tables of commands into permissions, expands capabilities against them, and answers
 * whether one command may run. The builders fill a map of manifests; resolve_grants walks it once
 * per capability and files each grant under "manifest|command"; command_allowed rebuilds that same
 * key and looks it up. The two sides share nothing but the key's form, so a change to it must be
 * made in both. Denials are kept in a table of their own and win over grants.
 */
#include "context/acl.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>

namespace tk::context {

namespace {

using nlohmann::json;

// "set_title" -> "set-title".
std::string kebab(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// The permission names are in kebab case, but the command keeps its underscores because
// command_allowed looks it up by that spelling. For "open_url" this stores "allow-open-url" and
// "deny-open-url", both listing the command "open_url". Adding the same permission name again
// replaces the earlier pair.
void add_pair(Manifest& manifest, std::string_view permission_name, std::string_view command) {
    std::string allow = "allow-" + kebab(permission_name), deny = "deny-" + kebab(permission_name);
    manifest.permissions[allow] = {allow, {std::string(command)}, {}, {}};
    manifest.permissions[deny] = {deny, {}, {std::string(command)}, {}};
}

// A core module: an allow and a deny permission per command; the default set allows the first `defaults`
// commands (what a page could read without changing anything).
Manifest core_module(std::initializer_list<std::string_view> commands, std::size_t defaults) {
    Manifest manifest;
    manifest.default_set.identifier = "default";
    std::size_t index = 0;
    for (auto command : commands) {
        add_pair(manifest, command, command);
        // The order of the commands is significant: with defaults at 2, the first two enter the
        // default set and the third does not. Inserting a command near the front therefore pushes
        // another one out of the set unless the count is raised too. A count above the number of
        // commands takes them all.
        if (index++ < defaults) manifest.default_set.permissions.push_back("allow-" + kebab(command));
    }
    return manifest;
}

// Unlike core_module, the permission and its command may differ, and the default set is spelled
// out. The defaults are stored as given and not checked against the pairs, so they must already
// carry the "allow-" prefix and kebab case, and may name a permission the caller adds afterwards.
Manifest plugin(std::initializer_list<std::pair<std::string_view, std::string_view>> permission_commands,
                std::initializer_list<std::string_view> defaults) {
    Manifest manifest;
    manifest.default_set.identifier = "default";
    for (auto [permission, command] : permission_commands) add_pair(manifest, permission, command);
    for (auto permission : defaults) manifest.default_set.permissions.emplace_back(permission);
    return manifest;
}

}  // namespace

std::map<std::string, Manifest> permission_manifests() {
    std::map<std::string, Manifest> manifests;

    // This manifest has no permissions of its own, only a default set that points at the default
    // sets of other manifests. The names contain a colon, which is how resolve_grants tells them
    // from members of the same manifest.
    Manifest core;
    core.default_set.identifier = "default";
    for (const char* module : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
        core.default_set.permissions.push_back(std::string("core:") + module + ":default");
    manifests["core"] = core;

    // The count of 8 ends the default set at "remove_listener"; "show" is the first command left
    // out.
    manifests["core:app"] = core_module({"version", "name", "identifier", "framework_version", "default_window_icon",
                                         "bundle_type", "register_listener", "remove_listener", "show", "hide",
                                         "set_theme", "data_store_identifiers", "remove_data_store",
                                         "set_dock_visibility", "exit", "restart"},
                                        8);
    manifests["core:event"] = core_module({"listen", "unlisten", "emit", "emit_to"}, 4);
    manifests["core:image"] = core_module({"new", "from_bytes", "from_path", "rgba", "size"}, 5);
    manifests["core:menu"] = core_module({"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                                          "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
                                          "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked",
                                          "set_checked", "set_icon", "set_as_help_menu", "set_as_windows_menu"},
                                         22);
    manifests["core:path"] = core_module(
        {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}, 8);
    manifests["core:resources"] = core_module({"close"}, 1);
    manifests["core:tray"] = core_module({"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                                          "set_title", "set_visible", "set_icon_as_template",
                                          "set_show_menu_on_left_click", "set_temp_dir_path", "rect"},
                                         12);
    manifests["core:webview"] = core_module(
        {"all_webviews", "position", "size", "url", "create_webview", "create_webview_window", "close", "reparent",
         "set_position", "set_size", "set_focus", "set_zoom", "set_background_color", "show", "hide",
         "clear_browsing_data", "print", "toggle_devtools"},
        4);
    // The count of 28 reaches "toggle_maximize_from_title_bar"; "create" and everything after it
    // need a permission named explicitly.
    manifests["core:window"] = core_module(
        {"available_monitors", "current_monitor", "primary_monitor", "monitor_from_point", "cursor_position",
         "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
         "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
         "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title", "theme", "label",
         "url", "all_windows", "toggle_maximize_from_title_bar",
         "create", "center", "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable",
         "set_closable", "set_title", "maximize", "unmaximize", "toggle_maximize", "minimize", "unminimize", "show",
         "hide", "close", "destroy", "set_decorations", "set_shadow", "set_effects", "set_always_on_top",
         "set_always_on_bottom", "set_visible_on_all_workspaces", "set_content_protected", "set_size",
         "set_min_size", "set_max_size", "set_size_constraints", "set_position", "set_fullscreen",
         "set_simple_fullscreen", "set_focus", "set_focusable", "set_enabled", "set_icon", "set_skip_taskbar",
         "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
         "set_ignore_cursor_events", "start_dragging", "start_resize_dragging", "set_progress_bar",
         "set_badge_count", "set_badge_label", "set_overlay_icon", "set_title_bar_style", "set_theme",
         "set_background_color", "print"},
        28);

    // Asking and confirming are messages with other buttons.
    manifests["dialog"] = plugin({{"ask", "message"}, {"confirm", "message"}, {"message", "message"}, {"open", "open"},
                                  {"save", "save"}},
                                 {"allow-message", "allow-save", "allow-open"});
    Manifest opener = plugin({{"open_url", "open_url"}, {"open_path", "open_path"},
                              {"reveal_item_in_dir", "reveal_item_in_dir"}},
                             {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
    // This permission carries no command, only scope entries, so by itself it makes nothing
    // callable. It is added by hand because add_pair leaves the scope empty.
    Permission default_urls{"allow-default-urls", {}, {}, {}};
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) default_urls.scope.allow.push_back(json{{"url", url}});
    opener.permissions[default_urls.identifier] = default_urls;
    manifests["opener"] = opener;
    manifests["updater"] = plugin({{"check", "check"}, {"download", "download"}, {"install", "install"},
                                   {"download_and_install", "download_and_install"}},
                                  {"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
    manifests["window-state"] = plugin({{"filename", "filename"}, {"restore_state", "restore_state"},
                                        {"save_window_state", "save_window_state"}},
                                       {"allow-filename", "allow-restore-state", "allow-save-window-state"});
    return manifests;
}

ResolvedGrants resolve_grants(const std::vector<Capability>& capabilities, const std::map<std::string, Manifest>& manifests) {
    ResolvedGrants grants;
    // Expands "manifest:permission" (a set expands to its members) into its permissions.
    std::function<void(const std::string&, const Grant&, int)> grant = [&](const std::string& id, const Grant& who,
                                                                          int depth) {
        // The last colon is the separator, since manifest names can contain one:
        // "core:window:allow-close" splits into "core:window" and "allow-close".
        auto colon = id.rfind(':');
        // The depth limit ends the recursion should default sets ever refer to each other in a
        // circle. The present tables stay far below it: "core:default" is at depth 0,
        // "core:window:default" at 1 and "core:window:allow-title" at 2.
        if (colon == std::string::npos || depth > 8) return;
        auto manifest = manifests.find(id.substr(0, colon));
        if (manifest == manifests.end()) return;
        std::string name = id.substr(colon + 1);
        if (name == manifest->second.default_set.identifier) {
            for (const auto& member : manifest->second.default_set.permissions)
                grant(member.find(':') == std::string::npos ? manifest->first + ":" + member : member, who, depth + 1);
            return;
        }
        auto permission = manifest->second.permissions.find(name);
        if (permission == manifest->second.permissions.end()) return;
        // Grants are appended, not merged, so a command reached through two permissions holds two
        // entries. That is harmless, as command_allowed only asks whether one of them applies.
        for (const auto& command : permission->second.commands_allow)
            grants.allowed_commands[manifest->first + "|" + command].push_back(who);
        for (const auto& command : permission->second.commands_deny)
            grants.denied_commands[manifest->first + "|" + command].push_back(who);
        const auto& scope = permission->second.scope;
        if (!scope.allow.empty() || !scope.deny.empty()) {
            // Scope entries are collected per manifest and do not record the grantee. Naming the
            // permission in two capabilities appends its entries twice.
            auto& global = grants.global_scopes[manifest->first];
            global.allow.insert(global.allow.end(), scope.allow.begin(), scope.allow.end());
            global.deny.insert(global.deny.end(), scope.deny.begin(), scope.deny.end());
        }
    };
    for (const auto& capability : capabilities) {
        Grant who{capability.windows, capability.local, capability.remote};
        for (const auto& id : capability.permissions) grant(id, who, 0);
    }
    grants.scope_cache = grants.command_scopes;
    return grants;
}

bool command_allowed(const AccessControlList& acl, std::string_view manifest, std::string_view command,
                     std::string_view window, bool local, std::string_view origin) {
    // A grant applies only if window and origin both match. For a local page the origin argument
    // is ignored; for a remote one it must equal a listed origin character for character, as "*"
    // has a special meaning for window labels only.
    auto applies = [&](const Grant& grant) {
        bool window_matches = std::any_of(grant.windows.begin(), grant.windows.end(),
                                          [&](const std::string& label) { return label == "*" || label == window; });
        bool origin_matches = local ? grant.local
                                    : std::find(grant.remote.begin(), grant.remote.end(), origin) != grant.remote.end();
        return window_matches && origin_matches;
    };
    std::string key = std::string(manifest) + "|" + std::string(command);
    auto any_applies = [&](const std::map<std::string, std::vector<Grant>>& table) {
        auto it = table.find(key);
        return it != table.end() && std::any_of(it->second.begin(), it->second.end(), applies);
    };
    // One applicable denial outweighs any number of grants, whatever order the capabilities came
    // in. A command in neither table is refused.
    return !any_applies(acl.grants.denied_commands) && any_applies(acl.grants.allowed_commands);
}

const AccessControlList& access_control_list() {
    // The initializer runs on the first call, and the language makes concurrent first callers wait
    // for it. The manifests must be filled before the grants are resolved against them. The
    // reference stays valid until static objects are destroyed at exit.
    static const AccessControlList acl = [] {
        AccessControlList list;
        list.manifests = permission_manifests();
        list.grants = resolve_grants({}, list.manifests);  // the program declares no capability
        return list;
    }();
    return acl;
}

}  // namespace tk::context
