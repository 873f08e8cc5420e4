// The GObject subclass of GMimeStream behind NewSinkStream.
#include "tools/outbox/sink_stream.h"

namespace {

// Wraps a callable in a GObject so that GMime can write to it like to any other stream. The
// instance holds a heap-allocated SinkState; a write goes through it to the callable, and the
// position counts the bytes accepted so far. Reads, seeks, resets and substreams are refused, so
// output only moves forward. The state lives until the last reference is dropped and finalize
// runs.
struct SinkState {
    std::function<bool(std::string_view)> take;
};

}  // namespace

extern "C" {

typedef struct {
    // Must stay the first member: the casts between GMimeStream and this struct rely on both
    // starting at the same address.
    GMimeStream parent;
    SinkState* state;
} SendwickSinkStream;

typedef struct {
    GMimeStreamClass parent_class;
} SendwickSinkStreamClass;
}

G_DEFINE_TYPE(SendwickSinkStream, sendwick_sink_stream, GMIME_TYPE_STREAM)

namespace {

ssize_t SinkRead(GMimeStream*, char*, size_t)
{
    return -1;
}

ssize_t SinkWrite(GMimeStream* stream, const char* buffer, size_t length)
{
    // The view covers the caller's buffer, so a callable that keeps the bytes must copy them. A
    // refusal leaves the position where it was.
    if (!reinterpret_cast<SendwickSinkStream*>(stream)->state->take(std::string_view(buffer, length)))
        return -1;
    stream->position += static_cast<gint64>(length);
    return static_cast<ssize_t>(length);
}

int SinkFlush(GMimeStream*)
{
    return 0;
}

int SinkClose(GMimeStream*)
{
    return 0;
}

gboolean SinkEos(GMimeStream*)
{
    return TRUE;
}

int SinkReset(GMimeStream*)
{
    return -1;
}

gint64 SinkSeek(GMimeStream*, gint64, GMimeSeekWhence)
{
    return -1;
}

gint64 SinkTell(GMimeStream* stream)
{
    return stream->position;
}

gint64 SinkLength(GMimeStream*)
{
    return -1;
}

GMimeStream* SinkSubstream(GMimeStream*, gint64, gint64)
{
    return nullptr;
}

void SinkFinalize(GObject* object)
{
    delete reinterpret_cast<SendwickSinkStream*>(object)->state;
    G_OBJECT_CLASS(sendwick_sink_stream_parent_class)->finalize(object);
}

}  // namespace

static void sendwick_sink_stream_class_init(SendwickSinkStreamClass* klass)
{
    GMimeStreamClass* stream = GMIME_STREAM_CLASS(klass);
    stream->read = SinkRead;
    stream->write = SinkWrite;
    stream->flush = SinkFlush;
    stream->close = SinkClose;
    stream->eos = SinkEos;
    stream->reset = SinkReset;
    stream->seek = SinkSeek;
    stream->tell = SinkTell;
    stream->length = SinkLength;
    stream->substream = SinkSubstream;
    G_OBJECT_CLASS(klass)->finalize = SinkFinalize;
}

static void sendwick_sink_stream_init(SendwickSinkStream* self)
{
    self->state = nullptr;
}

GMimeStream* NewSinkStream(std::function<bool(std::string_view)> take)
{
    auto* stream = static_cast<SendwickSinkStream*>(g_object_new(sendwick_sink_stream_get_type(), nullptr));
    // GObject hands out plain memory and runs no C++ constructors, so the std::function is built
    // with new and held by pointer.
    stream->state = new SinkState{std::move(take)};
    g_mime_stream_construct(GMIME_STREAM(stream), 0, -1);
    return GMIME_STREAM(stream);
}
