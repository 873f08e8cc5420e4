#!/usr/bin/python3
"""Reads an exported mail with Python's own email package, independent of
GMime, and reports what a mail program would show: JSON on stdout, the
first attachment's decoded bytes written to the path given."""
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
attachments = list(message.iter_attachments())
part = attachments[0] if attachments else None
if part is not None:
    with open(sys.argv[2], "wb") as out:
        out.write(part.get_payload(decode=True))
parts = list(message.walk())


def addresses(field):
    return [a.addr_spec for a in message[field].addresses] if message[field] is not None else []


json.dump({
    "to": addresses("To"),
    "cc": addresses("Cc"),
    "bcc": message["Bcc"] is not None,
    "subject": str(message["Subject"]),
    "date": message["Date"].datetime.isoformat() if message["Date"] is not None else None,
    "mime_version": str(message["MIME-Version"]),
    "message_id": str(message["Message-ID"]),
    "content_type": message.get_content_type(),
    "attachments": len(attachments),
    "filename": part.get_filename() if part else None,
    "filenames": [p.get_filename() for p in attachments],
    "encoding": part["Content-Transfer-Encoding"] if part else None,
    "part_type": part.get_content_type() if part else None,
    "headers": sorted({name.lower() for p in parts for name in p.keys()}),
    "longest_boundary": max((len(p.get_boundary()) for p in parts if p.get_boundary()), default=0),
    "defects": sum(len(p.defects) for p in parts),
}, sys.stdout, ensure_ascii=False)
