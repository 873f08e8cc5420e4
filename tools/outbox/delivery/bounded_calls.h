// Asynchronous GLib calls on a main context of our own, iterated until each
// finishes or its deadline passes; a call still running then is cancelled
// and its callback awaited, since the callback writes into its caller's
// frame and so must come before the caller returns. A call that never
// answers costs its time and no more.
#pragma once

#include <gio/gio.h>

class BoundedCalls {
public:
    BoundedCalls() : context_(g_main_context_new()), cancel_(g_cancellable_new())
    {
        g_main_context_push_thread_default(context_);
    }
    ~BoundedCalls()
    {
        // What the finished calls left behind runs before the context goes.
        while (g_main_context_iteration(context_, FALSE))
            ;
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
        g_object_unref(cancel_);
    }
    BoundedCalls(const BoundedCalls&) = delete;
    BoundedCalls& operator=(const BoundedCalls&) = delete;

    GCancellable* cancellable() const { return cancel_; }

    // Iterates until `done` or `deadline` (g_get_monotonic_time); false when
    // time ran out, the calls then cancelled and `done` come.
    bool Wait(const bool& done, gint64 deadline)
    {
        // A tick, so that the deadline is looked at while nothing happens.
        GSource* timer = g_timeout_source_new(100);
        g_source_set_callback(
            timer, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(timer, context_);
        while (!done && g_get_monotonic_time() < deadline)
            g_main_context_iteration(context_, TRUE);
        const bool inTime = done;
        if (!inTime)
            g_cancellable_cancel(cancel_);
        while (!done)
            g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return inTime;
    }

private:
    GMainContext* context_;
    GCancellable* cancel_;
};
