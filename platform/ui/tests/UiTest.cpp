/*
 * Tests the widgets, alerts, panels, waits and lookups of the UI library in one process with a
 * shared QApplication. Window tests queue a zero-delay timer before the blocking call; it fires
 * inside the dialog's own event loop, inspects the box and presses a button. Seam tests set a
 * handler, call the function and clear the handler again, because handlers are process-wide and
 * capture locals. Tests that change the environment put it back or unset it at the end.
 */
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runloop/RunLoop.h"
#include "testsupport/TextFit.h"
#include "ui/Alert.h"
#include "ui/ButtonAlert.h"
#include "ui/Controls.h"
#include "ui/Display.h"
#include "ui/OpenPanel.h"
#include "ui/Resources.h"
#include "ui/ResponsiveWait.h"
#include "ui/RunLoopBridge.h"
#include "ui/SavePanel.h"

namespace qmh::ui {
namespace {

// Qt allows one application object at a time and keeps referring to argc and argv, so all of them
// are static. Tests with widgets call this first.
QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// Processes Qt events until `done` holds or a generous deadline passes.
bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 20000) {
        app().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // Asks once more instead of assuming success: a timeout gives false, unless the last pass made
    // the condition true.
    return done();
}

// Reading stops at the first character that does not fit: "3.9" gives 3, and "- 4" gives 0 because
// a space follows the sign. The last two cases saturate at the limits of int.
TEST(Controls, IntValueReadsTheLeadingInteger) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"42", 42},
                 {"  17 seconds", 17},
                 {"-5", -5},
                 {"+8", 8},
                 {"", 0},
                 {"abc", 0},
                 {"3.9", 3},
                 {"- 4", 0},
                 {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN}};
    for (const auto& c : cases) {
        EXPECT_EQ(intValueOf(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

TEST(Controls, RadioButtonClickOnlyTurnsOn) {
    app();
    RadioButton a("a"), b("b");
    a.click();
    EXPECT_TRUE(a.isChecked());
    // An ordinary checkable button would turn off at the second click.
    a.click();
    EXPECT_TRUE(a.isChecked());
    b.click();
    EXPECT_TRUE(a.isChecked()) << "not exclusive: the program turns the other off";
    a.setChecked(false);
    EXPECT_FALSE(a.isChecked());
}

TEST(Controls, MatrixFiresOnClicksNotOnSelectionFromCode) {
    app();
    RadioMatrix matrix({"Off", "External", "Internal"});
    QSignalSpy spy(&matrix, &RadioMatrix::activated);
    // The constructor selects the first row.
    EXPECT_EQ(matrix.selectedRow(), 0);
    matrix.selectCellAtRow(2);
    EXPECT_EQ(matrix.selectedRow(), 2);
    EXPECT_EQ(matrix.selectedCell(), matrix.cellAtRow(2));
    EXPECT_EQ(spy.count(), 0);
    // click() acts like the user, so the signal fires, unlike the selection from code above.
    matrix.cellAtRow(1)->click();
    EXPECT_EQ(matrix.selectedRow(), 1);
    EXPECT_EQ(spy.count(), 1);
    // Three titles make rows 0 to 2; a row past the end gives null.
    EXPECT_EQ(matrix.cellAtRow(3), nullptr);
}

TEST(Controls, SetSilentlyFiresNothing) {
    app();
    QSlider slider;
    QSignalSpy spy(&slider, &QSlider::valueChanged);
    // The value changes although the signal is blocked for the length of the callback.
    setSilently(&slider, [&] { slider.setValue(30); });
    EXPECT_EQ(slider.value(), 30);
    EXPECT_EQ(spy.count(), 0);
}

// The run loop runs from Qt's loop; an alert holds default-mode sources back until it ends.
TEST(RunLoopBridgeTest, SourcesRunFromQtAndWaitDuringAlerts) {
    app();
    RunLoopBridge bridge;
    auto& loop = runloop::RunLoop::current();
    const int plain = eventfd(0, EFD_NONBLOCK), common = eventfd(0, EFD_NONBLOCK);
    int plainRuns = 0, commonRuns = 0;
    // Reading resets the eventfd counter; otherwise the descriptor would stay readable and the
    // source would run again.
    auto drain = [](int fd) {
        uint64_t v;
        (void)!::read(fd, &v, sizeof v);
    };
    const auto a = loop.addFdSource(plain, 0x001, [&](uint32_t) { drain(plain), ++plainRuns; });
    // Registered for the common modes, so it also runs while an alert holds the loop in modal
    // mode; `plain` is left in the default mode.
    const auto b = loop.addFdSource(
        common, 0x001, [&](uint32_t) { drain(common), ++commonRuns; }, runloop::kModeCommon);
    const uint64_t one = 1;
    ASSERT_EQ(::write(plain, &one, sizeof one), 8);
    EXPECT_TRUE(processUntil([&] { return plainRuns == 1; }));

    // Called inside runAlert's ModalScope, so the loop is already in modal mode here.
    setAlertHandler([&](const QString& title, const QString& message) {
        EXPECT_EQ(title, "Title");
        EXPECT_EQ(message, "Message");
        EXPECT_EQ(loop.currentMode(), unsigned(runloop::kModeModal));
        EXPECT_EQ(::write(plain, &one, sizeof one), 8);
        EXPECT_EQ(::write(common, &one, sizeof one), 8);
        // `plain` was written first, so once `common` has run, a count still at 1 shows that
        // `plain` was held back and not merely late.
        EXPECT_TRUE(processUntil([&] { return commonRuns == 1; }));
        EXPECT_EQ(plainRuns, 1);
    });
    runAlert("Title", "Message");
    setAlertHandler({});
    EXPECT_EQ(loop.currentMode(), unsigned(runloop::kModeDefault));
    // The write made during the alert is not lost: it is delivered once the default mode is back.
    EXPECT_TRUE(processUntil([&] { return plainRuns == 2; }));
    // The callbacks refer to local counters, so both sources leave the loop before the test ends
    // and before their descriptors are closed.
    loop.remove(a);
    loop.remove(b);
    ::close(plain);
    ::close(common);
}

// The window answers with the index of the pressed button; the first is the default.
TEST(ButtonAlertTest, WindowReportsThePressedButton) {
    app();
    for (const int press : {0, 1, 2}) {
        SCOPED_TRACE(press);
        QString defaultTitle;
        // Must be queued first, because runButtonAlert does not return until a button is pressed.
        QTimer::singleShot(0, [&] {
            processUntil(
                [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); });
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed assertion leaves only this lambda, not the test.
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            defaultTitle = box->defaultButton()->text();
            EXPECT_EQ(box->buttons().size(), 3);
            for (QAbstractButton* button : box->buttons()) {
                // Finds the button by its title, so the test does not depend on the order in which
                // buttons() lists them.
                if (button->text() == QStringList{"Yes", "No", "Later"}[press]) {
                    button->click();
                }
            }
        });
        // With press 2 the timer clicks "Later", the third title, and the call returns 2.
        EXPECT_EQ(runButtonAlert({AlertStyle::kCritical, "T", "M", {"Yes", "No", "Later"}}), press);
        EXPECT_EQ(defaultTitle, "Yes");
    }
}

// Alerts are wide enough for a sentence a line: the title on one line, the message wrapped,
// nothing cut off, whichever kind of alert and however short the title.
TEST(AlertTest, TitleOnOneLineMessageWrappedNothingCut) {
    app();
    const QString message =
        "This Vantrelwood cannot be updated at this time. Please shutdown your computer and "
        "then turn your Vantrelwood off and then back on.";
    // One alert without a choice of buttons and two with one, among them the one-letter title "T",
    // where only the minimum width keeps the message from wrapping at every word.
    const std::function<void()> shows[] = {
        [&] { runAlert("An Error Occurred", message); },
        [&] {
            runButtonAlert({AlertStyle::kInformational, "T", message, {"Update Firmware", "No"}});
        },
        [&] {
            runButtonAlert({AlertStyle::kCritical, "Replace Existing Source?", "Yes?", {"Yes"}});
        },
    };
    for (size_t i = 0; i < std::size(shows); ++i) {
        SCOPED_TRACE(i);
        // Shows that the timer reached the box; without it a skipped inspection would pass
        // unnoticed.
        bool seen = false;
        QTimer::singleShot(0, [&] {
            processUntil(
                [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); });
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = true;
            // The same number as kAlertMinimumWidth.
            EXPECT_GE(box->width(), 420);
            auto* title = box->findChild<QLabel*>("qt_msgbox_label");
            auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
            ASSERT_TRUE(title && informative);
            const QFontMetrics titleMetrics(title->font());
            // Lays the title out again with wrapping in the label's real width; any wrap would
            // make the result higher than one line. The height of 1000 is just ample room.
            EXPECT_EQ(titleMetrics
                          .boundingRect(QRect(0, 0, title->contentsRect().width(), 1000),
                                        Qt::TextWordWrap, title->text())
                          .height(),
                      titleMetrics.height())
                << "the title takes one line";
            EXPECT_TRUE(informative->wordWrap());
            // A line of the message holds several words.
            const QFontMetrics metrics(informative->font());
            // Measured in the label's own font, so the check holds whatever font the machine uses.
            EXPECT_GE(informative->width(),
                      metrics.horizontalAdvance("This Vantrelwood cannot be"));
            EXPECT_EQ(testsupport::cutTexts(box), std::vector<std::string>{});
            // Ends the box's event loop; without a click the alert would wait forever.
            box->buttons().front()->click();
        });
        shows[i]();
        EXPECT_TRUE(seen);
    }
}

TEST(ButtonAlertTest, SeamAnswersInModalMode) {
    app();
    auto& loop = runloop::RunLoop::current();
    ButtonAlert seen;
    setButtonAlertHandler([&](const ButtonAlert& alert) {
        // Copied, because the alert passed in is a temporary that is gone once the call ends.
        seen = alert;
        EXPECT_EQ(loop.currentMode(), unsigned(runloop::kModeModal));
        // Index 1 stands for "No" and must come back unchanged.
        return 1;
    });
    EXPECT_EQ(runButtonAlert({AlertStyle::kInformational, "Title", "Message", {"Yes", "No"}}), 1);
    setButtonAlertHandler({});
    EXPECT_EQ(seen.style, AlertStyle::kInformational);
    EXPECT_EQ(seen.title, "Title");
    EXPECT_EQ(seen.message, "Message");
    EXPECT_EQ(seen.buttons, (QStringList{"Yes", "No"}));
    // The modal mode ended when runButtonAlert returned.
    EXPECT_EQ(loop.currentMode(), unsigned(runloop::kModeDefault));
}

// The source is made ready before the wait, so it could run at any moment of it. The posted call
// must run during the wait, the source only afterwards.
TEST(ResponsiveWaitTest, PostedEventsRunWhileRunLoopSourcesWait) {
    app();
    RunLoopBridge bridge;
    auto& loop = runloop::RunLoop::current();
    const int fd = eventfd(0, EFD_NONBLOCK);
    int runs = 0;
    const auto source = loop.addFdSource(fd, 0x001, [&](uint32_t) {
        uint64_t v;
        (void)!::read(fd, &v, sizeof v);
        ++runs;
    });
    const uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), 8);
    bool posted = false;
    // Queued, so it runs only when Qt handles posted events, which here happens inside the wait.
    QMetaObject::invokeMethod(
        &app(), [&] { posted = true; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    waitResponsively(150);
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_TRUE(posted);
    // The socket notifier was held, so the bridge did not turn the run loop.
    EXPECT_EQ(runs, 0);
    // The source is still ready, and normal event processing now delivers it.
    EXPECT_TRUE(processUntil([&] { return runs == 1; }));

    int asked = 0;
    // Replaces the wait, so the 1000 ms asked for below take no real time.
    setWaitHandler([&](int ms) {
        asked += ms;
        EXPECT_EQ(loop.currentMode(), unsigned(runloop::kModeModal));
    });
    waitResponsively(1000);
    setWaitHandler({});
    EXPECT_EQ(asked, 1000);
    loop.remove(source);
    ::close(fd);
}

TEST(SavePanelTest, SeamGetsTheTypeAndName) {
    app();
    // The returned path is passed on as it is: no extension is added on this route, so "Gamma
    // Table" gives "/saved/Gamma Table".
    setSavePanelHandler([](const QString& type, const QString& name) -> std::optional<QString> {
        EXPECT_EQ(type, "txt");
        return name == "cancel" ? std::nullopt : std::optional<QString>("/saved/" + name);
    });
    EXPECT_EQ(runSavePanel("txt", "Gamma Table"), std::optional<QString>("/saved/Gamma Table"));
    EXPECT_EQ(runSavePanel("txt", "cancel"), std::nullopt);
    setSavePanelHandler({});
}

TEST(OpenPanelTest, SeamGetsTheFilterAndAnswers) {
    app();
    int asked = 0;
    // Calls the filter itself to show that the caller's own one arrives. The first call picks a
    // file, the second cancels.
    setOpenPanelHandler([&](const PathFilter& filter) -> std::optional<QString> {
        ++asked;
        EXPECT_TRUE(filter("/yes"));
        EXPECT_FALSE(filter("/no"));
        return asked == 1 ? std::optional<QString>("/picked") : std::nullopt;
    });
    const PathFilter filter = [](const QString& p) { return p == "/yes"; };
    EXPECT_EQ(runOpenPanel(filter), std::optional<QString>("/picked"));
    EXPECT_EQ(runOpenPanel(filter), std::nullopt);
    setOpenPanelHandler({});
}

TEST(ResourcesTest, BesideTheProgramOrWhereTheEnvironmentSays) {
    ::unsetenv("QMH_RESOURCES_DIR");
    // The test program's own path, since the folder is sought beside the running executable.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(resourcesFolder(), std::filesystem::path(program).parent_path() / "Resources");
    ::setenv("QMH_RESOURCES_DIR", "/somewhere", 1);
    EXPECT_EQ(pathForResource("Fendral Default Image", "psd"),
              "/somewhere/Fendral Default Image.psd");
    // TIFF names in either case turn into PNG names, while other names, with or without an
    // extension, keep theirs.
    for (const auto& [name, path] :
         std::vector<std::pair<std::string, std::string>>{{"usb2.tif", "/somewhere/usb2.png"},
                                                          {"chip2.TIFF", "/somewhere/chip2.png"},
                                                          {"back.png", "/somewhere/back.png"},
                                                          {"plain", "/somewhere/plain"}}) {
        EXPECT_EQ(pathForImageResource(name), path) << name;
    }
    ::unsetenv("QMH_RESOURCES_DIR");
}

// Any one of the three variables is a display; empty counts as unset. Without one the program
// is named with the command to run it by.
TEST(DisplayTest, AnyOfTheThreeVariablesIsADisplay) {
    // The order must match that of `values` below, which is paired with it by index.
    const char* const names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // Copied into a string, because the pointer from getenv may become invalid when the
        // variable is changed.
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    const struct {
        const char* platform;
        const char* x;
        const char* wayland;
        bool available;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},    {"", "", "", false},
        {"offscreen", nullptr, nullptr, true}, {nullptr, ":99", nullptr, true},
        {nullptr, nullptr, "wayland-0", true},
    };
    for (const auto& k : cases) {
        const char* values[] = {k.platform, k.x, k.wayland};
        for (size_t i = 0; i < std::size(names); ++i) {
            // A null pointer removes the variable, whereas "" sets it empty; the first two cases
            // tell these apart.
            values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(displayAvailable("Some Program", "/bin/some-program"), k.available);
        const std::string said = testing::internal::GetCapturedStderr();
        // Nothing may be printed when a display is found.
        EXPECT_EQ(said, k.available ? ""
                                    : "Some Program needs a display: none is set (DISPLAY, "
                                      "WAYLAND_DISPLAY).\nRun it under a virtual one, for "
                                      "example: xvfb-run -a /bin/some-program\n");
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        // Restores what the test was started with, since the platform variables also matter to the
        // rest of the process.
        saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
    }
}

}  // namespace
}  // namespace qmh::ui
