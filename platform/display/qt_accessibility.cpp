// What a screen reader is told about the device's windows. Qt sees them as
// plain widgets (role "filler"); here the unowned window is a dialog and an
// owned one, which is always a message box, an alert, whose description is
// its text, so that "Success." and "Warning." are announced with what they say.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

#include "platform/display/qt_device_window.h"
#include "platform/display/qt_session.h"

namespace display {
namespace {

class DeviceWindowAccessible : public QAccessibleWidget {
public:
    explicit DeviceWindowAccessible(DeviceWindow* window)
        : QAccessibleWidget(window, window->parentWidget() ? QAccessible::AlertMessage : QAccessible::Dialog)
    {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return widget()->windowTitle();
        if (kind == QAccessible::Description && role() == QAccessible::AlertMessage)
            return Texts();
        return QAccessibleWidget::text(kind);
    }

private:
    // The alert's written lines, in the order they were made.
    QString Texts() const
    {
        QStringList texts;
        for (const QLabel* label : widget()->findChildren<QLabel*>())
            if (label->parentWidget() == static_cast<DeviceWindow*>(widget())->client() && !label->text().isEmpty())
                texts << label->text();
        return texts.join(QLatin1Char('\n'));
    }
};

QAccessibleInterface* DeviceWindowInterface(const QString&, QObject* object)
{
    if (auto* window = qobject_cast<DeviceWindow*>(object))
        return new DeviceWindowAccessible(window);
    return nullptr;
}

}  // namespace

void InstallAccessibility()
{
    QAccessible::installFactory(DeviceWindowInterface);
}

}  // namespace display
