// The window per model and the routing popups: controls shown, items offered, size,
// picture, places; routing choices written to the box and the modes they bring.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <set>

#include "UtilityTestSupport.h"

namespace qmh::vantrelwood::test {
namespace {

// Both ends are included: range(5, 8) gives 5, 6, 7 and 8.
std::set<uint32_t> range(uint32_t first, uint32_t last) {
    std::set<uint32_t> out;
    for (uint32_t n = first; n <= last; ++n) {
        out.insert(n);
    }
    return out;
}

// Union of the parts; a row named twice is kept once.
std::set<uint32_t> join(std::initializer_list<std::set<uint32_t>> parts) {
    std::set<uint32_t> out;
    for (const auto& part : parts) {
        out.insert(part.begin(), part.end());
    }
    return out;
}

// What the window must look like for one model. The tag lists are compared in popup order, so a
// reordered menu fails as well as a missing item.
struct ModelCase {
    VantrelwoodModelID model;
    std::set<uint32_t> visible;
    int height;  // content
    std::vector<uint32_t> sdiTags;
    std::vector<uint32_t> analogInTags;
    QRect sdiGeometry;
};

// Each row of the control table is its named outlet; the audio popups carry their row as tag.
TEST_F(UtilityTest, ControlTableRowsAreTheNamedOutlets) {
    start();
    const VantrelwoodOutlets& w = o();
    const std::pair<uint32_t, QWidget*> rows[] = {
        {kPopupXlr1And2DeembedFrom, w.popupXlr1And2DeembedFrom},
        {kPopupXlr3And4DeembedFrom, w.popupXlr3And4DeembedFrom},
        {kPopupRca1And2DeembedFrom, w.popupRca1And2DeembedFrom},
        {kPopupRca3And4DeembedFrom, w.popupRca3And4DeembedFrom},
        {kPopupRca5And6DeembedFrom, w.popupRca5And6DeembedFrom},
        {kPopupAes1And2DeembedFrom, w.popupAes1And2DeembedFrom},
        {kPopupAes3And4DeembedFrom, w.popupAes3And4DeembedFrom},
        {kPopupAes5And6DeembedFrom, w.popupAes5And6DeembedFrom},
        {kPopupAes7And8DeembedFrom, w.popupAes7And8DeembedFrom},
        {kPopupAes9And10DeembedFrom, w.popupAes9And10DeembedFrom},
        {kPopupAes11And12DeembedFrom, w.popupAes11And12DeembedFrom},
        {kPopupXlr1And2EmbedInto, w.popupXlr1And2EmbedInto},
        {kPopupXlr3And4EmbedInto, w.popupXlr3And4EmbedInto},
        {kPopupAes1And2EmbedInto, w.popupAes1And2EmbedInto},
        {kPopupAes3And4EmbedInto, w.popupAes3And4EmbedInto},
        {kPopupAes5And6EmbedInto, w.popupAes5And6EmbedInto},
        {kPopupAes7And8EmbedInto, w.popupAes7And8EmbedInto},
        {kPopupAes9And10EmbedInto, w.popupAes9And10EmbedInto},
        {kPopupAes11And12EmbedInto, w.popupAes11And12EmbedInto},
        {kPopupAnalogInType, w.popupAnalogInType},
        {kPopupAnalogOutSource, w.popupAnalogOutSource},
        {kPopupSDIOutSource, w.popupSDIOutSource},
        {kPopupSDIDLColourspace, w.popupSDIDLColourspace},
        {kPopupDVIOutSource, w.popupDVIOutSource},
        {kButtonDviSettings, w.buttonDviSettings},
        {kPopupFirmwareSubtype, w.popupFirmwareSubtype},
    };
    // The list has to cover the whole control table, so a new row added to the table fails here
    // until it is listed.
    ASSERT_EQ(std::size(rows), kControlCount);
    std::set<QWidget*> distinct;
    for (const auto& [row, outlet] : rows) {
        SCOPED_TRACE(row);
        ASSERT_NE(outlet, nullptr);
        distinct.insert(outlet);
        EXPECT_EQ(c().controlPointer(row), outlet);
        const QVariant tag = outlet->property("tag");
        // Rows up to the last embed popup hold their own number as tag, which tells the audio
        // popups apart. The rows after it must have no tag property at all, which is why validity
        // is tested and not the value 0.
        if (row <= kPopupAes11And12EmbedInto) {
            EXPECT_EQ(tag.toInt(), int(row));
        } else {
            EXPECT_FALSE(tag.isValid());
        }
    }
    // Fewer distinct widgets than rows would mean that two rows share one outlet.
    EXPECT_EQ(distinct.size(), kControlCount);
}

// Starts the utility once for each model with only that box plugged, and compares the window with
// the model's row: visible controls, content size, popup items and places.
TEST_F(UtilityTest, WindowPerModel) {
    // The rows shown for model 0: 0 to 2, 5 to 8, 11 to 16 and 19 to 22, 17 in all.
    const std::set<uint32_t> base = join({range(0, 2), range(5, 8), range(11, 16), range(19, 22)});
    std::set<uint32_t> lumo = base;
    // Model 3 shows the same rows except 22, the SDI colourspace popup's place in the table.
    lumo.erase(22);
    const ModelCase cases[] = {
        {0, base, 552, {1, 8, 16, 32, 64, 128, 256}, {1, 2}, {26, 332, 214, 20}},
        {1,
         join({{0, 2}, range(5, 8), {11}, range(13, 16), range(19, 24)}),
         552,
         {1, 2, 4, 8, 16, 32, 64, 128, 256},
         {1, 2, 4},
         {26, 419, 214, 20}},
        {3, lumo, 552, {1, 8}, {1, 2}, {26, 332, 214, 20}},
        {4, {0, 5, 6, 11, 13, 14, 19, 20, 21}, 552, {1, 8}, {1, 2, 4}, {26, 419, 214, 20}},
        {5,
         join({{0, 1}, range(5, 22), {25}}),
         642,
         {1, 2, 8, 16, 512, 1024},
         {1, 2, 4},
         {26, 381, 200, 20}},
        {6,
         join({{0}, range(5, 8), {11}, range(13, 16), range(19, 22), {25}}),
         642,
         {1, 2, 8, 16, 512, 1024},
         {1, 2, 4},
         {26, 381, 200, 20}},
        {7, join({{0, 11}, range(19, 22), {25}}), 642, {1, 8, 512}, {1, 2, 4}, {26, 381, 200, 20}},
    };
    for (const ModelCase& k : cases) {
        auto box = plug(k.model);
        start();
        SCOPED_TRACE(k.model);
        std::set<uint32_t> shown;
        for (uint32_t n = 0; n < kControlCount; ++n) {
            // Visibility is asked relative to the content view, so the answer depends on what the
            // controller hid and not on whether the window itself is on screen.
            if (c().controlPointer(n)->isVisibleTo(o().content)) {
                shown.insert(n);
            }
        }
        EXPECT_EQ(shown, k.visible);
        EXPECT_EQ(o().content->size(), QSize(800, k.height));
        std::vector<uint32_t> tags;
        for (const auto& [tag, title] : items(kPopupSDIOutSource)) {
            tags.push_back(tag);
        }
        EXPECT_EQ(tags, k.sdiTags);
        tags.clear();
        for (const auto& [tag, title] : items(kPopupAnalogInType)) {
            tags.push_back(tag);
        }
        EXPECT_EQ(tags, k.analogInTags);
        EXPECT_EQ(popup(kPopupSDIOutSource)->geometry(), k.sdiGeometry);
        // The button keeps its bottom edge 22 units above the content's bottom whatever the
        // model's height: at 530 when the content is 552 high, at 620 when it is 642.
        EXPECT_EQ(o().buttonNtscConfig->geometry().topLeft(),
                  QPoint(100, k.height - 22 - o().buttonNtscConfig->height()));
        // Only models that show the firmware subtype popup have its items checked.
        if (k.visible.contains(kPopupFirmwareSubtype)) {
            EXPECT_EQ(items(kPopupFirmwareSubtype),
                      (std::vector<std::pair<uint32_t, QString>>{{1, "Bi-Directional Converter"}}));
        }
        // Tag 255 stands for no channel in both kinds of audio popup, and it comes last: "Off"
        // when taking audio out, "Don't Embed" when putting it in.
        EXPECT_EQ(items(0).back(), (std::pair<uint32_t, QString>{255, "Off"}));
        EXPECT_EQ(items(11).back(), (std::pair<uint32_t, QString>{255, "Don't Embed"}));
        // Eight channel choices and the "Don't Embed" item.
        EXPECT_EQ(items(11).size(), 9u);
        // The window ends before its box is unplugged, so the removal is not handled by a running
        // utility, and the next model starts with its own box alone.
        quit();
        box->unplug();
    }
}

// The layout saved under "LastView" in the "Profiles" dictionary, as text. A missing key or a
// value of another type gives nullopt, so a comparison with "0" fails cleanly without reading a
// null pointer.
std::optional<std::string> lastView(prefs::UserDefaults& defaults) {
    // Synchronizes first, so that the value is read after pending changes have been exchanged with
    // the store.
    defaults.synchronize();
    auto profiles = defaults.valueForKey("Profiles");
    if (!profiles || !profiles->asDictionary()) {
        return std::nullopt;
    }
    auto it = profiles->asDictionary()->find("LastView");
    if (it == profiles->asDictionary()->end() || !it->second.asString()) {
        return std::nullopt;
    }
    return *it->second.asString();
}

// Asks the box for its present source and does not trust the popup, so a test can tell a written
// choice from one that is only displayed. The direction matters for analog ports only; an SDI
// video port is read as an output whatever is passed. A failed read is reported as a test failure,
// and the value then comes from the port as it was left.
uint32_t boxValue(VantrelwoodDevice* device, uint32_t type, uint32_t direction) {
    _VantrelwoodPort port{type, direction, 0, 0};
    EXPECT_TRUE(type == kPortType_SdiVideo       ? device->getSdiVideoOutSrc(&port)
                : direction == kPortDirection_In ? device->getAnalogVideoInPort(&port)
                                                 : device->getAnalogVideoOutSrc(&port));
    return port.value;
}

// Walks one box through the SDI output choices in sequence. Each step starts from the state the
// one before it left, so the order of the choices matters: normal mode, digital to digital, back,
// then down-conversion and out of it.
TEST_F(UtilityTest, SdiOutputModesAndLayouts) {
    auto box = plug(0);
    start();
    VantrelwoodDevice* device = c().currentDevice();
    ASSERT_NE(device, nullptr);
    // Source 1 gives the starting point: normal mode, layout 0 and its picture, with the analog
    // input in use.
    choose(kPopupSDIOutSource, 1);
    EXPECT_FALSE(c().inDigitalToDigitalMode());
    EXPECT_EQ(c().currentBackground(), QStringLiteral("workflow.png"));
    EXPECT_TRUE(popup(kPopupAnalogInType)->isEnabled());
    EXPECT_EQ(lastView(defaults()), "0");

    // Digital to digital: the analog input goes grey, the picture changes.
    choose(kPopupSDIOutSource, 8);
    EXPECT_EQ(boxValue(device, kPortType_SdiVideo, 1), 8u);
    EXPECT_TRUE(c().inDigitalToDigitalMode());
    // The layout number and the saved last view go together: digital to digital is layout 2 and is
    // stored as "2".
    EXPECT_EQ(c().currentLayout(), 2u);
    EXPECT_EQ(c().currentBackground(), QStringLiteral("workflow-d2d.png"));
    EXPECT_FALSE(popup(kPopupAnalogInType)->isEnabled());
    // Only the analog input is without use in this mode; the analog output can still be chosen.
    EXPECT_TRUE(popup(kPopupAnalogOutSource)->isEnabled());
    EXPECT_EQ(lastView(defaults()), "2");
    // 4 is an analog source: not digital to digital.
    choose(kPopupSDIOutSource, 1);
    EXPECT_EQ(c().currentLayout(), 0u);

    // A down-conversion offers the analog down-convert item; leaving it moves the analog
    // output back to the first YUV choice.
    EXPECT_EQ(popup(kPopupAnalogOutSource)->findData(64), -1);
    choose(kPopupSDIOutSource, 128);
    EXPECT_TRUE(c().downconverterEnabled());
    ASSERT_NE(popup(kPopupAnalogOutSource)->findData(64), -1);
    EXPECT_EQ(popup(kPopupAnalogOutSource)->itemText(popup(kPopupAnalogOutSource)->findData(64)),
              QStringLiteral("SDI In to Analog Out Down Convert"));
    // Puts the analog output on the item that exists only during down-conversion, so that the next
    // step has something to move back.
    choose(kPopupAnalogOutSource, 64);
    EXPECT_EQ(boxValue(device, kPortType_AnalogVideo, 1), 64u);
    // Source 32 is not a down-conversion. Item 64 goes from the analog popup, and both the box and
    // the popup must fall back to 1; checking one alone would miss a box left on a source the user
    // can no longer see.
    choose(kPopupSDIOutSource, 32);
    EXPECT_FALSE(c().downconverterEnabled());
    EXPECT_EQ(popup(kPopupAnalogOutSource)->findData(64), -1);
    EXPECT_EQ(boxValue(device, kPortType_AnalogVideo, 1), 1u);
    EXPECT_EQ(popup(kPopupAnalogOutSource)->currentData().toUInt(), 1u);

    choose(kPopupAnalogInType, 2);
    EXPECT_EQ(boxValue(device, kPortType_AnalogVideo, 0), 2u);
    EXPECT_TRUE(shown_.empty()) << shown_.front();
}

// One popup, the requests that the box is told to refuse, and the alert that must follow. Where
// two selectors are listed, both are made to fail.
struct FailureCase {
    uint32_t control;
    uint32_t tag;                        // when the popup has no other choice
    std::vector<BoxSelector> selectors;  // the box refuses all of them
    const char* message;
};

// A refused write must show exactly one alert and disable the controls, but keep the device
// current. Each case uses a new box and a new window, so refusals do not carry over to the next
// one.
TEST_F(UtilityTest, FailedRoutingWrites) {
    const FailureCase cases[] = {
        {kPopupAnalogInType,
         2,
         {BoxSelector::SetADCSettings},
         "The analog input source cannot be changed at this time."},
        {kPopupAnalogOutSource,
         2,
         {BoxSelector::SetAnalogVideoSource, BoxSelector::SetOutputColourspaceSettings},
         "The analog output source cannot be changed at this time."},
        {kPopupSDIOutSource,
         16,
         {BoxSelector::SetSDIVideoSource},
         "The SDI output source cannot be changed at this time."},
        {kPopupSDIDLColourspace,
         2,
         {BoxSelector::SetMiscSettings, BoxSelector::SetInputColourspaceSettings},
         "The SDI colorspace cannot be changed at this time."},
        {0,
         3,
         {BoxSelector::SetAudioDeembedderSource},
         "The audio output channel cannot be changed at this time."},
        {11,
         4,
         {BoxSelector::SetAudioEmbedderSource},
         "The audio output channel cannot be changed at this time."},
    };
    for (const FailureCase& k : cases) {
        auto box = plug(0);
        start();
        SCOPED_TRACE(k.message);
        // Begins outside digital to digital mode, where the analog input popup is enabled, and
        // proves that routing works before any selector is made to fail.
        choose(kPopupSDIOutSource, 1);
        ASSERT_TRUE(shown_.empty()) << shown_.front();
        // The refusals are set only after start-up, since a failure during it would take another
        // path with another alert.
        for (BoxSelector selector : k.selectors) {
            box->failSelector(selector, kIOReturnError);
        }
        // A choice the box does not have already, so that it is written.
        uint32_t tag = k.tag;
        // Takes the first item that differs from the current one. If a popup offers 1 and 2 and
        // stands on 2, the tag becomes 1; if nothing differs, the tag from the table stays.
        for (const auto& [other, title] : items(k.control)) {
            if (other != popup(k.control)->currentData().toUInt()) {
                tag = other;
                break;
            }
        }
        choose(k.control, tag);
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0], (Shown{"An Error Occurred", k.message, {}}));
        // The device is kept after a failed write, unlike after a failed read at start-up, where
        // no device is current.
        EXPECT_NE(c().currentDevice(), nullptr);
        EXPECT_FALSE(popup(kPopupSDIOutSource)->isEnabled());
        EXPECT_FALSE(o().buttonNtscConfig->isEnabled());
        // The list belongs to the fixture and outlives the window, so it is emptied for the next
        // case's count.
        shown_.clear();
        quit();
        box->unplug();
    }
}

// The handler knows an audio popup by its tag. A tag of 42 names no audio row, and the user gets
// the same message as for a refused write, although the box here refuses nothing.
TEST_F(UtilityTest, AudioPopupOutsideItsRange) {
    auto box = plug(0);
    start();
    popup(0)->setProperty("tag", 42);
    choose(0, 1);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message,
              QStringLiteral("The audio output channel cannot be changed at this time."));
}

TEST_F(UtilityTest, FailedRefreshRead) {
    auto box = plug(0);
    // Set before start, so that the first reading of the box's state is what fails.
    box->failSelector(BoxSelector::GetSDIVideoSource, kIOReturnError);
    start();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], (Shown{"An Error Occurred",
                                "The connected Vantrelwood cannot be initialized. Please turn "
                                "your Vantrelwood off and then back on.",
                                {}}));
    // The box stays in the device list but does not become the current device, and the controls
    // stay disabled.
    EXPECT_EQ(c().currentDevice(), nullptr);
    EXPECT_EQ(c().devices().size(), 1u);
    EXPECT_FALSE(popup(kPopupSDIOutSource)->isEnabled());
}

// Two inputs cannot be embedded into one SDI pair. The loop answers the question with 1, "No", and
// then with 0, "Yes", each time with a new box and window.
TEST_F(UtilityTest, EmbedConflict) {
    for (int answer : {1, 0}) {
        auto box = plug(0);
        start();
        SCOPED_TRACE(answer);
        choose(11, 0);  // balanced 1 & 2 into SDI pair 1 & 2
        ASSERT_TRUE(shown_.empty()) << shown_.front();
        // Kept so that the "No" case can check that popup 13 goes back to what it showed before
        // the refused choice.
        const uint32_t before = popup(13)->currentData().toUInt();
        // Queued only after the first choice, which must not ask anything, so the answer is taken
        // by the question under test.
        answers_ = {answer};
        choose(13, 0);  // AES 1 & 2 into the same pair
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0],
                  (Shown{"Replace Existing Source?",
                         "Another audio input is being embedded into this SDI channel. Do you "
                         "want to embed this input instead?",
                         {"Yes", "No"}}));
        // "Yes" gives the pair to popup 13 and moves popup 11 off it. "No" leaves pair 0 with
        // popup 11 and restores popup 13.
        if (answer == 0) {
            EXPECT_EQ(popup(13)->currentData().toUInt(), 0u);
            EXPECT_NE(popup(11)->currentData().toUInt(), 0u);
        } else {
            EXPECT_EQ(popup(13)->currentData().toUInt(), before);
            EXPECT_EQ(popup(11)->currentData().toUInt(), 0u);
        }
        shown_.clear();
        quit();
        box->unplug();
    }
}

}  // namespace
}  // namespace qmh::vantrelwood::test
