// Notification events: waits for event bits, their aborts, and the API notifications
// programs post to each other through the card.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "CardPart.h"
#include "hardware/DriverRecords.h"

namespace qmh::pellorinsim {

class EventsArea : CardPart {
public:
    explicit EventsArea(Card& card);
    void addRoutes(Routes& routes);

    // The bits happened: every wait whose mask has one of them ends.
    void raise(uint32_t bits);
    void forget(Connection& connection);
    size_t waiters() const { return waiters_.size(); }

private:
    struct Waiter {
        uint32_t mask = 0;
        uint32_t happened = 0;
        bool aborted = false;
        Connection* connection = nullptr;
    };

    IOReturn waitForEvents(Ctx& c);
    IOReturn abortWait(Ctx& c);
    IOReturn apiNotification(Ctx& c);

    std::vector<Waiter*> waiters_;
    std::set<std::pair<Connection*, uint32_t>> pendingAborts_;  // aborts that came first
    std::deque<APINotificationRec> apiNotifications_;
};

}  // namespace qmh::pellorinsim
