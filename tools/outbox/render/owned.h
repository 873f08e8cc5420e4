// Ownership of the C objects the tool handles (GObjects, GLib boxed
// values, file descriptors): each is released exactly once, on every path, by the
// holder it was put in when made.
#pragma once

#include <gmime/gmime.h>

#include <unistd.h>

#include <memory>
#include <utility>

namespace detail {

template <auto Release> struct Releaser {
    template <class T> void operator()(T* object) const { Release(object); }
};

}  // namespace detail

template <class T, auto Release> using Owned = std::unique_ptr<T, detail::Releaser<Release>>;

template <class T> using GObjectPtr = Owned<T, g_object_unref>;

using GDateTimePtr = Owned<GDateTime, g_date_time_unref>;
using GCharPtr = Owned<gchar, g_free>;
using GStrvPtr = Owned<gchar*, g_strfreev>;
using GErrorPtr = Owned<GError, g_error_free>;
using GKeyFilePtr = Owned<GKeyFile, g_key_file_free>;
using FormatOptionsPtr = Owned<GMimeFormatOptions, g_mime_format_options_free>;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
