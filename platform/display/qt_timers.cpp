// Repeating timers on Qt's event loop, reported to the event sink.
#include <QTimer>
#include <memory>
#include <unordered_map>

#include "platform/display/display.h"
#include "platform/display/qt_session.h"

namespace display {
namespace {

std::unordered_map<std::uint64_t, std::unique_ptr<QTimer>> g_timers;

}  // namespace

void StartTimer(std::uint64_t timer, int milliseconds)
{
    auto& slot = g_timers[timer];
    if (!slot) {
        slot = std::make_unique<QTimer>();
        QObject::connect(slot.get(), &QTimer::timeout, [timer] {
            if (EventSink* sink = CurrentEventSink())
                sink->TimerElapsed(timer);
        });
    }
    slot->start(milliseconds);
}

void StopTimer(std::uint64_t timer)
{
    // Only posts from its slot, so it is never deleted inside its own signal.
    g_timers.erase(timer);
}

}  // namespace display
