#pragma once
// The plugins the program registers, in the order run() registers them.
#include <functional>
#include <string>

#include "platform/plugin.hpp"

namespace tk::platform {

// Calls back, in the running instance, when the program is launched again.
class SingleInstancePlugin final : public Plugin {
public:
    using Callback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
    explicit SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }
    const Callback& callback() const { return callback_; }

private:
    Callback callback_;
};

// Keeps the position and size of the windows its filter accepts in ".window-state.json".
class WindowStatePlugin final : public Plugin {
public:
    using Filter = std::function<bool(const std::string& label)>;
    explicit WindowStatePlugin(Filter filter) : filter_(std::move(filter)) {}
    std::string name() const override { return "window-state"; }
    const Filter& filter() const { return filter_; }

private:
    Filter filter_;
};

// The system opener and native dialogs are services of the application; their plugins carry no state.
class OpenerPlugin final : public Plugin {
public:
    std::string name() const override { return "opener"; }
};

class DialogPlugin final : public Plugin {
public:
    std::string name() const override { return "dialog"; }
};

class UpdaterPlugin final : public Plugin {
public:
    std::string name() const override { return "updater"; }
};

}  // namespace tk::platform
