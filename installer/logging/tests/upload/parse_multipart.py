"""Parses a multipart/form-data body with Python's email package and prints
what it found as JSON: the parts' names, file names, content types and
payloads (hex), and any defects the parser reported."""
import email.parser
import email.policy
import json
import sys


def parse(body: bytes, boundary: str) -> dict:
    head = b"Content-Type: multipart/form-data; boundary=\"" + boundary.encode() + b"\"\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    parts = []
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get("Content-Type"),
            "payload": part.get_payload(decode=True).hex(),
        })
    defects = [type(d).__name__ for d in message.defects]
    for part in message.iter_parts():
        defects += [type(d).__name__ for d in part.defects]
    return {"multipart": message.is_multipart(), "parts": parts, "defects": defects,
            "epilogue": message.epilogue, "preamble": message.preamble}


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    print(json.dumps(parse(data, sys.argv[2]), sort_keys=True))
