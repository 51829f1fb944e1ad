// The design of each background picture, worked out from its model's row: the controls'
// frames are the picture's slots, and every box, label and arrow goes where no control is.
#include <QFontMetrics>
#include <algorithm>

#include "vantrelwood-utility/ModelViewParameters.h"
#include "vantrelwood-utility/Pictures.h"
#include "vantrelwood-utility/WindowGeometry.h"

namespace qmh::vantrelwood {

namespace {

using Kind = PictureElement::Kind;

// Decides which arrows are drawn as active. In kNormal the analog and SDI inputs are lit, in
// kDigitalToDigital the SDI and HDMI inputs, and in kAnalogToDvi the analog input, with the analog
// output idle. In kCaptureCard every input and output is idle and a note is added.
enum class Flow { kPlain, kNormal, kAnalogToDvi, kDigitalToDigital, kCaptureCard };

// Entries that share a row differ only in flow, so their controls and boxes land in the same
// places.
struct PictureSpec {
    const char* model;
    const _ModelViewParameters* row;  // null: the model's plain picture, drawn for no controls
    Flow flow;
};

// By index of layoutImageStrings.
const PictureSpec kPictures[kLayoutImageCount] = {
    {"Vantrelwood", nullptr, Flow::kPlain},
    {"Vantrelwood", &modelViewVantrelwood, Flow::kNormal},
    {"Vantrelwood", &modelViewVantrelwood, Flow::kDigitalToDigital},
    {"Vantrelwood Lumo", nullptr, Flow::kPlain},
    {"Vantrelwood Lumo", &modelViewVantrelwoodLumo, Flow::kNormal},
    {"Vantrelwood Halvern", nullptr, Flow::kPlain},
    {"Vantrelwood Halvern", &modelViewVantrelwoodHalvern, Flow::kNormal},
    {"Vantrelwood Halvern", &modelViewVantrelwoodHalvern, Flow::kAnalogToDvi},
    {"Vantrelwood Halvern", &modelViewVantrelwoodHalvern, Flow::kDigitalToDigital},
    {"Vantrelwood Halvern", &modelViewVantrelwoodHalvern, Flow::kCaptureCard},
    {"Vantrelwood Lumo", &modelViewVantrelwoodLumo, Flow::kDigitalToDigital},
    {"Vantrelwood Zavi", nullptr, Flow::kPlain},
    {"Vantrelwood Zavi", &modelViewVantrelwoodZavi, Flow::kNormal},
    {"Vantrelwood Zavi", &modelViewVantrelwoodZavi, Flow::kDigitalToDigital},
    {"Vantrelwood Zavi", &modelViewVantrelwoodZavi, Flow::kCaptureCard},
    {"Vantrelwood Ostrell", &modelViewVantrelwoodOstrell, Flow::kNormal},
    {"Vantrelwood Ostrell", &modelViewVantrelwoodOstrell, Flow::kDigitalToDigital},
    {"Vantrelwood Ostrell", &modelViewVantrelwoodOstrell, Flow::kCaptureCard},
    {"Vantrelwood Zavi2", &modelViewVantrelwoodZavi2, Flow::kNormal},
    {"Vantrelwood Zavi2", &modelViewVantrelwoodZavi2, Flow::kDigitalToDigital},
    {"Vantrelwood Zavi2", &modelViewVantrelwoodZavi2, Flow::kCaptureCard},
    {"Trennel", &modelViewTrennel, Flow::kNormal},
    {"Trennel", &modelViewTrennel, Flow::kCaptureCard},
    {"Trennel", &modelViewTrennel, Flow::kDigitalToDigital},
};

// What each audio popup's label says: the port pair it belongs to.
const char* const kChannelNames[kPopupAes11And12EmbedInto + 1] = {
    "XLR 1-2", "XLR 3-4", "RCA 1-2",  "RCA 3-4",   "RCA 5-6",   "AES 1-2", "AES 3-4",
    "AES 5-6", "AES 7-8", "AES 9-10", "AES 11-12", "XLR 1-2",   "XLR 3-4", "AES 1-2",
    "AES 3-4", "AES 5-6", "AES 7-8",  "AES 9-10",  "AES 11-12",
};

const QColor kAnalog(255, 214, 150), kSdi(160, 200, 255), kHdmi(190, 230, 170), kDvi(230, 190, 240),
    kAudio(240, 236, 170), kConverter(250, 250, 252);
// Used for video paths in use, video paths not in use, and audio paths, in that order.
const QColor kActivePath(40, 110, 200), kIdlePath(150, 160, 175), kAudioPath(150, 140, 60);

constexpr int kTitleTop = 12;
constexpr int kTitleHeight = 40;
constexpr int kNoteTop = 56;  // between the title and the highest control of every row
constexpr int kNoteHeight = 28;
constexpr int kLabelGap = 6;  // between a control and its label
constexpr int kBoxWidth = 110;
constexpr int kBoxHeight = 30;
// Together with the box height this gives stacked boxes a pitch of 38 pixels.
constexpr int kBoxGap = 8;
constexpr int kHeadingHeight = 22;
constexpr int kClearance = 10;  // around the boxes and the converter
// The converter's column is fixed at x = 290 to 515 for every row; only its top and bottom are
// worked out.
constexpr int kConverterLeft = 290;
constexpr int kConverterWidth = 226;
// Bits 9, 10 and 11; any one of them in a row's SDI source mask is enough to give the picture an
// HDMI input.
constexpr uint16_t kHdmiSources = 0x0E00;  // HDMI rows of the SDI output's table

// Measures with the same font the painter uses, so a rectangle of this width holds its text; the 4
// pixels are slack.
int textWidth(const QString& text, bool bold) {
    return QFontMetrics(pictureFont(bold)).horizontalAdvance(text) + 4;
}

// Fills a design's element list for one row. The constructor finds the control frames and adds
// their slots, then run() places everything else around them. It dereferences spec.row at once, so
// plain pictures must not reach it.
class Designer {
public:
    Designer(const PictureSpec& spec, PictureDesign& design)
        : spec_(spec), row_(*spec.row), d_(design) {
        for (uint32_t n = 0; n < kControlCount; ++n) {
            if ((row_.visibleControlMask >> n) & 1) {
                frames_[n] = controlFrame(row_, n, reservedWidth(n));
                // A control sized to its items has no slot: its width is known only on screen.
                if (row_.widgetSet[n].width != 0) {
                    add(Kind::kSlot, frames_[n].adjusted(-2, -2, 2, 2));
                }
            }
        }
        levels_ = levelsButtonFrame(row_, kButtonMinimumWidth);
        add(Kind::kSlot, levels_.adjusted(-2, -2, 2, 2));
    }

    // The order matters. inputBoxes() needs the label rectangles from videoLabels(), converter()
    // fits itself between the elements added before it, and arrows() needs the converter and the
    // box lists.
    void run() {
        audioLabels();
        videoLabels();
        outputBoxes();
        inputBoxes();
        converter();
        arrows();
        // Added after converter() has run, so the note doesn't count as an obstacle and the
        // converter keeps the size it has in the row's other flows.
        if (spec_.flow == Flow::kCaptureCard) {
            const QString note = QStringLiteral("Capture card mode");
            const int w = QFontMetrics(noteFont()).horizontalAdvance(note) + 8;
            add(Kind::kNote, QRect((d_.size.width() - w) / 2, kNoteTop, w, kNoteHeight), note);
        }
    }

private:
    bool shows(uint32_t n) const { return (row_.visibleControlMask >> n) & 1; }

    // The reference points into a growing vector and is good only until the next add(), so callers
    // use it or copy from it at once.
    PictureElement& add(Kind kind, const QRect& rect, const QString& text = {},
                        const QColor& colour = {}) {
        d_.elements.push_back({kind, rect, text, colour, {}});
        return d_.elements.back();
    }

    void arrow(QPoint from, QPoint to, const QColor& colour) {
        // The rectangle is normalized because an arrow may slant upwards; the line keeps the true
        // direction, which decides where the head goes.
        PictureElement& a = add(Kind::kArrow, QRect(from, to).normalized(), {}, colour);
        a.line = QLine(from, to);
    }

    QRect labelRight(const QRect& control, const QString& text) const {
        // QRect::right() is the last pixel inside, hence the 1: a control at x = 100 and 50 wide
        // has right() 149, and its label starts at 156.
        return {control.right() + 1 + kLabelGap, control.y(), textWidth(text, false),
                control.height()};
    }

    QRect labelLeft(const QRect& control, const QString& text) const {
        const int w = textWidth(text, false);
        return {control.left() - kLabelGap - w, control.y(), w, control.height()};
    }

    // The channel labels beside a group of audio popups, the group's heading box above its
    // first popup, and the rectangle they take; empty when the row shows none of them.
    QRect audioGroup(uint32_t first, uint32_t last, bool labelsRight, const QString& heading) {
        QRect group;
        QRect top;
        for (uint32_t n = first; n <= last; ++n) {
            if (!shows(n)) {
                continue;
            }
            // The names are indexed by control number, so last may not go beyond
            // kPopupAes11And12EmbedInto, the table's final entry.
            const QString text = QString::fromLatin1(kChannelNames[n]);
            const QRect label =
                labelsRight ? labelRight(frames_[n], text) : labelLeft(frames_[n], text);
            add(Kind::kLabel, label, text);
            // Uniting with a null rectangle yields the other one, so the first popup found starts
            // the group.
            group |= label | frames_[n];
            // The heading goes by the highest frame, not the lowest control number, as a row may
            // place its popups in another order.
            if (top.isNull() || frames_[n].top() < top.top()) {
                top = frames_[n];
            }
        }
        if (group.isNull()) {
            return group;
        }
        const int w = textWidth(heading, true) + 16;
        // The heading lines up with the popup's outer edge: its left edge when labels stand on the
        // right, otherwise its right edge. With top.right() at 499 and w at 120, the box covers
        // 380 to 499.
        const QRect box(labelsRight ? top.left() : top.right() + 1 - w,
                        top.top() - 4 - kHeadingHeight, w, kHeadingHeight);
        add(Kind::kBox, box, heading, kAudio);
        // The two sides give back different things. The embed arrow leaves from the middle of the
        // whole group, so the labels and popups are returned; the de-embed arrow points at the
        // heading, so only that box is.
        return labelsRight ? group : box;
    }

    // The inputs' group, and the outputs' heading box: what the audio arrows join.
    void audioLabels() {
        embedGroup_ = audioGroup(kPopupXlr1And2EmbedInto, kPopupAes11And12EmbedInto, true,
                                 QStringLiteral("Embed into SDI"));
        deembedHeading_ = audioGroup(kPopupXlr1And2DeembedFrom, kPopupAes11And12DeembedFrom, false,
                                     QStringLiteral("De-embed from SDI"));
    }

    // The first two labels are made without a visibility test because inputBoxes() positions
    // itself by them. A row must therefore show both the SDI output and analog input popups, or
    // they would be placed from null frames.
    void videoLabels() {
        const QRect sdi = frames_[kPopupSDIOutSource];
        const QString sdiText = QStringLiteral("SDI Out source");
        sdiLabel_ = add(Kind::kLabel,
                        QRect(sdi.left(), sdi.top() - 20, textWidth(sdiText, false), 18), sdiText)
                        .rect;
        const QRect analog = frames_[kPopupAnalogInType];
        const QString analogText = QStringLiteral("Analog input");
        analogLabel_ =
            add(Kind::kLabel,
                QRect(analog.left(), analog.bottom() + 3, textWidth(analogText, false), 18),
                analogText)
                .rect;
        if (shows(kPopupSDIDLColourspace)) {
            add(Kind::kLabel,
                labelLeft(frames_[kPopupSDIDLColourspace], QStringLiteral("Dual-link SDI")),
                QStringLiteral("Dual-link SDI"));
        }
        if (shows(kPopupDVIOutSource)) {
            add(Kind::kLabel, labelLeft(frames_[kPopupDVIOutSource], QStringLiteral("DVI source")),
                QStringLiteral("DVI source"));
        }
        if (shows(kPopupFirmwareSubtype)) {
            // Above: the popup is as wide as its items, which only the screen knows.
            const QRect subtype = frames_[kPopupFirmwareSubtype];
            const QString text = QStringLiteral("Firmware");
            add(Kind::kLabel, QRect(subtype.left(), subtype.top() - 20, textWidth(text, false), 18),
                text);
        }
    }

    // Under the analog output's popup: the analog, SDI and DVI outputs.
    void outputBoxes() {
        const QRect source = frames_[kPopupAnalogOutSource];
        QRect box(source.center().x() - kBoxWidth / 2, source.bottom() + 1 + kClearance, kBoxWidth,
                  kBoxHeight);
        const bool capture = spec_.flow == Flow::kCaptureCard;
        // Captures box by reference and moves it down after each call, so the order of the calls
        // is the order of the stack: offsets 0, 38 and, with DVI, 76.
        auto output = [&](const char* name, const QColor& fill, bool active) {
            add(Kind::kBox, box, QString::fromLatin1(name), fill);
            outputs_.push_back({box, active && !capture});
            box.translate(0, kBoxHeight + kBoxGap);
        };
        output("Analog Out", kAnalog, spec_.flow != Flow::kAnalogToDvi);
        output("SDI Out", kSdi, true);
        if (row_.dviOutSourceMask != 0) {
            output("DVI Out", kDvi, true);
        }
    }

    // The inputs stacked below the analog input's label when they fit above the levels
    // button, else above the SDI output's label.
    void inputBoxes() {
        struct Input {
            const char* name;
            QColor fill;
            bool active;
        };
        std::vector<Input> inputs = {
            {"Analog In", kAnalog, spec_.flow == Flow::kNormal || spec_.flow == Flow::kAnalogToDvi},
            {"SDI In", kSdi, spec_.flow == Flow::kNormal || spec_.flow == Flow::kDigitalToDigital},
        };
        if (row_.sdiOutSourceMask & kHdmiSources) {
            inputs.push_back({"HDMI In", kHdmi, spec_.flow == Flow::kDigitalToDigital});
        }
        // The last box has no gap after it: two inputs take 2 * 38 - 8 = 68 pixels, three take
        // 106.
        const int height = int(inputs.size()) * (kBoxHeight + kBoxGap) - kBoxGap;
        int top = analogLabel_.bottom() + 1 + kClearance;
        // With three inputs and the label's bottom at 299, top is 310 and the stack ends at 416,
        // so it stays here only if the levels button starts at 426 or lower.
        if (top + height > levels_.top() - kClearance) {
            top = sdiLabel_.top() - kClearance - height;
        }
        QRect box(frames_[kPopupAnalogInType].left(), top, kBoxWidth, kBoxHeight);
        for (const Input& input : inputs) {
            add(Kind::kBox, box, QString::fromLatin1(input.name), input.fill);
            inputs_.push_back({box, input.active && spec_.flow != Flow::kCaptureCard});
            box.translate(0, kBoxHeight + kBoxGap);
        }
    }

    // The converter in the middle, between what stands above and below it.
    void converter() {
        // Both limits start at the widest span allowed, below the title and 30 pixels above the
        // bottom edge, and fence() can only narrow them.
        int top = kTitleTop + kTitleHeight + 2 * kClearance;
        int bottom = d_.size.height() - 3 * kClearance;
        const int middle = d_.size.height() / 2;
        // Ignores what lies wholly outside the converter's column. The rest limits the top or the
        // bottom, depending on which half of the picture its centre is in. A rectangle ending at
        // row 99 moves top to 120, and one starting at row 300 moves bottom to 279, leaving 20
        // free rows either way.
        auto fence = [&](const QRect& r) {
            if (r.right() < kConverterLeft || r.left() > kConverterLeft + kConverterWidth - 1) {
                return;
            }
            if (r.center().y() < middle) {
                top = std::max(top, r.bottom() + 1 + 2 * kClearance);
            } else {
                bottom = std::min(bottom, r.top() - 1 - 2 * kClearance);
            }
        };
        // Going through the frames, not the slots, also counts visible controls that are sized to
        // their items and have no slot.
        for (const QRect& frame : frames_) {
            if (!frame.isNull()) {
                fence(frame);
            }
        }
        // Counts the labels, headings and boxes placed so far. The title spans the full width and
        // counts too, but gives 51 + 1 + 20 = 72, the value top starts with.
        for (const PictureElement& e : d_.elements) {
            if (e.kind != Kind::kSlot) {
                fence(e.rect);
            }
        }
        converter_ = QRect(kConverterLeft, top, kConverterWidth, bottom - top + 1);
        add(Kind::kBox, converter_, QStringLiteral("converter"), kConverter);
    }

    // Keeps arrow ends 12 pixels away from the converter's corners. For a converter from 72 to
    // 271, y = 150 stays level and y = 40 becomes 84. std::clamp needs its low bound no higher
    // than its high one, so the converter must be at least 25 pixels tall.
    int throughConverter(int y) const {
        return std::clamp(y, converter_.top() + 12, converter_.bottom() - 12);
    }

    // Inputs run from their right edge to the converter's left side, outputs from its right side
    // to their left edge. Ends stop 2 pixels off, so arrows don't touch the outlines.
    void arrows() {
        // Level where the converter's side reaches, slanting to its nearest end otherwise.
        for (const auto& [box, active] : inputs_) {
            const int y = box.center().y();
            arrow({box.right() + 2, y}, {converter_.left() - 2, throughConverter(y)},
                  active ? kActivePath : kIdlePath);
        }
        for (const auto& [box, active] : outputs_) {
            const int y = box.center().y();
            arrow({converter_.right() + 2, throughConverter(y)}, {box.left() - 2, y},
                  active ? kActivePath : kIdlePath);
        }
        // A row without embed popups has a null group here and gets no arrow; the de-embed side
        // works the same way.
        if (!embedGroup_.isNull()) {
            const int y = embedGroup_.center().y();
            arrow({embedGroup_.right() + 8, y}, {converter_.left() - 2, throughConverter(y)},
                  kAudioPath);
        }
        if (!deembedHeading_.isNull()) {
            const int y = deembedHeading_.center().y();
            arrow({converter_.right() + 2, throughConverter(y)}, {deembedHeading_.left() - 2, y},
                  kAudioPath);
        }
    }

    struct Port {
        QRect box;
        bool active;
    };

    // References, not copies: the table entry, its row and the design being filled must outlive
    // this object.
    const PictureSpec& spec_;
    const _ModelViewParameters& row_;
    PictureDesign& d_;
    QRect frames_[kControlCount];  // null for hidden controls
    QRect levels_;
    QRect sdiLabel_;
    QRect analogLabel_;
    QRect embedGroup_;
    QRect deembedHeading_;
    QRect converter_;
    std::vector<Port> inputs_;
    std::vector<Port> outputs_;
};

}  // namespace

// Shared by layout and painting, so a change here alters both the measured widths and the drawn
// text. A pixel size, unlike a point size, doesn't vary with the screen's resolution setting.
QFont pictureFont(bool bold) {
    QFont font;
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

QFont noteFont() {
    QFont font = pictureFont(true);
    font.setPixelSize(18);
    return font;
}

// The width handed to controlFrame() for planning the picture. Labels, headings and the converter
// are placed by the resulting frames, so a change here can shift them.
int reservedWidth(uint32_t control) {
    switch (control) {
        case kPopupSDIDLColourspace:
            return 110;
        case kPopupDVIOutSource:
            return 190;
        case kButtonDviSettings:
            return 150;
        case kPopupFirmwareSubtype:
            return 200;
        default:
            return kButtonMinimumWidth;
    }
}

// The index is not checked and must be below kLayoutImageCount. Index 3, for example, is a plain
// entry: its design holds the title "Vantrelwood Lumo" and nothing more.
PictureDesign pictureDesign(uint64_t index) {
    const PictureSpec& spec = kPictures[index];
    PictureDesign design;
    // A plain picture has no row to take a size from, so it borrows that of modelViewVantrelwood
    // whatever its model.
    design.size = contentSize(spec.row ? *spec.row : modelViewVantrelwood);
    design.captureCard = spec.flow == Flow::kCaptureCard;
    // The title goes in before the Designer runs, which lets converter() see it among the
    // elements.
    design.elements.push_back({Kind::kTitle,
                               QRect(0, kTitleTop, design.size.width(), kTitleHeight),
                               QString::fromLatin1(spec.model),
                               {},
                               {}});
    if (spec.row) {
        Designer(spec, design).run();
    }
    return design;
}

}  // namespace qmh::vantrelwood
