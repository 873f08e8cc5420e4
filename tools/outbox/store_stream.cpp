// The GObject subclass of GMimeStream that reads attachment data from the
// store reader.
#include "tools/outbox/store_stream.h"

namespace {

// Lets GMime pull attachment data straight from the message store, unencoded and forward only.
// Construction opens the data through the same reset that GMime can call later to start over;
// reads then advance the position until the store answers 0 bytes. A store error is written to the
// caller's variable while GMime sees only -1. The reader and that variable are held by pointer and
// must outlive the stream, while the attachment record is a copy.
struct StoreStreamState {
    messaging::StoreReader* reader;
    messaging::StoredAttachment attachment;
    std::optional<messaging::StoreError>* failure;
    std::optional<messaging::AttachmentData> data;
    bool atEnd = false;
};

}  // namespace

extern "C" {

typedef struct {
    GMimeStream parent;
    StoreStreamState* state;
} SendwickStoreStream;

typedef struct {
    GMimeStreamClass parent_class;
} SendwickStoreStreamClass;

}

G_DEFINE_TYPE(SendwickStoreStream, sendwick_store_stream, GMIME_TYPE_STREAM)

namespace {

StoreStreamState& StateOf(GMimeStream* stream)
{
    return *reinterpret_cast<SendwickStoreStream*>(stream)->state;
}

ssize_t StreamRead(GMimeStream* stream, char* buffer, size_t length)
{
    StoreStreamState& state = StateOf(stream);
    auto got = state.data->Read(reinterpret_cast<BYTE*>(buffer), length);
    // GMime's read result has no room for a store error, so the caller must look in `failure` to
    // learn why rendering stopped. A later reset does not clear it.
    if (!got) {
        *state.failure = got.error();
        return -1;
    }
    // The end is noticed only by a read that yields nothing. If a 10-byte attachment arrives in
    // one read, eos still answers false until the next read returns 0.
    if (*got == 0)
        state.atEnd = true;
    stream->position += static_cast<gint64>(*got);
    return static_cast<ssize_t>(*got);
}

ssize_t StreamWrite(GMimeStream*, const char*, size_t)
{
    return -1;
}

int StreamFlush(GMimeStream*)
{
    return 0;
}

int StreamClose(GMimeStream*)
{
    // The attachment data stays open here; it is released with the state in finalize.
    return 0;
}

gboolean StreamEos(GMimeStream* stream)
{
    return StateOf(stream).atEnd;
}

int StreamReset(GMimeStream* stream)
{
    StoreStreamState& state = StateOf(stream);
    // The data is only read forward, so starting over means opening it again; emplace destroys the
    // previous one first. The end mark and position must go back with it, or eos and tell would
    // describe the earlier pass.
    state.data.emplace(state.reader->OpenData(state.attachment));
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
    // The length recorded in the store, not a count of bytes read, so it is known before the first
    // read.
    return static_cast<gint64>(StateOf(stream).attachment.dataLength);
}

GMimeStream* StreamSubstream(GMimeStream*, gint64, gint64)
{
    return nullptr;
}

void StreamFinalize(GObject* object)
{
    delete reinterpret_cast<SendwickStoreStream*>(object)->state;
    G_OBJECT_CLASS(sendwick_store_stream_parent_class)->finalize(object);
}

}  // namespace

static void sendwick_store_stream_class_init(SendwickStoreStreamClass* klass)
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

static void sendwick_store_stream_init(SendwickStoreStream* self)
{
    self->state = nullptr;
}

GMimeStream* NewStoreStream(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment,
                            std::optional<messaging::StoreError>& failure)
{
    auto* stream = static_cast<SendwickStoreStream*>(g_object_new(sendwick_store_stream_get_type(), nullptr));
    // Data starts out empty, and reading it in that state would be undefined; the reset below
    // fills it before the stream is handed out.
    stream->state = new StoreStreamState{&reader, attachment, &failure, std::nullopt, false};
    g_mime_stream_construct(GMIME_STREAM(stream), 0, -1);
    StreamReset(GMIME_STREAM(stream));
    return GMIME_STREAM(stream);
}
