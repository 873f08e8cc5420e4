// The GObject subclass of GMimeStream behind NewFunctionStream.
#include "tools/outbox/render/function_stream.h"

namespace {

// Held through a pointer because GObject allocates instances as zeroed memory and runs no C++
// constructors, which the std::function members need.
struct FunctionState {
    StreamFunctions functions;
    bool atEnd = false;
};

}  // namespace

extern "C" {

typedef struct {
    // Must stay first: GObject and the casts below treat a pointer to the whole as a pointer to
    // its parent.
    GMimeStream parent;
    // Owned by the stream; null from init until NewFunctionStream sets it, deleted in
    // StreamFinalize.
    FunctionState* state;
} SendwickFunctionStream;

typedef struct {
    GMimeStreamClass parent_class;
} SendwickFunctionStreamClass;
}

// Defines sendwick_function_stream_get_type and the parent class pointer used in StreamFinalize,
// and expects the class_init and init functions below under exactly these names.
G_DEFINE_TYPE(SendwickFunctionStream, sendwick_function_stream, GMIME_TYPE_STREAM)

namespace {

FunctionState& StateOf(GMimeStream* stream)
{
    return *reinterpret_cast<SendwickFunctionStream*>(stream)->state;
}

// Only a read that answers 0 marks the end; a failure passes through as -1 and leaves the position
// and the end mark alone.
ssize_t StreamRead(GMimeStream* stream, char* buffer, size_t length)
{
    FunctionState& state = StateOf(stream);
    if (!state.functions.read)
        return -1;
    const ssize_t got = state.functions.read(buffer, length);
    if (got == 0)
        state.atEnd = true;
    if (got > 0)
        stream->position += got;
    return got;
}

// All or nothing: the function takes the whole piece or the write fails, so a short count is never
// reported.
ssize_t StreamWrite(GMimeStream* stream, const char* buffer, size_t length)
{
    FunctionState& state = StateOf(stream);
    if (!state.functions.write || !state.functions.write(std::string_view(buffer, length)))
        return -1;
    stream->position += static_cast<gint64>(length);
    return static_cast<ssize_t>(length);
}

// Nothing is buffered here; a writer that gathers bytes, as WriteBuffered's does, must flush them
// itself.
int StreamFlush(GMimeStream*)
{
    return 0;
}

int StreamClose(GMimeStream*)
{
    return 0;
}

// True only after a read has answered 0, not as soon as the last byte has been handed out.
gboolean StreamEos(GMimeStream* stream)
{
    return StateOf(stream).atEnd;
}

// Position and end mark change only once the source has really started over; without a reset
// function the call fails.
int StreamReset(GMimeStream* stream)
{
    FunctionState& state = StateOf(stream);
    if (!state.functions.reset || !state.functions.reset())
        return -1;
    state.atEnd = false;
    stream->position = 0;
    return 0;
}

gint64 StreamSeek(GMimeStream*, gint64, GMimeSeekWhence)
{
    return -1;
}

gint64 StreamTell(GMimeStream* stream)
{
    return stream->position;
}

gint64 StreamLength(GMimeStream* stream)
{
    return StateOf(stream).functions.length;
}

GMimeStream* StreamSubstream(GMimeStream*, gint64, gint64)
{
    return nullptr;
}

// The C++ state goes first, then the parent's finalize must run to release what the base classes
// hold.
void StreamFinalize(GObject* object)
{
    delete reinterpret_cast<SendwickFunctionStream*>(object)->state;
    G_OBJECT_CLASS(sendwick_function_stream_parent_class)->finalize(object);
}

}  // namespace

static void sendwick_function_stream_class_init(SendwickFunctionStreamClass* klass)
{
    GMimeStreamClass* stream = GMIME_STREAM_CLASS(klass);
    stream->read = StreamRead;
    stream->write = StreamWrite;
    stream->flush = StreamFlush;
    stream->close = StreamClose;
    stream->eos = StreamEos;
    stream->reset = StreamReset;
    stream->seek = StreamSeek;
    stream->tell = StreamTell;
    stream->length = StreamLength;
    stream->substream = StreamSubstream;
    G_OBJECT_CLASS(klass)->finalize = StreamFinalize;
}

static void sendwick_function_stream_init(SendwickFunctionStream* self)
{
    self->state = nullptr;
}

// The caller owns the returned reference. The state is set before the stream is handed out, since
// most operations dereference it unchecked. The bounds 0 and -1 mean a start at zero and no fixed
// end.
GMimeStream* NewFunctionStream(StreamFunctions functions)
{
    auto* stream = static_cast<SendwickFunctionStream*>(g_object_new(sendwick_function_stream_get_type(), nullptr));
    stream->state = new FunctionState{std::move(functions)};
    g_mime_stream_construct(GMIME_STREAM(stream), 0, -1);
    return GMIME_STREAM(stream);
}
