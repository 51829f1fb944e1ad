// Which simulated devices a process has: QMH_SIM_DEVICES, or the defaults driver modules
// declared; published once, at the first registry lookup.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "iokit/Driver.h"

namespace qmh::iokit {
namespace {

// The mutex guards the factories, the defaults, the state and the publisher. The state only moves
// forward, from kNotYet through kRunning to kDone, and publisher matters only during kRunning.
struct Config {
    std::mutex mutex;
    std::condition_variable done;
    std::unordered_map<std::string, DriverFactory> factories;
    std::vector<std::string> defaults;
    enum class State { kNotYet, kRunning, kDone } state = State::kNotYet;
    std::thread::id publisher;
};

Config& config() {
    static auto* c = new Config;  // used from static initialisers of driver modules
    return *c;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

void registerDriverFactory(std::string name, DriverFactory factory) {
    auto& c = config();
    std::lock_guard lock(c.mutex);
    // A later registration under the same name replaces the earlier one.
    c.factories[std::move(name)] = std::move(factory);
}

void addDefaultDevice(std::string entry) {
    auto& c = config();
    std::lock_guard lock(c.mutex);
    c.defaults.push_back(std::move(entry));
}

// Each item is split at its first colon, so "a:x:y, ,b," gives (a, x:y) and (b, empty). An item
// with no name before the colon is dropped. The pairs own their text and may outlive `list`.
std::vector<std::pair<std::string, std::string>> parseDeviceList(std::string_view list) {
    std::vector<std::pair<std::string, std::string>> entries;
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trim(list.substr(0, comma));
        // npos + 1 would wrap to 0 and keep the whole list, so the last item has to empty it
        // explicitly to end the loop.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item.empty()) {
            continue;
        }
        auto colon = item.find(':');
        std::string_view name = trim(item.substr(0, colon));
        std::string_view argument =
            colon == std::string_view::npos ? std::string_view() : trim(item.substr(colon + 1));
        if (!name.empty()) {
            entries.emplace_back(std::string(name), std::string(argument));
        }
    }
    return entries;
}

void publishConfiguredDevices() {
    auto& c = config();
    std::string list;
    {
        std::unique_lock lock(c.mutex);
        // Has to come before the wait, or the publishing thread would wait for itself. Such a
        // nested call sees only the devices published so far.
        if (c.state == Config::State::kRunning && c.publisher == std::this_thread::get_id()) {
            return;  // a factory looking the registry up while it publishes
        }
        // Other threads block here until the factories have run, so they don't search a
        // half-filled registry.
        c.done.wait(lock, [&] { return c.state != Config::State::kRunning; });
        if (c.state == Config::State::kDone) {
            return;
        }
        c.state = Config::State::kRunning;
        c.publisher = std::this_thread::get_id();
        // A variable that is set but empty still overrides the defaults.
        if (const char* env = ::secure_getenv("QMH_SIM_DEVICES")) {
            list = env;
        } else {
            for (auto& d : c.defaults) {
                list += d;
                list += ',';
            }
        }
    }
    for (auto& [name, argument] : parseDeviceList(list)) {
        DriverFactory factory;
        {
            std::lock_guard lock(c.mutex);
            auto it = c.factories.find(name);
            if (it != c.factories.end()) {
                // Copied so the factory runs without the mutex, which registerDriverFactory and a
                // nested publishConfiguredDevices both lock.
                factory = it->second;
            }
        }
        if (factory) {
            factory(argument);
        } else {
            std::fprintf(stderr, "QMH_SIM_DEVICES: no simulated driver named \"%s\"\n",
                         name.c_str());
        }
    }
    {
        std::lock_guard lock(c.mutex);
        c.state = Config::State::kDone;
    }
    c.done.notify_all();
}

}  // namespace qmh::iokit
