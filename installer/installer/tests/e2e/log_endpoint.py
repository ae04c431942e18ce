#!/usr/bin/env python3
"""A local stand-in for the maker's log endpoint: HTTPS on localhost, POST
/installer/log with multipart/form-data, each body read back with Python's
email parser. Used by the end-to-end scenarios and by the demo."""
import email.parser
import email.policy
import http.server
import ssl
import sys
import threading
import zlib


def inflate_all(data):
    """The text of concatenated zlib streams, or None when the data is not such."""
    out = b""
    try:
        while data:
            d = zlib.decompressobj()
            out += d.decompress(data)
            if not d.eof:
                return None
            data = d.unused_data
    except zlib.error:
        return None
    return out.decode("utf-8", "replace")


class Endpoint:
    def __init__(self, port, certfile, keyfile, on_upload=None):
        self.uploads = []  # (updater_id, file name, content bytes)
        self.lock = threading.Lock()
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("content-length", "0")))
                head = ("Content-Type: %s\r\n\r\n" % self.headers.get("content-type", "")).encode()
                msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
                fields = {}
                for part in msg.iter_parts():
                    name = part.get_param("name", header="content-disposition")
                    fields[name] = (part.get_filename(), part.get_payload(decode=True))
                ok = self.path == "/installer/log" and "updater_id" in fields and "file" in fields
                if ok:
                    record = (fields["updater_id"][1].decode(), fields["file"][0], fields["file"][1])
                    with endpoint.lock:
                        endpoint.uploads.append(record)
                    if on_upload:
                        on_upload(record)
                self.send_response(200 if ok else 400)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(certfile, keyfile)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    port, certfile, keyfile = int(sys.argv[1]), sys.argv[2], sys.argv[3]

    def show(record):
        updater_id, name, content = record
        text = inflate_all(content) if not name.startswith("tvl_trace_") else content.decode("utf-8", "replace")
        print("-- received %s (updater id %s), %d bytes%s:" % (
            name, updater_id, len(content), ", decompressed" if not name.startswith("tvl_trace_") else ""))
        sys.stdout.write(text if text is not None else "(not zlib)\n")
        sys.stdout.flush()

    Endpoint(port, certfile, keyfile, on_upload=show)
    print("log endpoint listening on https://localhost:%d/installer/log" % port, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
