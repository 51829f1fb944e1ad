// Values held under keys, read and written by key-value coding, with a signal on every set
// that the sheet's controls follow; and the bindings of controls to such keys.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class QDoubleSpinBox;
class QWidget;

namespace qmh::vantrelwood {

class KeyValueObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QVariant valueForKey(const QString& key) const = 0;
    // Every set is a change, whether or not the value differs.
    virtual void setValueForKey(const QString& key, const QVariant& value) = 0;

signals:
    void valueChangedForKey(const QString& key);
};

// The box's value follows the key and a user's edit sets the key; setting it from code
// fires no edit.
void bindValue(QDoubleSpinBox* box, KeyValueObject* object, const QString& key);
// The widget is enabled while the key holds true.
void bindEnabled(QWidget* widget, KeyValueObject* object, const QString& key);
// The widget is enabled while both keys hold true.
void bindEnabled(QWidget* widget, KeyValueObject* object, const QString& key,
                 const QString& andKey);
// The widget is shown while the key holds true.
void bindVisible(QWidget* widget, KeyValueObject* object, const QString& key);
// The target's boolean property holds what the key holds, set once each time the key is set.
void bindFlag(QObject* target, const char* property, KeyValueObject* object, const QString& key);

}  // namespace qmh::vantrelwood
