// The main window as a user sees it, for every model in each of its layouts and in capture-card
// mode: controls that do not overlap, a picture whose boxes, labels and arrows no control
// covers, popups wide enough for every item their model offers, no text cut off, and a window
// that keeps its geometry when the box's state changes.
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <cmath>

#include "UtilityTestSupport.h"
#include "pellorin-sim/PellorinSim.h"
#include "testsupport/TextFit.h"
#include "vantrelwood-utility/Pictures.h"
#include "vantrelwood-utility/PopupItems.h"
#include "vantrelwood-utility/WindowGeometry.h"

namespace qmh::vantrelwood::test {
namespace {

// One row of the table that drives the window test: the model to plug in, how capture-card mode is
// brought about, the sources to choose and the picture expected at the end. For each row the test
// starts the utility, makes the choices, and checks that nothing moved and that controls, picture
// and texts do not collide. A second test does the same check for pictures and controls from the
// design tables alone, without a window.
struct LayoutCase {
    const char* name;
    VantrelwoodModelID model;
    // Capture-card mode: the Halvern's box says so; the others are the card (of this device
    // id) that hosts them, not usable on its own.
    bool captureCard;
    // 0 means that no host card is published.
    uint32_t hostCard;
    uint32_t sdiSource;  // chosen after start-up; 0 leaves the box's
    // Chosen after sdiSource; 0 leaves the DVI output as it stands.
    uint32_t dviSource;
    const char* picture;
};

// The name serves only the failure messages; the rectangle is in the coordinates of the window's
// content.
struct Shape {
    QString name;
    QRect rect;
};

// Where the line of an arrow, with its width, passes through the rectangle.
bool crosses(const QLine& line, const QRect& rect) {
    // Growing the rectangle by 3 pixels on each side stands for the thickness of the arrow: a line
    // running 2 pixels beside a control counts as crossing it.
    const QRect wide = rect.adjusted(-3, -3, 3, 3);
    const double length = std::hypot(line.dx(), line.dy());
    // Walks the line in steps of one pixel and tests each point. A line with dx 3 and dy 4 has
    // length 5 and is tested at six points, both ends included.
    for (int i = 0; i <= int(length); ++i) {
        // A line of length 0 is tested at its single point, which avoids a division by zero.
        const double t = length == 0 ? 0 : i / length;
        const QPoint p(int(std::lround(line.x1() + t * line.dx())),
                       int(std::lround(line.y1() + t * line.dy())));
        if (wide.contains(p)) {
            return true;
        }
    }
    return false;
}

// Measures in the popup's own font, as that is what the items are drawn with. An empty list gives
// 0.
int widestItem(const QComboBox* popup, const std::vector<PopupItem>& items) {
    const QFontMetrics metrics(popup->font());
    int widest = 0;
    for (const PopupItem& item : items) {
        widest = std::max(widest, metrics.horizontalAdvance(item.title));
    }
    return widest;
}

// Asks the style for the part of the popup that holds the text, without frame and arrow, since
// only that part is free for an item's title. initFrom gives the option the popup's size and
// state, on which the answer depends.
QRect editField(const QComboBox* popup) {
    QStyleOptionComboBox option;
    option.initFrom(popup);
    return popup->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                          QStyle::SC_ComboBoxEditField, popup);
}

class LayoutTest : public UtilityTest {
protected:
    std::vector<Shape> visibleControls() {
        std::vector<Shape> shown;
        for (uint32_t n = 0; n < kControlCount; ++n) {
            QWidget* control = c().controlPointer(n);
            // Asks about visibility relative to the content, so a control counts as shown unless
            // it or a parent below the content is hidden, whatever the state of the window itself.
            if (control->isVisibleTo(o().content)) {
                shown.push_back({QString("control %1").arg(n), control->geometry()});
            }
        }
        // The levels button is added apart from the numbered controls and without a test of its
        // visibility.
        shown.push_back({"levels button", o().buttonNtscConfig->geometry()});
        return shown;
    }

    void checkWindow(const LayoutCase& k) {
        EXPECT_EQ(c().currentBackground().toStdString(), k.picture);
        const auto* begin = std::begin(layoutImageStrings);
        const auto* found =
            std::find_if(begin, std::end(layoutImageStrings),
                         [&](const char* name) { return c().currentBackground() == name; });
        // Must hold before the next step, which uses the position of the name in the table as the
        // number of the design.
        ASSERT_NE(found, std::end(layoutImageStrings));
        const PictureDesign design = pictureDesign(uint64_t(found - begin));
        const QRect content(QPoint(0, 0), o().content->size());
        // Equal sizes, with the picture at the content's origin, let the rectangles of picture and
        // controls be compared without any shift or scaling.
        EXPECT_EQ(design.size, content.size());
        EXPECT_EQ(o().imageBackground->geometry(), content);

        const std::vector<Shape> controls = visibleControls();
        for (size_t i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(content.contains(controls[i].rect)) << controls[i].name.toStdString();
            // Starting at i + 1 compares each pair once and no control with itself; four controls
            // give six pairs.
            for (size_t j = i + 1; j < controls.size(); ++j) {
                EXPECT_FALSE(controls[i].rect.intersects(controls[j].rect))
                    << controls[i].name.toStdString() << " overlaps "
                    << controls[j].name.toStdString();
            }
        }
        for (const PictureElement& e : design.elements) {
            // Slots are the one kind of element a control may lie on.
            if (e.kind == PictureElement::Kind::kSlot) {
                continue;
            }
            for (const Shape& control : controls) {
                // An arrow is tested along its line, because the rectangle around a slanted arrow
                // also takes in empty space where a control may stand.
                const bool covered = e.kind == PictureElement::Kind::kArrow
                                         ? crosses(e.line, control.rect)
                                         : e.rect.intersects(control.rect);
                EXPECT_FALSE(covered)
                    << control.name.toStdString() << " covers \"" << e.text.toStdString()
                    << "\" of the picture, kind " << int(e.kind);
            }
        }

        const _ModelViewParameters& row = *c().currentModelViewParameters();
        for (uint32_t n = 0; n < kControlCount; ++n) {
            const auto* popup = qobject_cast<const QComboBox*>(c().controlPointer(n));
            // Controls that are not popups come out of the cast as null and are skipped, like
            // hidden popups.
            if (popup == nullptr || !popup->isVisibleTo(o().content)) {
                continue;
            }
            // Every item the model may offer, also those it adds later (the down-conversion).
            const std::vector<PopupItem> offered = popupItems(row, n);
            // An empty list would have width 0 and pass the width check below without testing
            // anything.
            ASSERT_FALSE(offered.empty()) << n;
            const QRect field = editField(popup);
            EXPECT_GE(field.width(), widestItem(popup, offered)) << "control " << n;
            EXPECT_GE(field.height(), QFontMetrics(popup->font()).height()) << "control " << n;
        }
        // Comparing with an empty list, instead of asking whether it is empty, makes a failure
        // print the texts that are cut off.
        EXPECT_EQ(testsupport::cutTexts(o().mainWindow), std::vector<std::string>{});
    }
};

TEST_F(LayoutTest, EveryModelLayoutAndCaptureMode) {
    const LayoutCase cases[] = {
        {"base, analog to SDI", kModelID_Vantrelwood, false, 0, 1, 0, "workflow.png"},
        {"base, down-converting", kModelID_Vantrelwood, false, 0, 64, 0, "workflow-d2d.png"},
        {"Lumo, analog to SDI", kModelID_Lumo, false, 0, 1, 0, "workflow_lumo.png"},
        {"Lumo, digital", kModelID_Lumo, false, 0, 8, 0, "workflow_lumo-d2d.png"},
        {"Halvern, analog to SDI", kModelID_Halvern, false, 0, 1, 2, "workflow_halvern.png"},
        {"Halvern, analog to DVI", kModelID_Halvern, false, 0, 1, 1, "workflow_halvern-a2dvi.png"},
        {"Halvern, down-converting", kModelID_Halvern, false, 0, 128, 0,
         "workflow_halvern-d2d.png"},
        {"Halvern, capture card", kModelID_Halvern, true, 0, 0, 0, "workflow_halvern-disabled.png"},
        {"Zavi, analog to SDI", kModelID_Zavi, false, 0, 1, 0, "workflow_zavi.png"},
        {"Zavi, digital", kModelID_Zavi, false, 0, 8, 0, "workflow_zavi-d2d.png"},
        {"Zavi, capture card", kModelID_Zavi, true, 26, 0, 0, "workflow_zavi-disabled.png"},
        {"Ostrell, analog to SDI", kModelID_Ostrell, false, 0, 1, 0, "workflow_ostrell.png"},
        {"Ostrell, HDMI", kModelID_Ostrell, false, 0, 512, 0, "workflow_ostrell_d2d.png"},
        {"Ostrell, capture card", kModelID_Ostrell, true, 29, 0, 0,
         "workflow_ostrell_disabled.png"},
        {"Zavi2, analog to SDI", kModelID_Zavi2, false, 0, 1, 0, "workflow_zavi2.png"},
        {"Zavi2, digital", kModelID_Zavi2, false, 0, 8, 0, "workflow_zavi2_d2d.png"},
        {"Zavi2, capture card", kModelID_Zavi2, true, 33, 0, 0, "workflow_zavi2_disabled.png"},
        {"Trennel, analog to SDI", kModelID_Trennel, false, 0, 1, 0, "workflow_trennel.png"},
        {"Trennel, HDMI", kModelID_Trennel, false, 0, 512, 0, "workflow_trennel_d2d.png"},
    };
    // Each case is a whole run, from plugging in the box to quitting and unplugging, so that no
    // box, card or window is left over for the next case.
    for (const LayoutCase& k : cases) {
        SCOPED_TRACE(k.name);
        qmh::vantrelwoodsim::BoxConfig config;
        config.model = k.model;
        // Only the Halvern reports the mode itself. The Zavi row with host card 26 leaves this
        // false and gets the mode from the card published below.
        config.captureCard = k.captureCard && k.model == kModelID_Halvern;
        auto box = plug(config);
        std::shared_ptr<pellorinsim::SimCard> host;
        if (k.hostCard != 0) {
            pellorinsim::CardConfig card;
            card.deviceId = k.hostCard;
            host = pellorinsim::publishCard(card);
            // The query succeeds and answers 0, so the card is found but counts as not usable. The
            // reply is in place before start(), so the first look at the card already sees it.
            host->scriptReply(CardSelector::IsHardwareUsable,
                              {kIOReturnSuccess, std::vector<uint64_t>{0}, std::nullopt});
        }
        start();
        ASSERT_NE(c().currentDevice(), nullptr);
        // Window and control positions are taken before any source is chosen, as the reference for
        // the comparison after the choices.
        const QRect window = o().mainWindow->geometry();
        std::vector<QRect> places;
        for (uint32_t n = 0; n < kControlCount; ++n) {
            places.push_back(c().controlPointer(n)->geometry());
        }
        if (k.sdiSource != 0) {
            choose(kPopupSDIOutSource, k.sdiSource);
        }
        // The DVI choice comes last because an SDI choice can change the DVI source on its own and
        // would overwrite it.
        if (k.dviSource != 0) {
            choose(kPopupDVIOutSource, k.dviSource);
        }
        settle();
        // A change of state redraws the picture; nothing moves.
        EXPECT_EQ(o().mainWindow->geometry(), window);
        for (uint32_t n = 0; n < kControlCount; ++n) {
            EXPECT_EQ(c().controlPointer(n)->geometry(), places[n]) << "control " << n;
        }
        checkWindow(k);
        EXPECT_TRUE(shown_.empty()) << shown_.front();
        // The utility quits first, so it is no longer running when its box and host card go.
        quit();
        box->unplug();
        if (host) {
            host->unplug();
        }
    }
}

// The Trennel is never hosted by a card, so its capture-card picture never shows; like every
// picture drawn for a model, it still keeps clear of that model's controls.
TEST(Pictures, EveryDesignKeepsClearOfItsModelsControls) {
    // Pairs a position in layoutImageStrings with the model whose controls that picture must leave
    // free. A new picture needs a row here to be covered by this test.
    const std::pair<uint64_t, const _ModelViewParameters*> pictures[] = {
        {1, &modelViewVantrelwood},
        {2, &modelViewVantrelwood},
        {4, &modelViewVantrelwoodLumo},
        {10, &modelViewVantrelwoodLumo},
        {6, &modelViewVantrelwoodHalvern},
        {7, &modelViewVantrelwoodHalvern},
        {8, &modelViewVantrelwoodHalvern},
        {9, &modelViewVantrelwoodHalvern},
        {12, &modelViewVantrelwoodZavi},
        {13, &modelViewVantrelwoodZavi},
        {14, &modelViewVantrelwoodZavi},
        {15, &modelViewVantrelwoodOstrell},
        {16, &modelViewVantrelwoodOstrell},
        {17, &modelViewVantrelwoodOstrell},
        {18, &modelViewVantrelwoodZavi2},
        {19, &modelViewVantrelwoodZavi2},
        {20, &modelViewVantrelwoodZavi2},
        {21, &modelViewTrennel},
        {22, &modelViewTrennel},
        {23, &modelViewTrennel},
    };
    for (const auto& [index, row] : pictures) {
        SCOPED_TRACE(layoutImageStrings[index]);
        const PictureDesign design = pictureDesign(index);
        EXPECT_EQ(design.size, contentSize(*row));
        // The levels button has no bit in the mask read below, so it is put in first.
        std::vector<QRect> controls = {levelsButtonFrame(*row, kButtonMinimumWidth)};
        for (uint32_t n = 0; n < kControlCount; ++n) {
            // Bit n of the mask stands for control n; a mask of 5 would give controls 0 and 2.
            if ((row->visibleControlMask >> n) & 1) {
                // The frame is computed from the model's row and the reserved width, as no widget
                // exists here to be measured.
                controls.push_back(controlFrame(*row, n, reservedWidth(n)));
            }
        }
        int notes = 0;
        for (const PictureElement& e : design.elements) {
            // The comparison adds 1 for a note and 0 for other elements. It comes before the slots
            // are skipped, so the count covers the whole design.
            notes += e.kind == PictureElement::Kind::kNote;
            if (e.kind == PictureElement::Kind::kSlot) {
                continue;
            }
            // Applies to arrows too: their rectangle must lie inside the picture even though
            // collisions are tested along the line.
            EXPECT_TRUE(QRect(QPoint(0, 0), design.size).contains(e.rect)) << e.text.toStdString();
            for (const QRect& control : controls) {
                EXPECT_FALSE(e.kind == PictureElement::Kind::kArrow ? crosses(e.line, control)
                                                                    : e.rect.intersects(control))
                    << e.text.toStdString();
            }
        }
        // A capture-card picture carries exactly one note, and the others carry none.
        EXPECT_EQ(notes, design.captureCard ? 1 : 0);
    }
}

}  // namespace
}  // namespace qmh::vantrelwood::test
