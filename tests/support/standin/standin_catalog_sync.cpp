/*
 * Keeps a log of catalog changes and answers sync requests from it. touch and remove stamp a
 * (kind, id) key with the next revision and move it from one map to the other; page compares those
 * stamps with the client's cursor and cuts what is newer into pages. to_json and from_json carry
 * the counter and both maps over a restart. Nothing here locks, so callers must not change the log
 * while another thread uses it.
 */
#include "support/standin/standin_catalog_sync.hpp"

#include <charconv>

namespace tk::test {

namespace {

using nlohmann::json;

// An empty or unprefixed cursor gives 0, which is below the revision 1 of an untouched record, so
// that client is sent the whole catalog; "r12" gives 12.
std::int64_t cursor_revision(const std::string& since) {
    std::int64_t revision = 0;
    if (since.size() > 1 && since[0] == 'r') std::from_chars(since.data() + 1, since.data() + since.size(), revision);
    return revision;
}

}  // namespace

void CatalogLog::touch(const std::string& kind, const std::string& id) {
    // The counter starts at 1, so the first change is stamped 2 and is newer than the cursor "r1"
    // of a client that took the untouched catalog.
    changed_[{kind, id}] = ++revision_;
    removed_.erase({kind, id});
}

void CatalogLog::remove(const std::string& kind, const std::string& id) {
    removed_[{kind, id}] = ++revision_;
    changed_.erase({kind, id});
}

json CatalogLog::page(const std::vector<json>& items, const std::vector<json>& clients, const std::string& since,
                      const std::string& page, const std::string& as_of) const {
    std::int64_t after = cursor_revision(since);
    // Every change after the cursor, in one fixed order, so that page offsets stay meaningful. The records
    // are pointed at, not copied: a catalog of 100,000 items is walked once a page.
    std::vector<std::pair<std::string, const json*>> changes;
    auto collect = [&](const char* kind, const std::vector<json>& records) {
        for (const auto& record : records) {
            std::string id = record.value("id", "");
            auto it = changed_.find({kind, id});
            if ((it == changed_.end() ? 1 : it->second) > after) changes.emplace_back(kind, &record);
        }
    };
    collect("items", items);
    collect("clients", clients);
    std::vector<json> tombstone_ids;
    // changes keeps pointers into this vector, so the reserve must cover every tombstone: growing
    // it later would leave the earlier pointers dangling.
    tombstone_ids.reserve(removed_.size());
    for (const auto& [key, revision] : removed_)
        if (revision > after) {
            tombstone_ids.emplace_back(key.second);
            changes.emplace_back("tombstone:" + key.first, &tombstone_ids.back());
        }

    std::size_t offset = 0;
    std::from_chars(page.data(), page.data() + page.size(), offset);
    json answer{{"items", json::array()},
                {"clients", json::array()},
                {"tombstones", {{"items", json::array()}, {"clients", json::array()}}}};
    for (std::size_t i = offset; i < changes.size() && i < offset + page_size; ++i) {
        const auto& [kind, value] = changes[i];
        // The prefix is 10 characters long, so "tombstone:items" lands in tombstones.items.
        if (kind.starts_with("tombstone:")) answer["tombstones"][kind.substr(10)].push_back(*value);
        else answer[kind].push_back(*value);
    }
    // With 12 changes and 5 a page, offsets 0 and 5 answer next_page "5" and "10"; offset 10 sends
    // the last two and the cursor.
    if (offset + page_size < changes.size()) {
        answer["next_page"] = std::to_string(offset + page_size);
    } else {
        answer["cursor"] = "r" + std::to_string(revision_);
        answer["as_of"] = as_of;
    }
    return answer;
}

namespace {

json revisions_json(const std::map<std::pair<std::string, std::string>, std::int64_t>& revisions) {
    json out = json::array();
    for (const auto& [key, revision] : revisions) out.push_back({key.first, key.second, revision});
    return out;
}

void read_revisions(const json& saved, std::map<std::pair<std::string, std::string>, std::int64_t>& revisions) {
    revisions.clear();
    if (!saved.is_array()) return;
    // Entries of another shape are skipped, so their records fall back to counting as untouched.
    for (const auto& entry : saved)
        if (entry.is_array() && entry.size() == 3 && entry[0].is_string() && entry[1].is_string() && entry[2].is_number_integer())
            revisions[{entry[0].get<std::string>(), entry[1].get<std::string>()}] = entry[2].get<std::int64_t>();
}

}  // namespace

json CatalogLog::to_json() const {
    return {{"revision", revision_}, {"changed", revisions_json(changed_)}, {"removed", revisions_json(removed_)}};
}

void CatalogLog::from_json(const json& saved) {
    if (!saved.is_object()) return;
    revision_ = saved.value("revision", std::int64_t{1});
    read_revisions(saved.value("changed", json()), changed_);
    read_revisions(saved.value("removed", json()), removed_);
}

}  // namespace tk::test
