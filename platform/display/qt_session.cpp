// The Qt session: connecting to the window system, the event pump, the
// screen and the dialog font. Qt is started lazily so that programs which
// never open a window (and tests of lower layers) do not need a display.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QScreen>
#include <cmath>
#include <cstdlib>
#include <xcb/xcb.h>

#include "platform/display/display.h"
#include "platform/display/qt_session.h"
#include <QObject>

namespace display {
namespace {

// The device draws at 96 dots per inch whatever the desktop's setting, so
// dialog units come out the same on every machine.
constexpr double kDeviceDpi = 96.0;

bool CanReachX11(std::string& reason)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        reason = "no display: DISPLAY is not set (start an X server, or run under xvfb-run)";
        return false;
    }
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!ok)
        reason = std::string("cannot open display ") + name + " (is the X server running and reachable?)";
    return ok;
}

}  // namespace

bool Start(std::string& reason)
{
    if (QApplication::instance())
        return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform && std::string(platform).rfind("offscreen", 0) == 0;
    if (!offscreen) {
        // Other processes' windows are found through X11, so the session is
        // always an X11 one (XWayland included).
        if (!platform || !*platform)
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (!CanReachX11(reason))
            return false;
    }
    static int argc = 1;
    static char name[] = "Sendwick";
    static char* argv[] = {name, nullptr};
    QFont::insertSubstitutions(QStringLiteral("System"),
                               {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans")});
    auto* application = new QApplication(argc, argv);
    application->setQuitOnLastWindowClosed(false);
    QObject::connect(QGuiApplication::primaryScreen(), &QScreen::geometryChanged, [] {
        if (EventSink* sink = CurrentEventSink())
            sink->ScreenChanged();
    });
    return true;
}

bool Started()
{
    return QApplication::instance() != nullptr;
}

void ProcessEvents(bool wait)
{
    QApplication::sendPostedEvents();
    QApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void SetWaitCursor(bool shown)
{
    if (shown == (QGuiApplication::overrideCursor() != nullptr))
        return;
    if (shown)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

Size ScreenSize()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return {screen.width(), screen.height()};
}

QFont ToQFont(const Font& font)
{
    QFont result(QString::fromStdU16String(font.face));
    result.setPixelSize(static_cast<int>(std::lround(font.pointSize * kDeviceDpi / 72.0)));
    return result;
}

BaseUnits FontBaseUnits(const Font& font)
{
    const QFontMetrics metrics(ToQFont(font));
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average is rounded the way the device's dialog manager rounds it.
    return {(alphabet / 26 + 1) / 2, metrics.height()};
}

Size MeasureText(const Font& font, const std::u16string& text, int wrapWidth)
{
    const QFontMetrics metrics(ToQFont(font));
    const QRect bounds = metrics.boundingRect(QRect(0, 0, wrapWidth, 1 << 20), Qt::TextWordWrap,
                                              QString::fromStdU16String(text));
    return {bounds.width(), bounds.height()};
}

}  // namespace display
