// Start-up and boxes: launch arguments and keys, arrivals by model, the device menu, the
// switch question, removals and the window title.
#include <QAction>
#include <QMenu>

#include "UtilityTestSupport.h"

namespace qmh::vantrelwood::test {
namespace {

TEST_F(UtilityTest, LaunchWithoutBox) {
    start();
    EXPECT_EQ(c().currentDevice(), nullptr);
    EXPECT_EQ(shownWindowTitle(), QStringLiteral("Vantrelwood Utility"));
    EXPECT_FALSE(c().inEngineeringMode());
    EXPECT_FALSE(c().runningToUpgradeFirmware());
    EXPECT_TRUE(deviceMenuTitles().empty());
    EXPECT_FALSE(o().preferencesMenuItem->isEnabled());
    EXPECT_TRUE(shown_.empty());
}

TEST_F(UtilityTest, LaunchArgumentsAndKeys) {
    struct Case {
        QStringList arguments;
        bool keys;
        bool upgrade;
    };
    const Case cases[] = {
        {{"utility"}, false, false},
        {{"utility", "-ug"}, false, true},
        {{"utility", "-ug", "x"}, false, false},
        {{"utility", "-UG"}, false, false},
        {{"utility", "-u"}, true, false},
    };
    for (const Case& k : cases) {
        start({k.arguments, k.keys});
        EXPECT_EQ(c().runningToUpgradeFirmware(), k.upgrade) << k.arguments.join(' ').toStdString();
        EXPECT_EQ(c().inEngineeringMode(), k.keys);
        if (k.upgrade) {
            quit();
            continue;
        }
        // The title is made when a box is current or leaves.
        auto box = plug(kModelID_Vantrelwood);
        runUntil([&] { return c().currentDevice() != nullptr; });
        box->unplug();
        runUntil([&] { return c().currentDevice() == nullptr; });
        EXPECT_EQ(c().windowTitle(), k.keys ? QStringLiteral("Vantrelwood Utility (Test Mode)")
                                            : QStringLiteral("Vantrelwood Utility"));
        quit();
    }
}

}  // namespace
}  // namespace qmh::vantrelwood::test
