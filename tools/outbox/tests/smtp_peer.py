"""An SMTP server for the delivery tests, run with /usr/bin/python3 (the
interpreter that sees Debian's aiosmtpd). It listens on 127.0.0.1 at a port
the system picks, prints that port, and answers each connection as the
script says: the n-th word of --script for the n-th connection, the last
word for all after it.

  ok         STARTTLS and AUTH offered, the mail accepted with 250
  451 / 554  the mail answered with that code after the final dot
  STAGE:CODE that code (4xx or 5xx) in answer to STAGE: greeting, ehlo,
             auth, mail, rcpt, data or end (after the final dot)
  535        every login refused
  drop       the connection closed right after the final dot, no answer
  stall      no answer after the final dot
  stalldata  no answer to DATA
  notls      no STARTTLS offered, yet AUTH offered in the clear
  silent     accepts the connection and never greets
  tarpit     greets with the first line of a longer greeting, then nothing
  tlsstall   answers STARTTLS with 220, then never starts the handshake
  quitsilent as ok, but QUIT is never answered
  close:STAGE  closes the connection, unanswered, on STAGE's command: ehlo,
             auth, mail, rcpt or data
  cut:N      (--raw only) a plain-text peer that closes after N bytes of data
  hold:N     (--raw only) a plain-text peer that stops reading after N bytes
             of data, the connection left open

--implicit-tls makes every connection TLS from its first byte (smtps).
Besides PLAIN and LOGIN (--password) the peer takes the token mechanisms
XOAUTH2 and OAUTHBEARER (--token); --offer names the mechanisms it offers.
Each token login's SASL string is logged as `sasl MECHANISM <repr>`.

Every accepted or refused message is written to --out as
peer<pid>-conn<n>-<k>.eml,
and events (auth attempts, messages) are appended to --out/events.txt."""

import argparse
import asyncio
import base64
import json
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Peer:
    def __init__(self, args):
        self.args = args
        self.script = args.script.split(",")
        self.connections = 0

    def event(self, text):
        with open(os.path.join(self.args.out, "events.txt"), "a") as log:
            log.write(text + "\n")

    def behaviour(self, connection):
        return self.script[min(connection, len(self.script)) - 1]


def refusal(behaviour, stage):
    """The reply line when `behaviour` refuses at `stage`, else None."""
    if behaviour in ("451", "554"):
        behaviour = "end:" + behaviour
    refused_stage, _, code = behaviour.partition(":")
    if refused_stage != stage:
        return None
    text = "try again later" if code.startswith("4") else "refused for good"
    return "%s %s.%s.%s %s at %s" % (code, code[0], code[1], code[2], text, stage)


async def closing(server, behaviour, stage):
    """Closes the connection when `behaviour` is to close at `stage`; the
    command then waits for ever, unanswered."""
    if behaviour == "close:" + stage:
        server.peer.event("closed at %s" % stage)
        server.transport.close()
        await asyncio.sleep(3600)


class Handler:
    def __init__(self, peer, connection, behaviour):
        self.peer = peer
        self.connection = connection
        self.behaviour = behaviour
        self.count = 0

    async def token_login(self, server, args, mechanism, expected):
        # The initial response may come with the command or after an empty challenge.
        if len(args) > 1:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except ValueError:
                return AuthResult(success=False, handled=False)
        else:
            blob = await server.challenge_auth("")
            if not isinstance(blob, bytes):
                return AuthResult(success=False, handled=True)
        self.peer.event("sasl %s %r" % (mechanism, blob))
        if self.behaviour != "535" and blob == expected:
            return AuthResult(success=True)
        # RFC 7628: the refusal is a JSON challenge, answered by the client
        # with a dummy response, then the final 535.
        error = json.dumps({"status": "invalid_token", "schemes": "bearer"})
        await server.challenge_auth(error)
        self.peer.event("login refused")
        return AuthResult(success=False, handled=False)

    async def auth_XOAUTH2(self, server, args):
        expected = b"user=%s\x01auth=Bearer %s\x01\x01" % (
            self.peer.args.user.encode(), self.peer.args.token.encode())
        return await self.token_login(server, args, "XOAUTH2", expected)

    async def auth_OAUTHBEARER(self, server, args):
        host, port = server.transport.get_extra_info("sockname")[:2]
        expected = b"n,a=%s,\x01host=%s\x01port=%d\x01auth=Bearer %s\x01\x01" % (
            self.peer.args.user.encode(), host.encode(), port, self.peer.args.token.encode())
        return await self.token_login(server, args, "OAUTHBEARER", expected)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        await closing(server, self.behaviour, "ehlo")
        session.host_name = hostname
        refused = refusal(self.behaviour, "ehlo")
        return [refused] if refused else responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        await closing(server, self.behaviour, "mail")
        refused = refusal(self.behaviour, "mail")
        if refused:
            return refused
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        await closing(server, self.behaviour, "rcpt")
        refused = refusal(self.behaviour, "rcpt")
        if refused:
            return refused
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = "peer%d-conn%d-%d.eml" % (os.getpid(), self.connection, self.count)
        with open(os.path.join(self.peer.args.out, name), "wb") as out:
            out.write(envelope.original_content)
        self.peer.event("message %s from %s to %s answer %s" % (
            name, envelope.mail_from, ",".join(envelope.rcpt_tos), self.behaviour))
        if self.behaviour == "drop":
            server.transport.abort()
            await asyncio.sleep(3600)
        if self.behaviour == "stall":
            await asyncio.sleep(3600)
        return refusal(self.behaviour, "end") or "250 2.0.0 accepted"


class LoggingSMTP(SMTP):
    def __init__(self, peer, connection, behaviour, *args, **kwargs):
        self.peer = peer
        self.connection = connection
        self.behaviour = behaviour
        self.greeted = False
        super().__init__(*args, **kwargs)

    async def push(self, status):
        if not self.greeted:
            self.greeted = True
            status = refusal(self.behaviour, "greeting") or status
            if self.behaviour in ("silent", "tarpit"):
                if self.behaviour == "tarpit":
                    await super().push(status.replace(" ", "-", 1))
                self.peer.event("greeting withheld")
                await asyncio.sleep(3600)
        await super().push(status)

    async def smtp_STARTTLS(self, arg):
        if self.behaviour == "tlsstall":
            await self.push("220 2.0.0 Ready to start TLS")
            self.peer.event("handshake withheld")
            await asyncio.sleep(3600)
        await super().smtp_STARTTLS(arg)

    async def smtp_DATA(self, arg):
        await closing(self, self.behaviour, "data")
        if self.behaviour == "stalldata":
            self.peer.event("stalled at data")
            await asyncio.sleep(3600)
        refused = refusal(self.behaviour, "data")
        if refused and self.envelope.rcpt_tos:
            await self.push(refused)
            return
        await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        if self.behaviour == "quitsilent":
            self.peer.event("quit withheld")
            await asyncio.sleep(3600)
        await super().smtp_QUIT(arg)

    async def smtp_AUTH(self, arg):
        tls = self.transport.get_extra_info("ssl_object") is not None
        self.peer.event("auth over tls %s %s" % (tls, arg.split(" ")[0]))
        await closing(self, self.behaviour, "auth")
        refused = refusal(self.behaviour, "auth")
        if refused:
            await self.push(refused)
            return
        await super().smtp_AUTH(arg)


def authenticator_for(peer, behaviour):
    def authenticate(server, session, envelope, mechanism, auth_data):
        good = (behaviour != "535" and auth_data.login == peer.args.user.encode()
                and auth_data.password == peer.args.password.encode())
        peer.event("login %s" % ("accepted" if good else "refused"))
        return AuthResult(success=good, handled=False)
    return authenticate


def smtp_factory(peer):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(peer.args.cert, peer.args.key)
    offered = peer.args.offer.split(",")
    excluded = [m for m in ("LOGIN", "PLAIN", "XOAUTH2", "OAUTHBEARER") if m not in offered]

    def make():
        peer.connections += 1
        behaviour = peer.behaviour(peer.connections)
        peer.event("new connection %d %s" % (peer.connections, behaviour))
        # With implicit TLS the connection is TLS before aiosmtpd sees it;
        # without TLS at all AUTH is still offered, to tempt a client.
        starttls = None if behaviour == "notls" or peer.args.implicit_tls else context
        return LoggingSMTP(peer, peer.connections, behaviour, Handler(peer, peer.connections, behaviour),
                           tls_context=starttls, require_starttls=starttls is not None,
                           authenticator=authenticator_for(peer, behaviour), auth_require_tls=starttls is not None,
                           auth_exclude_mechanism=excluded, data_size_limit=None)
    return make, context


async def raw_peer(peer, reader, writer):
    """Plain SMTP that hangs up, or stops reading, after a number of data bytes."""
    peer.connections += 1
    behaviour = peer.behaviour(peer.connections)
    kind, _, limit = behaviour.partition(":")
    limit = int(limit)
    writer.write(b"220 raw peer\r\n")
    while True:
        line = await reader.readline()
        if not line:
            return
        verb = line[:4].upper()
        if verb == b"DATA":
            writer.write(b"354 go on\r\n")
            await writer.drain()
            got = len(await reader.read(limit))
            if kind == "hold":
                peer.event("stopped reading after %d bytes" % got)
                await asyncio.sleep(3600)
            peer.event("cut after %d bytes" % got)
            writer.transport.abort()
            return
        if verb == b"QUIT":
            writer.write(b"221 bye\r\n")
            await writer.drain()
            return
        writer.write(b"250 ok\r\n")
        await writer.drain()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--script", default="ok")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="player@example.org")
    parser.add_argument("--password", default="")
    parser.add_argument("--token", default="")
    parser.add_argument("--offer", default="LOGIN,PLAIN,XOAUTH2,OAUTHBEARER")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--raw", action="store_true")
    args = parser.parse_args()
    # Refused handshakes are what some tests are about; no tracebacks for them.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    peer = Peer(args)
    loop = asyncio.get_running_loop()
    if args.raw:
        server = await asyncio.start_server(lambda r, w: raw_peer(peer, r, w), "127.0.0.1", 0)
    else:
        make, context = smtp_factory(peer)
        server = await loop.create_server(make, "127.0.0.1", 0, ssl=context if args.implicit_tls else None)
    print(server.sockets[0].getsockname()[1], flush=True)
    sys.stdout.close()
    await server.serve_forever()


asyncio.run(main())
