/*
 * Binds widgets and object properties to keyed values of a KeyValueObject. Each binding shows the
 * current value at once and again when valueChangedForKey names one of its keys; the spin box
 * binding also writes edits back.
 */
#include "vantrelwood-utility/KeyValueObject.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <functional>

namespace qmh::vantrelwood {

namespace {

// Runs `show` now and after every set of one of the keys, while `receiver` lives.
void follow(QObject* receiver, KeyValueObject* object, const QStringList& keys,
            const std::function<void()>& show) {
    show();
    QObject::connect(object, &KeyValueObject::valueChangedForKey, receiver,
                     [show, keys](const QString& changed) {
                         if (keys.contains(changed)) {
                             show();
                         }
                     });
}

}  // namespace

void bindValue(QDoubleSpinBox* box, KeyValueObject* object, const QString& key) {
    follow(box, object, {key}, [box, object, key] {
        // Without the blocker setValue() would emit valueChanged and write the box's value back,
        // which the box may have rounded or clamped: with two decimals, 1.234 would return as
        // 1.23.
        const QSignalBlocker quiet(box);
        box->setValue(object->valueForKey(key).toDouble());
    });
    QObject::connect(box, &QDoubleSpinBox::valueChanged, object,
                     [object, key](double v) { object->setValueForKey(key, v); });
}

void bindEnabled(QWidget* widget, KeyValueObject* object, const QString& key,
                 const QString& andKey) {
    follow(widget, object, {key, andKey}, [widget, object, key, andKey] {
        // An empty andKey means there is no second condition, which is how the three-argument
        // overload uses this.
        widget->setEnabled(object->valueForKey(key).toBool() &&
                           (andKey.isEmpty() || object->valueForKey(andKey).toBool()));
    });
}

void bindEnabled(QWidget* widget, KeyValueObject* object, const QString& key) {
    bindEnabled(widget, object, key, QString());
}

void bindVisible(QWidget* widget, KeyValueObject* object, const QString& key) {
    follow(widget, object, {key},
           [widget, object, key] { widget->setVisible(object->valueForKey(key).toBool()); });
}

// The property name is captured as a pointer, not copied, so it must stay valid as long as the
// binding, as a string literal does.
void bindFlag(QObject* target, const char* property, KeyValueObject* object, const QString& key) {
    follow(target, object, {key}, [target, property, object, key] {
        target->setProperty(property, object->valueForKey(key).toBool());
    });
}

}  // namespace qmh::vantrelwood
