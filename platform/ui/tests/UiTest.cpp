#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSlider>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "runloop/RunLoop.h"
#include "ui/Alert.h"
#include "ui/Controls.h"
#include "ui/OpenPanel.h"
#include "ui/Resources.h"
#include "ui/ResponsiveWait.h"
#include "ui/RunLoopBridge.h"
#include "ui/SavePanel.h"

namespace qmh::ui {
namespace {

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
    return done();
}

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
    EXPECT_EQ(matrix.selectedRow(), 0);
    matrix.selectCellAtRow(2);
    EXPECT_EQ(matrix.selectedRow(), 2);
    EXPECT_EQ(matrix.selectedCell(), matrix.cellAtRow(2));
    EXPECT_EQ(spy.count(), 0);
    matrix.cellAtRow(1)->click();
    EXPECT_EQ(matrix.selectedRow(), 1);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(matrix.cellAtRow(3), nullptr);
}

TEST(Controls, SetSilentlyFiresNothing) {
    app();
    QSlider slider;
    QSignalSpy spy(&slider, &QSlider::valueChanged);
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
    auto drain = [](int fd) {
        uint64_t v;
        (void)!::read(fd, &v, sizeof v);
    };
    const auto a = loop.addFdSource(plain, 0x001, [&](uint32_t) { drain(plain), ++plainRuns; });
    const auto b = loop.addFdSource(
        common, 0x001, [&](uint32_t) { drain(common), ++commonRuns; }, runloop::kModeCommon);
    const uint64_t one = 1;
    ASSERT_EQ(::write(plain, &one, sizeof one), 8);
    EXPECT_TRUE(processUntil([&] { return plainRuns == 1; }));

    setAlertHandler([&](const QString& title, const QString& message) {
        EXPECT_EQ(title, "Title");
        EXPECT_EQ(message, "Message");
        EXPECT_EQ(loop.currentMode(), unsigned(runloop::kModeModal));
        EXPECT_EQ(::write(plain, &one, sizeof one), 8);
        EXPECT_EQ(::write(common, &one, sizeof one), 8);
        EXPECT_TRUE(processUntil([&] { return commonRuns == 1; }));
        EXPECT_EQ(plainRuns, 1);
    });
    runAlert("Title", "Message");
    setAlertHandler({});
    EXPECT_EQ(loop.currentMode(), unsigned(runloop::kModeDefault));
    EXPECT_TRUE(processUntil([&] { return plainRuns == 2; }));
    loop.remove(a);
    loop.remove(b);
    ::close(plain);
    ::close(common);
}

TEST(OpenPanelTest, SeamGetsTheFilterAndAnswers) {
    app();
    int asked = 0;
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
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(resourcesFolder(), std::filesystem::path(program).parent_path() / "Resources");
    ::setenv("QMH_RESOURCES_DIR", "/somewhere", 1);
    EXPECT_EQ(pathForResource("Fendral Default Image", "psd"),
              "/somewhere/Fendral Default Image.psd");
    for (const auto& [name, path] :
         std::vector<std::pair<std::string, std::string>>{{"usb2.tif", "/somewhere/usb2.png"},
                                                          {"chip2.TIFF", "/somewhere/chip2.png"},
                                                          {"back.png", "/somewhere/back.png"},
                                                          {"plain", "/somewhere/plain"}}) {
        EXPECT_EQ(pathForImageResource(name), path) << name;
    }
    ::unsetenv("QMH_RESOURCES_DIR");
}

}  // namespace
}  // namespace qmh::ui
