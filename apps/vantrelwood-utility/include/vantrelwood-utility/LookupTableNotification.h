// The process-wide signal that a transfer curve changed; the DVI settings sheet writes the
// box's table on each one while it listens.
#pragma once

#include <QObject>

namespace qmh::vantrelwood {

// NOLINTNEXTLINE(readability-identifier-naming)
inline constexpr char LookupTableDidChangeNotification[] =
    "com.quillmarsh-design.LookupTableDidChangeNotification";

// The default centre for this one notification: no object, no user information.
class LookupTableNotificationCenter : public QObject {
    Q_OBJECT
public:
    static LookupTableNotificationCenter& defaultCenter();
    void post() { emit lookupTableDidChange(); }

signals:
    void lookupTableDidChange();
};

inline void postLookupTableDidChange() {
    LookupTableNotificationCenter::defaultCenter().post();
}

}  // namespace qmh::vantrelwood
