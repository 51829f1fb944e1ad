// The utility's user texts: string-table lookup, one-pass filling of "%u", "%d" and "%@",
// and texts made safe for the places Qt reads markup in (menu titles, window titles).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class QWidget;

namespace qmh::vantrelwood {

// The text of a string table in a language; empty when there is none.
QString tableText(uint64_t table, uint64_t id, uint64_t language = 0);

// Fills each "%u", "%d" or "%@" of the format with the next argument, in one pass: what an
// argument holds is never read as a format. "%%" gives "%".
QString formatText(const QString& format, const QStringList& arguments);

// A menu item's title shown literally: "&" doubled, tabs (which start a shortcut) as blanks.
QString literalMenuTitle(const QString& title);

// A window title shown literally: Qt reads "[*]" as the modified mark.
QString literalWindowTitle(const QString& title);

// The failure alert of the settings windows: title text 0 "An Error Occurred", the message
// of table 0, button "OK".
void runErrorAlert(uint64_t messageId, QWidget* parent);

// Cuts a text to at most `limit` UTF-16 units without splitting a surrogate pair.
QString cutToUnits(const QString& text, int limit);

}  // namespace qmh::vantrelwood
