/*
 * Stores passwords as items of the Secret Service through libsecret's blocking calls. Each
 * operation opens the service anew, searches for the service and account pair, refuses if a found
 * item is locked, and then reads, writes or deletes; no state is kept between calls. Small owning
 * types release the GLib objects on the many early returns, while the SecretValue is released by
 * hand.
 */
#include "platform/secret_keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace tk::platform {

namespace {

// Items made by this program carry the generic schema's name; searches ignore it, so an item stored by
// another tool under the same service and account is found too.
const SecretSchema& schema() {
    // A static object, so the address passed to libsecret stays valid between calls; the null
    // entry ends the attribute list.
    static const SecretSchema generic = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    };
    return generic;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, GObjectUnref>;

// The items of a search, owned.
struct ItemList {
    GList* list = nullptr;
    ItemList() = default;
    // Leaves the source null, so the list is freed once when a search result is moved into its
    // std::expected; freeing a null list does nothing.
    ItemList(ItemList&& other) noexcept : list(std::exchange(other.list, nullptr)) {}
    ItemList& operator=(ItemList&&) = delete;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct Attributes {
    GHashTable* table;
    // The table owns its keys and values and frees them with g_free, hence the copies. g_strndup
    // takes the length because a string_view need not end in a NUL.
    Attributes(std::string_view service, std::string_view account)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
        g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
        g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// Takes over the error: the text is copied out before g_clear_error frees it. A null error is
// accepted and reads as "unknown failure".
KeychainError take_error(GError* error, const char* what) {
    std::string message = std::string(what) + ": " + (error != nullptr ? error->message : "unknown failure");
    g_clear_error(&error);
    return {message};
}

KeychainError locked_error() { return {"the keyring is locked"}; }

// Opening a session needs the service itself, so a service that is not there fails here rather than
// answering searches with no items.
std::expected<Ref<SecretService>, KeychainError> open_service() {
    GError* error = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return std::unexpected(take_error(error, "the secret service cannot be reached"));
    return Ref<SecretService>(service);
}

// Every item of (service, account), locked ones included.
std::expected<ItemList, KeychainError> search(SecretService* service, std::string_view name, std::string_view account,
                                              SecretSearchFlags flags) {
    Attributes attributes(name, account);
    GError* error = nullptr;
    ItemList items;
    // SECRET_SEARCH_ALL is added because without it libsecret returns at most one match, and a
    // locked duplicate or a second item to delete would be missed.
    items.list = secret_service_search_sync(service, &schema(), attributes.table,
                                            static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &error);
    // A null list can mean no match as well as failure, so the error pointer decides.
    if (error != nullptr) return std::unexpected(take_error(error, "the keyring search failed"));
    return items;
}

bool any_locked(const ItemList& items) {
    for (GList* at = items.list; at != nullptr; at = at->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) return true;
    }
    return false;
}

// The collection new items go to (null when there is none); a locked one is an error.
std::expected<Ref<SecretCollection>, KeychainError> default_collection(SecretService* service) {
    GError* error = nullptr;
    Ref<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    // Null without an error means no collection carries the default alias; that case goes back as
    // a null Ref for the caller to judge.
    if (error != nullptr) return std::unexpected(take_error(error, "the default keyring cannot be read"));
    if (collection && secret_collection_get_locked(collection.get())) return std::unexpected(locked_error());
    return collection;
}

}  // namespace

std::expected<std::optional<std::string>, KeychainError> SecretKeychain::get_password(std::string_view service_name,
                                                                                      std::string_view account) {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    // The secrets are loaded with the search; secret_item_get_secret below returns what has been
    // loaded and makes no request itself.
    auto items = search(service->get(), service_name, account, SECRET_SEARCH_LOAD_SECRETS);
    if (!items) return std::unexpected(items.error());
    // Unlocking would mean a prompt; a locked item is an error, never a missing one.
    if (any_locked(*items)) return std::unexpected(locked_error());
    if (items->list == nullptr) {
        // A locked keyring may hide its items from a search: only an unlocked one can say "none".
        if (auto collection = default_collection(service->get()); !collection) {
            return std::unexpected(collection.error());
        }
        return std::optional<std::string>{};
    }
    // With several matches the first one is read; set_password likewise writes to the first match.
    auto* item = static_cast<SecretItem*>(items->list->data);
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return std::unexpected(KeychainError{"the keyring item has no readable secret"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length before the value is released, since the bytes belong to it and may contain
    // a NUL.
    std::string password(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>{std::move(password)};
}

std::expected<void, KeychainError> SecretKeychain::set_password(std::string_view service_name, std::string_view account,
                                                                std::string_view password) {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    auto items = search(service->get(), service_name, account, SECRET_SEARCH_NONE);
    if (!items) return std::unexpected(items.error());
    if (any_locked(*items)) return std::unexpected(locked_error());

    // Holds one reference that each path below must release, after the call that uses it.
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GError* error = nullptr;
    if (items->list != nullptr) {
        // Replace the secret of the item that is there, wherever it lives.
        bool saved = secret_item_set_secret_sync(static_cast<SecretItem*>(items->list->data), value, nullptr, &error);
        secret_value_unref(value);
        if (!saved) return std::unexpected(take_error(error, "the keyring item cannot be written"));
        return {};
    }
    auto collection = default_collection(service->get());
    // Two failures meet here: an error from the lookup, and a successful lookup that found no
    // default collection. An existing item returned earlier, so updating one does not depend on a
    // default keyring.
    if (!collection || !*collection) {
        secret_value_unref(value);
        return std::unexpected(collection ? KeychainError{"there is no default keyring"} : collection.error());
    }
    Attributes attributes(service_name, account);
    std::string label = std::string(service_name) + " " + std::string(account);
    // REPLACE covers an item with the same attributes that appeared after the search: it is
    // updated instead of duplicated.
    SecretItem* item = secret_item_create_sync(collection->get(), &schema(), attributes.table, label.c_str(), value,
                                               SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
    secret_value_unref(value);
    if (item == nullptr) return std::unexpected(take_error(error, "the keyring item cannot be created"));
    g_object_unref(item);
    return {};
}

std::expected<void, KeychainError> SecretKeychain::delete_password(std::string_view service_name,
                                                                   std::string_view account) {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    auto items = search(service->get(), service_name, account, SECRET_SEARCH_NONE);
    if (!items) return std::unexpected(items.error());
    if (any_locked(*items)) return std::unexpected(locked_error());
    // Duplicates go too, so that no second match is left for a later read. No match runs no
    // iterations and counts as success; a failure part way leaves the earlier deletions done.
    for (GList* at = items->list; at != nullptr; at = at->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &error)) {
            return std::unexpected(take_error(error, "the keyring item cannot be deleted"));
        }
    }
    return {};
}

}  // namespace tk::platform
