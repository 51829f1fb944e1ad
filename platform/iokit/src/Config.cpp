// Which simulated devices a process has: QMH_SIM_DEVICES, or the defaults of the drivers the
// program set up; published once, by the program's own call.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "iokit/Driver.h"

namespace qmh::iokit {
namespace {

// Returns a view into the caller's characters, so it lives no longer than they do. Newlines are
// not stripped.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

// Order and duplicates are kept. For example, "a:1:2, b ,,:x" gives {"a", "1:2"} and {"b", ""}:
// only the first colon splits, and items that are blank or lack a name are dropped.
std::vector<std::pair<std::string, std::string>> parseDeviceList(std::string_view list) {
    std::vector<std::pair<std::string, std::string>> entries;
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trim(list.substr(0, comma));
        // The npos test ends the loop: npos + 1 wraps to 0, so substr would return the same list
        // again.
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

// Only the first completed call has an effect; drivers passed later are ignored. A factory must
// not call this function, as it would wait on its own call_once.
void setUpDevices(const std::vector<SimulatedDriver>& drivers) {
    // Concurrent callers wait for the first to finish; a factory may look the registry up.
    static std::once_flag once;
    std::call_once(once, [&] {
        std::unordered_map<std::string, const DriverFactory*> factories;
        std::string list;
        for (const SimulatedDriver& d : drivers) {
            // The pointer refers into the caller's vector, which outlives this synchronous call.
            // For a repeated name the last factory wins.
            factories[d.name] = &d.factory;
            if (!d.defaultEntry.empty()) {
                list += d.defaultEntry;
                list += ',';
            }
        }
        // A set variable replaces the defaults entirely, so an empty one yields no devices.
        if (const char* env = ::secure_getenv("QMH_SIM_DEVICES")) {
            list = env;
        }
        for (auto& [name, argument] : parseDeviceList(list)) {
            auto it = factories.find(name);
            if (it != factories.end() && *it->second) {
                (*it->second)(argument);
            } else {
                std::fprintf(stderr, "QMH_SIM_DEVICES: no simulated driver named \"%s\"\n",
                             name.c_str());
            }
        }
    });
}

}  // namespace qmh::iokit
