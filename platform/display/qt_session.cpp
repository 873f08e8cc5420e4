// The Qt session: connecting to the window system, the event pump, the
// screen and the dialog font. Qt is started lazily so that programs which
// never open a window (and tests of lower layers) do not need a display.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QScreen>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <xcb/xcb.h>

#include "platform/display/display.h"
#include "platform/display/qt_session.h"
#include <QObject>

namespace display {
namespace {

// The device draws at 96 dots per inch whatever the desktop's setting, so
// dialog units come out the same on every machine.
constexpr double kDeviceDpi = 96.0;

// An environment value as the terminal may show it: printable ASCII as it
// is, every other byte as \xNN.
std::string Shown(const char* value)
{
    std::string shown;
    for (const char* c = value ? value : ""; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += *c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

// Qt reads QT_QPA_PLATFORM as a list of platforms to try in turn, separated
// by ';' (empty entries skipped), each a name with its options after ':'.
// Whether the first is the offscreen one, which draws nowhere and so needs
// no display (the in-process tests use it).
bool OffscreenFirst(const char* platforms)
{
    std::string_view list = platforms ? platforms : "";
    list.remove_prefix(std::min(list.find_first_not_of(';'), list.size()));
    const std::string_view first = list.substr(0, list.find(';'));
    const std::string_view name = first.substr(0, first.find(':'));
    constexpr std::string_view kOffscreen = "offscreen";
    return name.size() == kOffscreen.size() &&
        std::equal(name.begin(), name.end(), kOffscreen.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Why there is no X11 display to connect to, or empty when DISPLAY names one.
std::string MissingDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (name && *name)
        return {};
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        return "this is a Wayland session without X11: Sendwick needs an X11 display (XWayland), and DISPLAY is not "
               "set";
    return "no display: DISPLAY is not set (start an X server, or run under xvfb-run)";
}

// An X server with no clients resets, and a connection that arrives during
// the reset is refused. So the reachability probe retries for a moment, and
// its connection is held while Qt connects: with a client on it, the server
// cannot reset under Qt's own connection.
constexpr int kConnectAttempts = 20;
constexpr auto kConnectRetryPause = std::chrono::milliseconds(50);

class HeldConnection {
public:
    ~HeldConnection()
    {
        if (connection_)
            xcb_disconnect(connection_);
    }

    bool Connect(const char* name)
    {
        for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
            if (attempt)
                std::this_thread::sleep_for(kConnectRetryPause);
            connection_ = xcb_connect(name, nullptr);
            if (xcb_connection_has_error(connection_) == 0)
                return true;
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
        return false;
    }

private:
    xcb_connection_t* connection_ = nullptr;
};

// Qt gives up with qFatal, which aborts with a core, on a lost connection
// and on a platform plugin it cannot load. While Qt starts, that ends the
// process the way a refused start does, blaming the display only when it
// does not answer now.
int g_cannotStartStatus = 1;
QtMessageHandler g_previousHandler = nullptr;
// QT_QPA_PLATFORM as the user set it, before the session chose X11.
std::string g_userPlatforms;

void EndStartOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        g_previousHandler(type, context, message);
        return;
    }
    const std::string display = Shown(std::getenv("DISPLAY"));
    xcb_connection_t* again = xcb_connect(std::getenv("DISPLAY"), nullptr);
    const bool answers = xcb_connection_has_error(again) == 0;
    xcb_disconnect(again);
    if (!answers) {
        std::fprintf(stderr, "Sendwick: cannot open display %s (is the X server running and reachable?)\n",
                     display.c_str());
    } else if (g_userPlatforms.empty()) {
        std::fprintf(stderr,
                     "Sendwick: display %s answers, but Qt's X11 platform plugin (xcb) could not start "
                     "(are Qt's platform plugins installed?)\n",
                     display.c_str());
    } else {
        std::fprintf(stderr,
                     "Sendwick: display %s answers, but Qt's X11 platform plugin (xcb) could not start; "
                     "Sendwick opens its windows through X11 whatever QT_QPA_PLATFORM says (here \"%s\"), "
                     "so Qt needs that plugin (are Qt's platform plugins installed?)\n",
                     display.c_str(), Shown(g_userPlatforms.c_str()).c_str());
    }
    std::_Exit(g_cannotStartStatus);
}

}  // namespace

bool Start(std::string& reason, int cannotStartStatus)
{
    if (QApplication::instance())
        return true;
    const char* platforms = std::getenv("QT_QPA_PLATFORM");
    HeldConnection probe;
    if (!OffscreenFirst(platforms)) {
        // Other processes' windows are found through X11, so the session is
        // always an X11 one (XWayland included), whatever platform the user
        // asked Qt for: Wayland guides advise QT_QPA_PLATFORM=wayland.
        g_userPlatforms = platforms && std::string_view(platforms) != "xcb" ? platforms : "";
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        reason = MissingDisplay();
        if (!reason.empty())
            return false;
        if (!probe.Connect(std::getenv("DISPLAY"))) {
            reason =
                "cannot open display " + Shown(std::getenv("DISPLAY")) + " (is the X server running and reachable?)";
            return false;
        }
    }
    static int argc = 1;
    static char name[] = "Sendwick";
    static char* argv[] = {name, nullptr};
    // Fontconfig loads its configuration and font lists on first use, which
    // Qt makes when the first dialog is measured: some fifty XML files parsed
    // between connecting and showing, the largest single cost of a start.
    // Loaded on a thread, it overlaps Qt's own start (platform plugin, X
    // connection) instead, and is done before anything here asks for a font.
    // Were Qt to get there first, fontconfig keeps one of the two loads (it
    // installs its configuration by compare-and-swap): time lost, no harm.
    std::jthread fonts([] { FcInit(); });
    QFont::insertSubstitutions(QStringLiteral("System"),
                               {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans")});
    g_cannotStartStatus = cannotStartStatus;
    g_previousHandler = qInstallMessageHandler(EndStartOnFatal);
    auto* application = new QApplication(argc, argv);
    fonts.join();
    qInstallMessageHandler(g_previousHandler);
    application->setQuitOnLastWindowClosed(false);
    InstallAccessibility();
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
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average is rounded the way the device's dialog manager rounds it.
    return {(alphabet / 26 + 1) / 2, metrics.height()};
}

Size MeasureText(const Font& font, const std::u16string& text, int wrapWidth)
{
    const QFontMetrics metrics(ToQFont(font));
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, wrapWidth, 1 << 20), Qt::TextWordWrap, QString::fromStdU16String(text));
    return {bounds.width(), bounds.height()};
}

}  // namespace display
