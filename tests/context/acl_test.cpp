/*
 * Checks the access control list in three steps: the one build_context delivers grants nothing,
 * the manifests hold the expected permissions, and resolve_grants turns capabilities into grants.
 * The first test alone could not tell a resolver that never grants from a program without
 * capabilities, so the last one feeds the resolver a capability of its own. Both the manifests and
 * the resolved grants are read by command_allowed.
 */
#include "context/acl.hpp"

#include <gtest/gtest.h>

#include <set>

#include "context/context.hpp"

namespace tk::context {

namespace {

// Every command that some permission of the manifest names.
std::set<std::string> commands_of(const Manifest& manifest) {
    // A set, because several permissions may name one command: an allow and deny pair counts once.
    std::set<std::string> commands;
    for (const auto& [id, permission] : manifest.permissions) {
        commands.insert(permission.commands_allow.begin(), permission.commands_allow.end());
        commands.insert(permission.commands_deny.begin(), permission.commands_deny.end());
    }
    return commands;
}

}  // namespace

TEST(AccessControlList, TheProgramGrantsNoPageAnyCommand) {
    auto context = build_context();
    // Stops the test here, since the pointer is dereferenced on the next line.
    ASSERT_NE(context.acl, nullptr);
    const auto& acl = *context.acl;
    EXPECT_TRUE(acl.grants.allowed_commands.empty());
    EXPECT_TRUE(acl.grants.denied_commands.empty());
    EXPECT_TRUE(acl.grants.command_scopes.empty());
    EXPECT_TRUE(acl.grants.global_scopes.empty());
    EXPECT_TRUE(acl.grants.scope_cache.empty());
    // Counts the commands tried, so that empty manifests cannot let the loops pass without
    // checking anything.
    std::size_t asked = 0;
    for (const auto& [name, manifest] : acl.manifests) {
        for (const auto& command : commands_of(manifest)) {
            for (const char* window : {"main", "updater", "page-1"}) {
                // Each command is asked for twice per window, first as a local page and then from
                // a remote origin, because a grant could apply to one and not the other.
                EXPECT_FALSE(command_allowed(acl, name, command, window, true)) << name << " " << command;
                EXPECT_FALSE(command_allowed(acl, name, command, window, false, "https://app.tandeko.com"));
            }
            ++asked;
        }
    }
    EXPECT_GT(asked, 0u);
}

TEST(AccessControlList, TheManifestsOfTheCoreModulesAndThePlugins) {
    // The table gives, for each manifest, its permissions, its distinct commands and the size of
    // its default set. Usually there are two permissions per command; dialog has ten for three,
    // because ask, confirm and message all name the command message.
    auto manifests = permission_manifests();
    struct Expected {
        const char* name;
        std::size_t permissions;
        std::size_t commands;
        std::size_t defaults;
    } expected[] = {
        {"core", 0, 0, 9},          {"core:app", 32, 16, 8},     {"core:event", 8, 4, 4},
        {"core:image", 10, 5, 5},   {"core:menu", 44, 22, 22},   {"core:path", 16, 8, 8},
        {"core:resources", 2, 1, 1}, {"core:tray", 24, 12, 12},  {"core:webview", 36, 18, 4},
        {"core:window", 158, 79, 28}, {"dialog", 10, 3, 3},      {"opener", 7, 3, 3},
        {"updater", 8, 4, 4},       {"window-state", 6, 3, 3},
    };
    std::size_t total = 0;
    std::set<std::string> names;
    for (const auto& e : expected) {
        names.insert(e.name);
        // The test must stop on a missing name, as at() below would throw.
        ASSERT_TRUE(manifests.count(e.name)) << e.name;
        const auto& manifest = manifests.at(e.name);
        EXPECT_EQ(manifest.permissions.size(), e.permissions) << e.name;
        EXPECT_EQ(commands_of(manifest).size(), e.commands) << e.name;
        EXPECT_EQ(manifest.default_set.identifier, "default");
        EXPECT_EQ(manifest.default_set.permissions.size(), e.defaults) << e.name;
        total += manifest.permissions.size();
        // Pairs per command: "allow-" the name allows it, "deny-" the same name denies it.
        for (const auto& [id, permission] : manifest.permissions) {
            EXPECT_EQ(id, permission.identifier);
            // This permission carries only a URL scope and names no command, so it has no deny
            // counterpart. It is why opener has seven permissions for three commands.
            if (id == "allow-default-urls") continue;
            bool allow = id.starts_with("allow-");
            // Cuts 6 characters for "allow-" or 5 for "deny-" and puts the other prefix on:
            // "allow-open" becomes "deny-open", and the reverse.
            std::string twin = (allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5);
            ASSERT_TRUE(manifest.permissions.count(twin)) << e.name << " " << id;
            const auto& other = manifest.permissions.at(twin);
            EXPECT_EQ(allow ? permission.commands_allow : permission.commands_deny,
                      allow ? other.commands_deny : other.commands_allow) << id;
            // Two empty lists would also be equal, so the size is checked as well: each permission
            // of a pair names exactly one command.
            EXPECT_EQ((allow ? permission.commands_allow : permission.commands_deny).size(), 1u) << id;
        }
        // The colon leaves out "core" itself, whose default set lists the sets of other modules
        // rather than permissions of its own; that list is compared in full below.
        if (std::string_view(e.name).starts_with("core:"))
            for (const auto& member : manifest.default_set.permissions)
                EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.count(member)) << member;
    }
    // Every expected name was found above, so equal counts mean that there is no further manifest.
    EXPECT_EQ(manifests.size(), names.size());
    EXPECT_EQ(total, 361u);

    EXPECT_EQ(manifests.at("core").default_set.permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    const auto& dialog = manifests.at("dialog");
    for (const char* id : {"allow-ask", "allow-confirm", "allow-message"})
        EXPECT_EQ(dialog.permissions.at(id).commands_allow, std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.permissions.at("deny-confirm").commands_deny, std::vector<std::string>{"message"});
    // The order of a default set is part of the comparison here, and ask and confirm are not in it
    // although they allow the same command as message.
    EXPECT_EQ(dialog.default_set.permissions, (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));

    const auto& opener = manifests.at("opener");
    const auto& urls = opener.permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.commands_allow.empty());
    EXPECT_TRUE(urls.commands_deny.empty());
    EXPECT_EQ(urls.scope.allow, (std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                                             {{"url", "http://*"}}, {{"url", "https://*"}}}));
    EXPECT_EQ(opener.permissions.at("allow-reveal-item-in-dir").commands_allow,
              std::vector<std::string>{"reveal_item_in_dir"});
    EXPECT_EQ(opener.default_set.permissions,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
    EXPECT_EQ(manifests.at("updater").permissions.at("deny-download-and-install").commands_deny,
              std::vector<std::string>{"download_and_install"});
    EXPECT_EQ(manifests.at("window-state").default_set.permissions,
              (std::vector<std::string>{"allow-filename", "allow-restore-state", "allow-save-window-state"}));
}

// The resolver the empty grants come from: a capability would grant what it names, to its windows only.
TEST(AccessControlList, GrantsFollowTheCapabilities) {
    AccessControlList acl;
    acl.manifests = permission_manifests();
    // The last two entries match no set or permission; they must be passed over without spoiling
    // the grants of the others. The deny stands beside a default set that allows the same command,
    // which sets up the conflict checked below.
    acl.grants = resolve_grants({{"main-page", {"main"}, {"dialog:default", "dialog:deny-open", "core:default",
                                                          "opener:default", "nothing:here", "dialog:allow-nothing"}}},
                                acl.manifests);
    EXPECT_TRUE(command_allowed(acl, "dialog", "message", "main", true));
    EXPECT_TRUE(command_allowed(acl, "dialog", "save", "main", true));
    EXPECT_FALSE(command_allowed(acl, "dialog", "open", "main", true));  // a deny wins
    // The capability lists the window main only, so the same command is refused to another window.
    EXPECT_FALSE(command_allowed(acl, "dialog", "save", "page-1", true));
    EXPECT_FALSE(command_allowed(acl, "dialog", "save", "main", false, "https://evil.example"));
    // Sets of sets: the core set brings each module's default set.
    EXPECT_TRUE(command_allowed(acl, "core:window", "title", "main", true));
    // The default set of core:window covers 28 of its 79 commands, and close is not among them.
    EXPECT_FALSE(command_allowed(acl, "core:window", "close", "main", true));
    EXPECT_TRUE(command_allowed(acl, "core:event", "listen", "main", true));
    // A scope from a permission without commands has no command to attach to, so it is filed under
    // the module; the four entries are the mailto, tel, http and https patterns.
    EXPECT_EQ(acl.grants.global_scopes.at("opener").allow.size(), 4u);
}

}  // namespace tk::context
