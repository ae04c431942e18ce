#!/usr/bin/env python3
"""The log endpoint for the upload tests: the HTTPS client's test server with
one more behaviour, chosen per uploaded file.

  upload_server.py start STATE_DIR [WINE_RUN WINEPREFIX]
  upload_server.py stop STATE_DIR

A request to /TOKEN/plan is answered as STATE_DIR/plans/TOKEN.txt says for
the file name that Python's email parser finds in the multipart body; each
line there reads "FILENAME BEHAVIOUR [ARG]" with the behaviours of
tls_server.py (ok, status N, delay MS, hang, cut, slow-body MS, ...). Names
without a line get "ok". Every request is recorded as tls_server.py does.
"""
import email.parser
import email.policy
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
import tls_server as base  # noqa: E402

STATE = None


def uploaded_file_name(head, body):
    fields = head.partition(b"\r\n")[2]
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(fields + b"\r\n\r\n" + body)
    if not message.is_multipart():
        return None
    for part in message.iter_parts():
        if part.get_param("name", header="content-disposition") == "file":
            return part.get_filename()
    return None


def planned(token, file_name):
    try:
        with open(f"{STATE}/plans/{token}.txt", encoding="utf-8") as f:
            for line in f:
                words = line.split()
                if len(words) >= 2 and words[0] == file_name:
                    return words[1], (words[2] if len(words) > 2 else "")
    except OSError:
        pass
    return "ok", ""


def choose(token, behaviour, arg, head, body):
    """The plan's behaviour for a /TOKEN/plan request, the path's otherwise."""
    if behaviour == "plan":
        return planned(token, uploaded_file_name(head, body))
    return behaviour, arg


def main():
    global STATE
    cmd, STATE = sys.argv[1], os.path.abspath(sys.argv[2])
    # The base server starts "<its __file__> serve DIR": make that this script.
    base.__file__ = os.path.abspath(__file__)
    if cmd == "start":
        os.makedirs(f"{STATE}/plans", exist_ok=True)
        # The rest goes to the base server as its own start arguments.
        return base.start(STATE, *sys.argv[3:])
    if cmd == "stop":
        return base.stop(STATE)
    if cmd == "serve":
        base.serve(STATE, choose)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
