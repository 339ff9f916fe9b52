#pragma once
// The sales endpoint of the upstream service as the crash and fault tests need it: like the real service it
// stores a sale once per Idempotency-Key and answers a key it has seen with the answer it gave first. A fault
// plan may spoil any request: the connection dropped before the sale is stored, or after (stored, but the
// answer lost), stalled after storing, or the answer written twice. Everything else answers 404.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_upstream.hpp"

namespace tk::faults {

enum class Fault { none, drop_before, drop_after, stall_after, answer_twice };

class DedupService {
public:
    struct Stored {
        std::string note;    // the page's name of the sale
        std::string answer;  // what the service answers for the key
    };

    // Forgets every stored sale and count, as a fresh service.
    void reset() {
        std::lock_guard lock(mutex_);
        stored_.clear();
        requests_ = faults_ = 0;
    }

    // Called with the number of the sales request (0, 1, ...); none spoils nothing.
    void set_plan(std::function<Fault(int)> plan) {
        std::lock_guard lock(mutex_);
        plan_ = std::move(plan);
    }

    tk::test::FakeUpstream::Handler handler() {
        return [this](const tk::test::ReceivedRequest& request) { return handle(request); };
    }

    std::map<std::string, Stored> stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }
    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int faults() const {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    // Sales stored under more than one key: what a service that dedups by key would hold twice.
    int stored_twice() const {
        std::lock_guard lock(mutex_);
        std::map<std::string, int> notes;
        int twice = 0;
        for (const auto& [key, sale] : stored_)
            if (++notes[sale.note] == 2) ++twice;
        return twice;
    }

private:
    using Action = tk::test::FakeReply::Action;

    tk::test::FakeReply handle(const tk::test::ReceivedRequest& request) {
        if (request.method != "POST" || !request.path.ends_with("/invoices"))
            return tk::test::FakeReply::json(404, R"({"error":"not here"})");
        std::lock_guard lock(mutex_);
        Fault fault = plan_ ? plan_(requests_) : Fault::none;
        ++requests_;
        if (fault != Fault::none) ++faults_;
        if (fault == Fault::drop_before) return tk::test::FakeReply::of(Action::drop);

        std::string key(request.headers.get("Idempotency-Key").value_or(""));
        auto found = stored_.find(key);
        if (key.empty() || found == stored_.end()) {
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            std::string note = body.is_object() && body.contains("note") && body["note"].is_string() ? body["note"].get<std::string>() : "";
            std::string id = "inv-" + std::to_string(stored_.size() + 1);
            Stored sale{note, nlohmann::json{{"id", id}, {"note", note}}.dump()};
            if (key.empty()) key = id;  // no key: never deduplicated
            found = stored_.emplace(key, std::move(sale)).first;
        }
        auto reply = tk::test::FakeReply::json(201, found->second.answer);
        if (fault == Fault::drop_after) reply.action = Action::drop;
        if (fault == Fault::stall_after) reply.action = Action::stall;
        if (fault == Fault::answer_twice) reply.action = Action::answer_twice;
        return reply;
    }

    mutable std::mutex mutex_;
    std::function<Fault(int)> plan_;
    std::map<std::string, Stored> stored_;
    int requests_ = 0;
    int faults_ = 0;
};

}  // namespace tk::faults
