/* An SMTP server that accepts every mail and discards it, as the anchor a
 * send is measured against: plain text, no TLS, one connection at a time,
 * no more work per byte than finding the end of the data. It listens on
 * 127.0.0.1 at a port the system picks and prints that port; it runs
 * until it is killed. */
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBuffer = 256 * 1024, kLine = 1024 };

/* Where the reader stands in the data: the end is CR LF "." CR LF, and the
 * data starts at the beginning of a line. */
enum DataState { kMidLine, kSawCr, kLineStart, kSawDot, kSawDotCr, kEnded };

static int Reply(int fd, const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t done = write(fd, text, left);
        if (done <= 0)
            return -1;
        text += done;
        left -= (size_t)done;
    }
    return 0;
}

/* Consumes data bytes up to the end marker; answers how many it used. */
static size_t SkipData(const char* bytes, size_t size, enum DataState* state)
{
    size_t i = 0;
    while (i < size && *state != kEnded) {
        if (*state == kMidLine) {
            const char* cr = memchr(bytes + i, '\r', size - i);
            if (!cr)
                return size;
            i = (size_t)(cr - bytes) + 1;
            *state = kSawCr;
            continue;
        }
        const char c = bytes[i++];
        switch (*state) {
        case kSawCr:
            *state = c == '\n' ? kLineStart : c == '\r' ? kSawCr : kMidLine;
            break;
        case kLineStart:
            *state = c == '.' ? kSawDot : c == '\r' ? kSawCr : kMidLine;
            break;
        case kSawDot:
            *state = c == '\r' ? kSawDotCr : kMidLine;
            break;
        case kSawDotCr:
            *state = c == '\n' ? kEnded : c == '\r' ? kSawCr : kMidLine;
            break;
        default:
            break;
        }
    }
    return i;
}

/* Answers one command line; -1 when the connection is to end. */
static int Command(int fd, const char* line, int* inData)
{
    if (strncasecmp(line, "EHLO", 4) == 0)
        return Reply(fd, "250-sink\r\n250-8BITMIME\r\n250 SIZE\r\n");
    if (strncasecmp(line, "DATA", 4) == 0) {
        *inData = 1;
        return Reply(fd, "354 go on\r\n");
    }
    if (strncasecmp(line, "QUIT", 4) == 0) {
        Reply(fd, "221 bye\r\n");
        return -1;
    }
    if (strncasecmp(line, "HELO", 4) == 0 || strncasecmp(line, "MAIL", 4) == 0 || strncasecmp(line, "RCPT", 4) == 0 ||
        strncasecmp(line, "RSET", 4) == 0 || strncasecmp(line, "NOOP", 4) == 0)
        return Reply(fd, "250 ok\r\n");
    return Reply(fd, "502 not here\r\n");
}

static void Serve(int fd)
{
    static char buffer[kBuffer];
    char line[kLine];
    size_t lineLength = 0;
    int inData = 0;
    enum DataState state = kLineStart;
    if (Reply(fd, "220 sink ESMTP\r\n") != 0)
        return;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        size_t at = 0;
        while (at < (size_t)got) {
            if (inData) {
                at += SkipData(buffer + at, (size_t)got - at, &state);
                if (state == kEnded) {
                    inData = 0;
                    state = kLineStart;
                    if (Reply(fd, "250 ok\r\n") != 0)
                        return;
                }
                continue;
            }
            const char c = buffer[at++];
            if (c != '\n') {
                if (lineLength + 1 < sizeof line)
                    line[lineLength++] = c;
                continue;
            }
            line[lineLength] = '\0';
            lineLength = 0;
            if (Command(fd, line, &inData) != 0)
                return;
        }
    }
}

int main(void)
{
    signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("smtp-sink");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        const int fd = accept(listener, NULL, NULL);
        if (fd < 0)
            continue;
        Serve(fd);
        close(fd);
    }
}
