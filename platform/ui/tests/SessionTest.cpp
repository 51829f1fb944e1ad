// Session requests against a private session bus with a stand-in GNOME session manager: the
// shut-down request asks for the prompt, a log-out for a log-out, and nothing else is called.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <mutex>
#include <vector>

#include "ui/Session.h"

namespace qmh::ui {
namespace {

// Stands in for the session manager and records each call as text. The slots run on the serving
// thread while the test reads from the main one, so the mutex guards the list and calls() hands
// out a copy.
class FakeSessionManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
public:
    std::vector<QString> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
public slots:
    // D-Bus calls these by the session manager's method names.
    // NOLINTBEGIN(readability-identifier-naming)
    void Shutdown() { record("Shutdown"); }
    // Not expected; recorded so that an unwanted restart would show up in the comparison.
    void Reboot() { record("Reboot"); }
    void Logout(uint mode) { record(QString("Logout %1").arg(mode)); }
    // NOLINTEND(readability-identifier-naming)

private:
    void record(const QString& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<QString> calls_;
};

TEST(SessionTest, AsksTheDesktopsSessionManager) {
    int argc = 1;
    char name[] = "session_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QProcess bus;
    // The daemon prints its address on descriptor 1, which QProcess reads, and stays in the
    // foreground so that kill() below ends it.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted(20000));
    ASSERT_TRUE(bus.waitForReadyRead(20000));
    // The line ends in a newline, which must not get into the address. The variable has to be set
    // before the first request, because Qt opens its session bus connection once and keeps it.
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);

    // No session manager on the bus: the request is not taken.
    EXPECT_FALSE(sendSessionRequest(SessionRequest::kShutDownPrompt));

    // sendSessionRequest blocks the main thread until the reply, so the fake needs a thread with
    // its own event loop; on the main thread it could not answer.
    QThread serving;
    FakeSessionManager manager;
    manager.moveToThread(&serving);
    serving.start();
    {
        // A separate connection, so the service belongs to a different bus client than the caller.
        // The block ends its life before disconnectFromBus.
        QDBusConnection connection = QDBusConnection::connectToBus(address, "fake-session");
        ASSERT_TRUE(connection.registerService("org.gnome.SessionManager"));
        // Exports the public slots under the interface named in Q_CLASSINFO, which must equal the
        // one the request calls.
        ASSERT_TRUE(connection.registerObject("/org/gnome/SessionManager", &manager,
                                              QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(sendSessionRequest(SessionRequest::kShutDownPrompt));
        EXPECT_TRUE(sendSessionRequest(SessionRequest::kLogOut));
        // Compares the whole list, so an extra call such as Reboot would fail too.
        EXPECT_EQ(manager.calls(), (std::vector<QString>{"Shutdown", "Logout 1"}));
        connection.unregisterObject("/org/gnome/SessionManager");
    }
    // No QDBusConnection object refers to it any more, so this really closes the connection.
    QDBusConnection::disconnectFromBus("fake-session");
    serving.quit();
    // The thread must have ended before `manager` and `serving` are destroyed at the end of the
    // test.
    serving.wait();
    bus.kill();
    bus.waitForFinished(20000);
}

TEST(SessionTest, SeamTakesTheRequests) {
    std::vector<SessionRequest> seen;
    // Answers differently per request, which shows that the handler's result is passed through.
    setSessionHandler([&](SessionRequest request) {
        seen.push_back(request);
        return request == SessionRequest::kShutDownPrompt;
    });
    EXPECT_TRUE(sendSessionRequest(SessionRequest::kShutDownPrompt));
    EXPECT_FALSE(sendSessionRequest(SessionRequest::kLogOut));
    // The handler refers to the local `seen`, so it must be gone before the test returns.
    setSessionHandler({});
    EXPECT_EQ(seen, (std::vector<SessionRequest>{SessionRequest::kShutDownPrompt,
                                                 SessionRequest::kLogOut}));
}

}  // namespace
}  // namespace qmh::ui

#include "SessionTest.moc"
