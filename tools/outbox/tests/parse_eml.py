#!/usr/bin/python3
"""Reads an exported mail with Python's own email package, independent of
GMime, and reports what a mail program would show: JSON on stdout, the
attachment's decoded bytes written to the path given."""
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
json.dump({
    "to": [a.addr_spec for a in message["To"].addresses],
    "subject": str(message["Subject"]),
    "date": message["Date"] is not None,
    "mime_version": str(message["MIME-Version"]),
    "message_id": str(message["Message-ID"]),
    "attachments": len(attachments),
    "filename": part.get_filename() if part else None,
    "encoding": part["Content-Transfer-Encoding"] if part else None,
    "disposition_raw": part.get("Content-Disposition").__str__() if part else None,
    "defects": len(message.defects) + (len(part.defects) if part else 0),
}, sys.stdout, ensure_ascii=False)
