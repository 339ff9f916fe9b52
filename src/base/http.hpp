#pragma once
// The request and reply of the program's own scheme, and of the router.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tk::base {

// An ordered list of header lines; names compare without regard to ASCII case.
class Headers {
public:
    using Entry = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Entry> entries) : entries_(entries) {}

    // The first value of the name, or nullopt.
    std::optional<std::string_view> get(std::string_view name) const;
    // The first value when it is visible ASCII; any other value counts as absent.
    std::optional<std::string_view> get_visible(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }

    void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
    // Replaces every line of the name with one line.
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const Headers&) const = default;

private:
    std::vector<Entry> entries_;
};

struct Request {
    std::string method = "GET";
    std::string uri;  // for example "tk://localhost/api/desktop/session?x=1"
    Headers headers;
    std::string body;  // bytes
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;  // bytes
};

}  // namespace tk::base
