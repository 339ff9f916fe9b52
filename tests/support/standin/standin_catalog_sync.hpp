#pragma once
// The stand-in's catalog sync: every change of an item or client (and every removal) gets the next revision
// number; GET companies/{c}/sync?since=<cursor>&page=<token> answers the changes after the cursor a few at a
// time, with the tombstones of removed records, and the last page carries the cursor of the newest change.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tk::test {

class CatalogLog {
public:
    // Changes on one page: a few, so that the tests see paging; a large generated catalog sets more.
    std::size_t page_size = 5;

    // A record changed (or was first seen): it is sent again to every cursor before this change.
    void touch(const std::string& kind, const std::string& id);
    // A record was removed: its tombstone is sent to every cursor before this change.
    void remove(const std::string& kind, const std::string& id);

    // One page of changes after the cursor ("" or "r<revision>"); page is an offset into them ("" for 0).
    // Records never touched count as changed at revision 1.
    nlohmann::json page(const std::vector<nlohmann::json>& items, const std::vector<nlohmann::json>& clients,
                        const std::string& since, const std::string& page, const std::string& as_of) const;

    // The log as JSON, and back, so that a stand-in started again on the same state goes on from it.
    nlohmann::json to_json() const;
    void from_json(const nlohmann::json& saved);

private:
    std::int64_t revision_ = 1;
    std::map<std::pair<std::string, std::string>, std::int64_t> changed_;  // (kind, id) -> revision
    std::map<std::pair<std::string, std::string>, std::int64_t> removed_;
};

}  // namespace tk::test
