// Notification events of the virtual card: waits, aborts and API notifications.
#include "EventsArea.h"

#include <algorithm>
#include <cstring>

#include "Card.h"

namespace qmh::pellorinsim {
namespace {

// When the queue is full, the oldest notification gives way to the new one.
constexpr size_t kMaxAPINotifications = 64;

}  // namespace

using S = CardSelector;

EventsArea::EventsArea(Card& card) : CardPart(card) {}

void EventsArea::addRoutes(Routes& r) {
    r.on(S::WaitForNotificationEvents, this, &EventsArea::waitForEvents);
    r.on(S::AbortWaitForNotificationEvents, this, &EventsArea::abortWait);
    r.on(S::GetAPINotification, this, &EventsArea::apiNotification);
    r.on(S::PostAPINotification, this, &EventsArea::apiNotification);
}

// Records only the bits a wait asked for: bits 6 against mask 2 leave 2. Bits add up until the
// wait ends, and this does not notify changed_ itself.
void EventsArea::raise(uint32_t bits) {
    for (Waiter* w : waiters_) {
        w->happened |= bits & w->mask;
    }
}

// Pending aborts are keyed by the connection's address, so they must go with it, or a later
// connection at the same address would inherit them.
void EventsArea::forget(Connection& connection) {
    std::erase_if(pendingAborts_, [&](const auto& abort) { return abort.first == &connection; });
}

IOReturn EventsArea::waitForEvents(Ctx& c) {
    uint32_t mask = 0;
    if (!scalarU32(c, 0, &mask)) {
        return kIOReturnBadArgument;
    }
    // No event could ever match an empty mask, so such a wait is refused rather than left to
    // block.
    if (mask == 0) {
        return kIOReturnBadArgument;
    }
    // An early abort is used up by the first wait with exactly that mask. The aborts are a set, so
    // repeated early ones end just one wait.
    if (pendingAborts_.erase({&c.connection, mask}) > 0) {
        return kIOReturnAborted;
    }
    Waiter w;
    w.mask = mask;
    w.connection = &c.connection;
    waiters_.push_back(&w);
    const IOReturn status = blockingWait(c, [&] { return w.happened != 0 || w.aborted; });
    // The list points at w on this stack, so it must be taken out before any return below.
    std::erase(waiters_, &w);
    if (status != kIOReturnSuccess) {
        return status;
    }
    // An abort wins over events that arrived during the same wait, and their bits are not
    // reported.
    if (w.aborted) {
        return kIOReturnAborted;
    }
    reply(c, {w.happened});
    return kIOReturnSuccess;
}

IOReturn EventsArea::abortWait(Ctx& c) {
    uint32_t mask = 0;
    if (!scalarU32(c, 0, &mask)) {
        return kIOReturnBadArgument;
    }
    // Only the caller's own waits: one program must not end another's.
    bool any = false;
    for (Waiter* w : waiters_) {
        if (w->mask == mask && w->connection == &c.connection) {
            w->aborted = true;
            any = true;
        }
    }
    // An abort that comes before its wait ends the next wait with that mask on the same
    // connection; it ends with the connection.
    if (!any) {
        pendingAborts_.insert({&c.connection, mask});
    }
    // Waits share this condition variable, so all are woken and each checks its own flags.
    changed_.notify_all();
    return kIOReturnSuccess;
}

IOReturn EventsArea::apiNotification(Ctx& c) {
    if (c.selector == S::PostAPINotification) {
        APINotificationRec rec;
        std::memcpy(&rec, c.args.structIn, sizeof rec);
        if (apiNotifications_.size() >= kMaxAPINotifications) {
            apiNotifications_.pop_front();
        }
        apiNotifications_.push_back(rec);
        raiseEvents(kEventAPINotification);
        queueEvent(&c, kDeviceEventAPINotification, nullptr, 0);
        return kIOReturnSuccess;
    }
    APINotificationRec rec{};
    // An empty queue is no error: the caller gets a zeroed record and success.
    if (!apiNotifications_.empty()) {
        rec = apiNotifications_.front();
        apiNotifications_.pop_front();
    }
    replyStruct(c, &rec, sizeof rec);
    return kIOReturnSuccess;
}

}  // namespace qmh::pellorinsim
