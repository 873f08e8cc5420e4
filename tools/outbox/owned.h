// Ownership of the C objects the tool handles (GObjects, GLib boxed
// values): each is released exactly once, on every path, by the
// holder it was put in when made.
#pragma once

#include <gmime/gmime.h>

#include <memory>

namespace detail {

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* object) const
    {
        Release(object);
    }
};

}  // namespace detail

template <class T, auto Release>
using Owned = std::unique_ptr<T, detail::Releaser<Release>>;

template <class T>
using GObjectPtr = Owned<T, g_object_unref>;

using GDateTimePtr = Owned<GDateTime, g_date_time_unref>;
using FormatOptionsPtr = Owned<GMimeFormatOptions, g_mime_format_options_free>;
