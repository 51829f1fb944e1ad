/*
 * Fetches texts by table and id, shows error alerts and adapts strings for formats, menus, window
 * titles and length limits.
 */
#include "vantrelwood-utility/Texts.h"

#include "converter/PlatformAbstraction.h"
#include "ui/Alert.h"

namespace qmh::vantrelwood {

QString tableText(uint64_t table, uint64_t id, uint64_t language) {
    const char* text = PlatformAbstraction::getString(table, id, language);
    return text ? QString::fromUtf8(text) : QString();
}

void runErrorAlert(uint64_t messageId, QWidget* parent) {
    ui::runAlert(tableText(0, 0), tableText(0, messageId), parent);
}

// The three placeholders are alike and take the next argument as it stands; one without an
// argument vanishes. "%d of %u%%" with "3" and "8" gives "3 of 8%".
QString formatText(const QString& format, const QStringList& arguments) {
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'%' && i + 1 < format.size()) {
            const QChar spec = format[i + 1];
            if (spec == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (spec == u'u' || spec == u'd' || spec == u'@') {
                if (next < arguments.size()) {
                    out += arguments[next];
                }
                ++next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString literalMenuTitle(const QString& title) {
    QString out = title;
    // Qt reads a single & as a mnemonic mark and a tab as the start of the shortcut column.
    out.replace(u'&', QStringLiteral("&&"));
    out.replace(u'\t', u' ');
    return out;
}

QString literalWindowTitle(const QString& title) {
    QString out = title;
    // Qt replaces a lone [*] with the modified mark; doubled, it shows as text.
    out.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return out;
}

QString cutToUnits(const QString& text, int limit) {
    if (text.size() <= limit) {
        return text;
    }
    int end = limit;
    // Keeps a surrogate pair whole: with a limit of 5 and a pair at units 4 and 5, four units
    // remain.
    if (end > 0 && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate()) {
        --end;
    }
    return text.left(end);
}

}  // namespace qmh::vantrelwood
