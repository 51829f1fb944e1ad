/*
 * Finds texts that do not fit the space their widget gives them. cutTexts walks the visible
 * widgets under a top widget and check picks a routine by widget type. Each routine gets the
 * available space from the widget or its style, measures the text with the widget's font, and
 * appends a line to the shared list when the text is too large. An empty list means that nothing
 * examined was cut.
 */
#include "testsupport/TextFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextDocument>
#include <algorithm>

namespace qmh::testsupport {

namespace {

std::string describe(const QWidget* w, const QString& text, QSize needed, QSize has) {
    return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\" needs " +
           std::to_string(needed.width()) + "x" + std::to_string(needed.height()) + ", has " +
           std::to_string(has.width()) + "x" + std::to_string(has.height());
}

// The text as shown: markup read as such, mnemonic marks gone.
QString shownText(const QString& text, Qt::TextFormat format) {
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    return text;
}

// A doubled && stands for a real ampersand, so it is parked as \x01 while the single marks are
// removed. "Save && &Quit" becomes "Save && Quit" in no step: it goes through "Save \x01 &Quit"
// and ends as "Save & Quit".
QString withoutMnemonics(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

void checkLabel(const QLabel* label, std::vector<std::string>& out) {
    const QString text = shownText(label->text(), label->textFormat());
    if (text.isEmpty()) {
        return;
    }
    const int margin = label->margin();
    // The margin lies inside the contents rectangle on all four sides, so a width of 100 with a
    // margin of 4 leaves 92 for text.
    const QRect space = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    const QFontMetrics metrics(label->font());
    const int flags = label->wordWrap() ? int(Qt::TextWordWrap) : 0;
    // With word wrap the text is broken at the width of the space, so too much text shows up as
    // excess height, and a single word that is too long as excess width. Without wrap, a long line
    // shows up as width.
    const QSize needed =
        metrics.boundingRect(space, flags | Qt::AlignLeft | Qt::AlignTop, text).size();
    if (needed.width() > space.width() || needed.height() > space.height()) {
        out.push_back(describe(label, text, needed, space.size()));
    }
}

void checkButton(const QAbstractButton* button, std::vector<std::string>& out) {
    const QString text = withoutMnemonics(button->text());
    if (text.isEmpty()) {
        return;
    }
    QStyleOptionButton option;
    option.initFrom(button);
    // The style gets the text with its mnemonic marks, as the button holds it; only the measured
    // copy has them removed.
    option.text = button->text();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    // The contents rectangle differs by kind: for check boxes and radio buttons it leaves out the
    // indicator. Other button types, such as tool buttons, are not measured.
    if (qobject_cast<const QCheckBox*>(button)) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton*>(button)) {
        element = QStyle::SE_RadioButtonContents;
    } else if (!qobject_cast<const QPushButton*>(button)) {
        return;
    }
    const QRect space = button->style()->subElementRect(element, &option, button);
    const QFontMetrics metrics(button->font());
    const QSize needed(metrics.horizontalAdvance(text), metrics.height());
    if (needed.width() > space.width() || needed.height() > space.height()) {
        out.push_back(describe(button, text, needed, space.size()));
    }
}

void checkPopup(const QComboBox* popup, std::vector<std::string>& out) {
    QStyleOptionComboBox option;
    option.initFrom(popup);
    option.editable = popup->isEditable();
    const QRect space = popup->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, popup);
    const QFontMetrics metrics(popup->font());
    // Every item is measured, not just the current one, since any of them may be chosen later. One
    // popup can therefore add several lines.
    for (int i = 0; i < popup->count(); ++i) {
        const QString text = popup->itemText(i);
        const QSize needed(metrics.horizontalAdvance(text), metrics.height());
        if (needed.width() > space.width() || needed.height() > space.height()) {
            out.push_back(describe(popup, text, needed, space.size()));
        }
    }
}

void checkGroupBox(const QGroupBox* box, std::vector<std::string>& out) {
    if (box->title().isEmpty()) {
        return;
    }
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    // The style lays out the title only if the option names the label among its parts.
    option.subControls = QStyle::SC_GroupBoxLabel;
    const QRect space =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    const QString text = withoutMnemonics(box->title());
    // The height is given as 0 because only the width is compared, so a reported line reads "needs
    // 120x0".
    const QSize needed(QFontMetrics(box->font()).horizontalAdvance(text), 0);
    // The second test catches a title whose rectangle is wide enough but runs past the right edge
    // of the box.
    if (needed.width() > space.width() || space.right() > box->rect().right()) {
        out.push_back(describe(box, text, needed, space.size()));
    }
}

void checkTabs(const QTabBar* tabs, std::vector<std::string>& out) {
    const QFontMetrics metrics(tabs->font());
    for (int i = 0; i < tabs->count(); ++i) {
        const QString text = withoutMnemonics(tabs->tabText(i));
        const QRect tab = tabs->tabRect(i);
        const QSize needed(metrics.horizontalAdvance(text), metrics.height());
        // A tab may be wide enough for its text and still stick out of the bar, so its right edge
        // is compared too. Height is not compared, though it appears in the report.
        if (needed.width() > tab.width() || tab.right() > tabs->rect().right()) {
            out.push_back(describe(tabs, text, needed, tab.size()));
        }
    }
}

void check(const QWidget* w, std::vector<std::string>& out) {
    // Widgets of other types fall through and add nothing.
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        checkLabel(label, out);
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        checkButton(button, out);
    } else if (const auto* popup = qobject_cast<const QComboBox*>(w)) {
        checkPopup(popup, out);
    } else if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
        checkGroupBox(box, out);
    } else if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
        checkTabs(tabs, out);
    }
}

}  // namespace

// The top widget must be shown first: while it is hidden the result is empty, whatever its texts.
std::vector<std::string> cutTexts(const QWidget* top) {
    std::vector<std::string> out;
    if (!top->isVisible()) {
        return out;
    }
    check(top, out);
    for (const QWidget* w : top->findChildren<QWidget*>()) {
        // Hidden children, such as pages of a stack that are not current, are passed over, so each
        // page has to be shown and checked in turn. Child windows are left out too; they need a
        // call of their own.
        if (w->isVisibleTo(top) && !w->isWindow()) {
            check(w, out);
        }
    }
    return out;
}

}  // namespace qmh::testsupport
