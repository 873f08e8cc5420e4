// The widget registry: every window and control the core creates gets a
// WidgetId here, and user input on them is forwarded to the event sink.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/display/display.h"
#include "platform/display/qt_device_window.h"
#include "platform/display/qt_session.h"

namespace display {
namespace {

EventSink* g_sink = nullptr;
WidgetId g_nextId = 1;
std::unordered_map<WidgetId, QPointer<QWidget>> g_widgets;

WidgetId Register(QWidget* widget)
{
    const WidgetId id = g_nextId++;
    g_widgets.emplace(id, widget);
    return id;
}

QWidget* Find(WidgetId id)
{
    const auto it = g_widgets.find(id);
    return it == g_widgets.end() ? nullptr : it->second.data();
}

DeviceWindow* FindWindow(WidgetId id)
{
    return qobject_cast<DeviceWindow*>(Find(id));
}

WidgetId IdOf(const QWidget* widget)
{
    for (const auto& [id, pointer] : g_widgets)
        if (pointer.data() == widget)
            return id;
    return 0;
}

QImage ToQImage(const Image& image)
{
    // Format_ARGB32 keeps each pixel as one native 0xAARRGGBB word, as Image does.
    QImage result(image.width, image.height, QImage::Format_ARGB32);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(result.scanLine(y),
                    image.argb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width),
                    static_cast<std::size_t>(image.width) * sizeof(std::uint32_t));
    return result;
}

void Place(QWidget* control, const Rect& rect)
{
    control->setGeometry(rect.x, rect.y, rect.width, rect.height);
    control->show();
}

}  // namespace

void SetEventSink(EventSink* sink)
{
    g_sink = sink;
}

EventSink* CurrentEventSink()
{
    return g_sink;
}

WidgetId CreateTopLevel(WidgetId owner, const std::u16string& title, const Font& font, bool captionStrip)
{
    auto* window =
        new DeviceWindow(FindWindow(owner), QString::fromStdU16String(title), ToQFont(font), captionStrip, {});
    const WidgetId id = Register(window);
    // The callbacks need the id, which exists only once registered.
    DeviceWindow::Callbacks callbacks;
    callbacks.captionOk = [id] {
        if (g_sink)
            g_sink->CaptionOkClicked(id);
    };
    callbacks.closeRequested = [id] {
        if (g_sink)
            g_sink->CloseRequested(id);
    };
    callbacks.key = [id](Key key) {
        if (g_sink)
            g_sink->KeyPressed(id, key);
    };
    callbacks.activation = [id](bool active) {
        if (g_sink)
            g_sink->ActivationChanged(id, active);
    };
    window->setCallbacks(std::move(callbacks));
    return id;
}

void SetCaptionOkButton(WidgetId window, bool shown)
{
    if (DeviceWindow* w = FindWindow(window))
        w->setCaptionOkButton(shown);
}

void SetMenuBar(WidgetId window, bool shown, const std::vector<std::u16string>& buttons)
{
    DeviceWindow* w = FindWindow(window);
    if (!w)
        return;
    QStringList texts;
    for (const std::u16string& text : buttons)
        texts << QString::fromStdU16String(text);
    w->setMenuBar(shown, texts);
}

int CaptionHeight(WidgetId window)
{
    const DeviceWindow* w = FindWindow(window);
    return w ? w->captionHeight() : 0;
}

int MenuBarHeight(WidgetId window)
{
    const DeviceWindow* w = FindWindow(window);
    return w ? w->menuBarHeight() : 0;
}

void SetWindowIcon(WidgetId window, const std::vector<Image>& images)
{
    QWidget* w = Find(window);
    if (!w)
        return;
    QIcon icon;
    for (const Image& image : images)
        icon.addPixmap(QPixmap::fromImage(ToQImage(image)));
    w->setWindowIcon(icon);
}

void Activate(WidgetId window)
{
    if (QWidget* w = Find(window)) {
        w->raise();
        w->activateWindow();
    }
}

bool IsActive(WidgetId window)
{
    const QWidget* w = Find(window);
    return w && w->isActiveWindow();
}

std::uint32_t NativeId(WidgetId window)
{
    QWidget* w = Find(window);
    if (!w || QGuiApplication::platformName() != QStringLiteral("xcb"))
        return 0;
    return static_cast<std::uint32_t>(w->winId());
}

WidgetId CreateButton(WidgetId window, const std::u16string& text, const Rect& rect)
{
    DeviceWindow* w = FindWindow(window);
    if (!w)
        return 0;
    auto* button = new QPushButton(QString::fromStdU16String(text), w->client());
    button->setFocusPolicy(Qt::StrongFocus);
    Place(button, rect);
    const WidgetId id = Register(button);
    QObject::connect(button, &QPushButton::clicked, [id] {
        if (g_sink)
            g_sink->ButtonClicked(id);
    });
    return id;
}

WidgetId CreateLabel(WidgetId window, const std::u16string& text, const Rect& rect)
{
    DeviceWindow* w = FindWindow(window);
    if (!w)
        return 0;
    auto* label = new QLabel(QString::fromStdU16String(text), w->client());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    Place(label, rect);
    return Register(label);
}

WidgetId CreatePicture(WidgetId window, const Image& image, const Rect& rect)
{
    DeviceWindow* w = FindWindow(window);
    if (!w)
        return 0;
    auto* label = new QLabel(w->client());
    // The device's pictures are drawn pixel for pixel: on a scaled screen
    // each pixel becomes a block of the screen's own, as sharp as the text
    // beside it, rather than a blurred stretch.
    const qreal ratio = std::max<qreal>(1.0, w->devicePixelRatioF());
    const QImage original = ToQImage(image);
    QPixmap pixmap =
        QPixmap::fromImage(original.scaled(original.size() * ratio, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    // A screen reader names the picture after its window, whose title it shows.
    label->setAccessibleName(w->windowTitle());
    Place(label, rect);
    return Register(label);
}

Size StandardIconSize()
{
    const int size = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    return {size, size};
}

WidgetId CreateIcon(WidgetId window, StandardIcon icon, const Rect& rect)
{
    DeviceWindow* w = FindWindow(window);
    if (!w)
        return 0;
    // The name is what a screen reader says for the icon.
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
    QString name;
    switch (icon) {
    case StandardIcon::Information:
        pixmap = QStyle::SP_MessageBoxInformation;
        name = QStringLiteral("Information");
        break;
    case StandardIcon::Exclamation:
        pixmap = QStyle::SP_MessageBoxWarning;
        name = QStringLiteral("Warning");
        break;
    case StandardIcon::Stop:
        pixmap = QStyle::SP_MessageBoxCritical;
        name = QStringLiteral("Error");
        break;
    case StandardIcon::Question:
        pixmap = QStyle::SP_MessageBoxQuestion;
        name = QStringLiteral("Question");
        break;
    }
    auto* label = new QLabel(w->client());
    label->setPixmap(QApplication::style()->standardIcon(pixmap).pixmap(rect.width, rect.height));
    label->setAccessibleName(name);
    Place(label, rect);
    return Register(label);
}

void SetText(WidgetId widget, const std::u16string& text)
{
    QWidget* w = Find(widget);
    const QString value = QString::fromStdU16String(text);
    if (auto* window = qobject_cast<DeviceWindow*>(w))
        window->setTitle(value);
    else if (auto* button = qobject_cast<QPushButton*>(w))
        button->setText(value);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(value);
}

void SetGeometry(WidgetId widget, const Rect& rect)
{
    QWidget* w = Find(widget);
    if (!w)
        return;
    // A top-level window is a fixed layout (the device's screen, or a box):
    // its size hints say so, so window managers neither resize nor maximise it.
    if (w->isWindow())
        w->setFixedSize(rect.width, rect.height);
    w->setGeometry(rect.x, rect.y, rect.width, rect.height);
}

Rect Geometry(WidgetId widget)
{
    const QWidget* w = Find(widget);
    if (!w)
        return {};
    const QRect r = w->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void SetVisible(WidgetId widget, bool visible)
{
    if (QWidget* w = Find(widget))
        w->setVisible(visible);
}

void SetEnabled(WidgetId widget, bool enabled)
{
    // A disabled window must not disable the windows it owns (Qt would
    // pass the state on to them), so only its own bands are disabled.
    if (auto* window = FindWindow(widget))
        window->setBandsEnabled(enabled);
    else if (QWidget* w = Find(widget))
        w->setEnabled(enabled);
}

void SetFocus(WidgetId widget)
{
    // On the device the keyboard is the way in: the focused control shows
    // its focus from the start, not only after the first Tab.
    if (QWidget* w = Find(widget)) {
        w->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        w->setFocus(Qt::OtherFocusReason);
    }
}

WidgetId FocusedWidget()
{
    return IdOf(QApplication::focusWidget());
}

void Destroy(WidgetId widget)
{
    const auto it = g_widgets.find(widget);
    if (it == g_widgets.end())
        return;
    // Deleted later: the widget may be the sender of the signal being handled.
    if (QWidget* w = it->second.data()) {
        w->hide();
        w->deleteLater();
    }
    g_widgets.erase(it);
}

}  // namespace display
