#!/usr/bin/env python3
"""Local TLS peer for the HTTPS client tests.

  tls_server.py start STATE_DIR [WINE_RUN WINEPREFIX]
                                             make certificates, trust the test CA
                                             in the Wine prefix, start the server
  tls_server.py stop STATE_DIR               stop it

The server listens on 127.0.0.1 with ephemeral ports, written to
STATE_DIR/ports.txt as "name port" lines:
  main       certificate for localhost from the trusted test CA
  untrusted  certificate for localhost from a CA nobody trusts
  wronghost  certificate for another name from the trusted CA
  expired    expired certificate for localhost from the trusted CA
  tls13      like main, but accepts TLS 1.3 only
  hugemsg    raw TCP: after the ClientHello, a handshake message that still
             lacks 1048576 bytes
  edgemsg    raw TCP: the same, lacking 1048575 bytes

Request paths are /TOKEN/BEHAVIOUR[/ARG], the behaviours of respond(); a
server built on this one may choose them otherwise (see serve_http). Every
request is recorded before it is answered: STATE_DIR/records/TOKEN.N.raw holds
its exact bytes and TOKEN.N.meta what Python's email parser made of its head
and multipart body.
"""
import email.parser
import email.policy
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import hashlib
import secrets

LIMIT = 1048576
# Pieces an endless body sends at most, should the client never give up.
ENDLESS_PIECES = 100000


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


# ---------------------------------------------------------------- certificates

def make_ca(d, name):
    key, cert = f"{d}/{name}.key", f"{d}/{name}.pem"
    cn = f"Tarvelo Test {name} {secrets.token_hex(6)}"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
        "-days", "30", "-subj", f"/CN={cn}", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def make_leaf(d, name, ca, host, start="20240101000000Z", end=None):
    """A server certificate signed by `ca`, valid from `start` to `end`."""
    if end is None:
        end = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + 30 * 86400))
    ca_key, ca_cert = ca
    work = f"{d}/ca-{name}"
    os.makedirs(f"{work}/new", exist_ok=True)
    open(f"{work}/index.txt", "w").close()
    with open(f"{work}/serial", "w") as f:
        f.write(secrets.token_hex(8).upper() + "\n")
    with open(f"{work}/ca.cnf", "w") as f:
        f.write(f"""[ca]
default_ca = test
[test]
database = {work}/index.txt
new_certs_dir = {work}/new
serial = {work}/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:{host}
""")
    key, csr, cert = f"{d}/{name}.key", f"{d}/{name}.csr", f"{d}/{name}.pem"
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={host}")
    run("openssl", "ca", "-batch", "-config", f"{work}/ca.cnf", "-extensions", "ext", "-cert", ca_cert,
        "-keyfile", ca_key, "-in", csr, "-out", cert, "-startdate", start, "-enddate", end, "-notext")
    with open(cert, "a") as f, open(ca_cert) as c:
        f.write(c.read())  # serve the chain
    return key, cert


def der_of(pem_path):
    out = subprocess.run(["openssl", "x509", "-in", pem_path, "-outform", "DER"], check=True,
                         stdout=subprocess.PIPE).stdout
    return out


def root_store_reg(der):
    """A .reg that puts the certificate into the user's ROOT store: the Blob
    value holds serialized properties 3 (SHA-1 hash) and 32 (the DER)."""
    sha1 = hashlib.sha1(der).digest()

    def prop(pid, data):
        return pid.to_bytes(4, "little") + (1).to_bytes(4, "little") + len(data).to_bytes(4, "little") + data

    blob = prop(3, sha1) + prop(32, der)
    hexed = ",".join(f"{b:02x}" for b in blob)
    return ("Windows Registry Editor Version 5.00\r\n\r\n"
            f"[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\{sha1.hex().upper()}]\r\n"
            f"\"Blob\"=hex:{hexed}\r\n")


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---------------------------------------------------------------------- server

class Recorder:
    def __init__(self, d):
        self.dir = f"{d}/records"
        os.makedirs(self.dir, exist_ok=True)
        self.lock = threading.Lock()
        self.counts = {}
        self.next_conn = 0

    def conn_id(self):
        with self.lock:
            self.next_conn += 1
            return self.next_conn

    def record(self, token, raw, meta):
        with self.lock:
            n = self.counts.get(token, 0) + 1
            self.counts[token] = n
        base = f"{self.dir}/{token}.{n}"
        with open(base + ".raw.tmp", "wb") as f:
            f.write(raw)
        with open(base + ".meta.tmp", "w", encoding="utf-8") as f:
            f.write(meta)
        os.replace(base + ".raw.tmp", base + ".raw")
        os.replace(base + ".meta.tmp", base + ".meta")


def describe_request(conn_id, head, body):
    """What Python's email package reads in the request: head fields in order
    and the parts of the multipart body."""
    lines = [f"conn {conn_id}"]
    request_line, _, fields = head.partition(b"\r\n")
    lines.append("request " + request_line.decode("latin-1"))
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(fields + b"\r\n\r\n", headersonly=True)
    for name, value in msg.raw_items():
        lines.append(f"header {name}: {value}")
    whole = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(fields + b"\r\n\r\n" + body)
    if whole.is_multipart():
        parts = list(whole.iter_parts())
        lines.append(f"multipart parts={len(parts)} defects={len(whole.defects)}")
        for p in parts:
            payload = p.get_payload(decode=True) or b""
            lines.append(f"part name={p.get_param('name', header='content-disposition')} "
                         f"filename={p.get_filename()} size={len(payload)} "
                         f"sha1={hashlib.sha1(payload).hexdigest()}")
    else:
        lines.append("multipart none")
    return "\n".join(lines) + "\n"


def read_request(sock, pending):
    """One request from the connection: (head, body, rest) or None at its end."""
    data = pending
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, data = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(data) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    return head, data[:length], data[length:]


def hold_until_closed(sock, seconds=30):
    sock.settimeout(seconds)
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


def send_endlessly(sock, head, piece, gap_ms):
    """The head, then `piece` every gap_ms until the client goes away (the
    send then fails)."""
    sock.sendall(head)
    for _ in range(ENDLESS_PIECES):
        sock.sendall(piece)
        time.sleep(int(gap_ms) / 1000)


def respond(sock, behaviour, arg):
    """Answers one request. Returns False when the connection must end."""
    if behaviour == "ok":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
    elif behaviour == "status":
        code = int(arg)
        if code in (204, 304):
            sock.sendall(f"HTTP/1.1 {code} Status\r\n\r\n".encode())
        else:
            body = b"body of status " + arg.encode()
            sock.sendall(f"HTTP/1.1 {code} Status\r\nLocation: /elsewhere\r\nContent-Length: {len(body)}\r\n\r\n"
                         .encode() + body)
    elif behaviour == "chunked":
        sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        for i in range(1, 6):
            sock.sendall(f"{i * 1000:x};ext=1\r\n".encode() + bytes([65 + i]) * (i * 1000) + b"\r\n")
        sock.sendall(b"0\r\nX-Trailer: done\r\n\r\n")
    elif behaviour == "continue":
        sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        time.sleep(0.05)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    elif behaviour == "interim":
        # An interim answer with status arg, then the final one.
        sock.sendall(f"HTTP/1.1 {int(arg)} Interim\r\nX-Interim: yes\r\n\r\n".encode())
        time.sleep(0.05)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    elif behaviour == "big":
        size = int(arg)
        sock.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {size}\r\n\r\n".encode())
        piece = b"x" * 65536
        left = size
        while left:
            n = min(left, len(piece))
            sock.sendall(piece[:n])
            left -= n
    elif behaviour == "cut":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"y" * 10)
        time.sleep(0.05)
        return False
    elif behaviour == "cut-chunked":
        sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly part")
        time.sleep(0.05)
        return False
    elif behaviour == "close-before":
        return False
    elif behaviour == "close-after":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
        time.sleep(0.05)
        return False
    elif behaviour == "hang":
        hold_until_closed(sock)
        return False
    elif behaviour == "stall-body":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"s" * 10)
        hold_until_closed(sock)
        return False
    elif behaviour == "slow-body":
        # Head at once, then the body in pieces arg ms apart.
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
        for c in b"slow!":
            time.sleep(int(arg) / 1000)
            sock.sendall(bytes([c]))
    elif behaviour == "delay":
        time.sleep(int(arg) / 1000)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
    elif behaviour == "late-head":
        # The head after arg ms, then the body in pieces 300 ms apart: 1.5 s
        # in all, so a client's deadline can fall well inside it.
        time.sleep(int(arg) / 1000)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
        for c in b"late!":
            time.sleep(0.3)
            sock.sendall(bytes([c]))
    elif behaviour == "endless-chunked":
        # A chunked body that never ends.
        send_endlessly(sock, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", b"5\r\nmore!\r\n", arg)
        return False
    elif behaviour == "trickle":
        # A body that would take days: one byte at a time.
        send_endlessly(sock, b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", b"t", arg)
        return False
    else:
        sock.sendall(b"HTTP/1.1 400 Unknown\r\nContent-Length: 0\r\n\r\n")
    return True


def path_behaviour(token, behaviour, arg, head, body):
    """The behaviour and argument the request path names."""
    return behaviour, arg


def serve_http(sock, recorder, choose=path_behaviour):
    """Reads, records and answers the requests of one connection until either
    side ends it. choose(token, behaviour, arg, head, body) gives the
    (behaviour, arg) a request is answered with, from what its path names."""
    conn_id = recorder.conn_id()
    pending = b""
    try:
        while True:
            req = read_request(sock, pending)
            if req is None:
                return
            head, body, pending = req
            path = head.split(b" ")[1].decode("latin-1") if head.count(b" ") >= 2 else "/"
            pieces = path.split("?")[0].strip("/").split("/")
            token = pieces[0] or "none"
            behaviour = pieces[1] if len(pieces) > 1 else ""
            arg = pieces[2] if len(pieces) > 2 else ""
            recorder.record(token, head + b"\r\n\r\n" + body, describe_request(conn_id, head, body))
            behaviour, arg = choose(token, behaviour, arg, head, body)
            if not respond(sock, behaviour, arg):
                return
    except (OSError, ValueError):
        return
    finally:
        try:
            sock.close()
        except OSError:
            pass


def tls_connection(raw, context, recorder, choose):
    raw.settimeout(60)
    try:
        sock = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError):
        raw.close()
        return
    serve_http(sock, recorder, choose)


def raw_oversized(raw, missing):
    """Reads the ClientHello, then sends a ServerHello message that still
    lacks `missing` bytes, and waits for the client to give up."""
    raw.settimeout(30)
    try:
        header = b""
        while len(header) < 5:
            chunk = raw.recv(5 - len(header))
            if not chunk:
                return
            header += chunk
        left = int.from_bytes(header[3:5], "big")
        while left:
            chunk = raw.recv(left)
            if not chunk:
                return
            left -= len(chunk)
        sent = 100
        message = bytes([2]) + (missing + sent).to_bytes(3, "big") + b"\x03\x03" + b"\x00" * (sent - 2)
        raw.sendall(bytes([22, 3, 3]) + len(message).to_bytes(2, "big") + message)
        hold_until_closed(raw)
    except OSError:
        pass
    finally:
        raw.close()


def listen(handler):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)

    def loop():
        while True:
            conn, _ = s.accept()
            threading.Thread(target=handler, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return s.getsockname()[1]


def tls_context(leaf, tls13_only=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(leaf[1], leaf[0])
    if tls13_only:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    else:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def serve(d, choose=path_behaviour):
    recorder = Recorder(d)
    certs = f"{d}/certs"
    leaves = {name: (f"{certs}/{name}.key", f"{certs}/{name}.pem")
              for name in ("localhost", "untrusted", "wronghost", "expired")}
    ports = {}
    for name, leaf, only13 in (("main", "localhost", False), ("untrusted", "untrusted", False),
                               ("wronghost", "wronghost", False), ("expired", "expired", False),
                               ("tls13", "localhost", True)):
        ctx = tls_context(leaves[leaf], only13)
        ports[name] = listen(lambda c, ctx=ctx: tls_connection(c, ctx, recorder, choose))
    ports["hugemsg"] = listen(lambda c: raw_oversized(c, LIMIT))
    ports["edgemsg"] = listen(lambda c: raw_oversized(c, LIMIT - 1))
    with open(f"{d}/ports.tmp", "w") as f:
        for name, port in ports.items():
            f.write(f"{name} {port}\n")
    os.replace(f"{d}/ports.tmp", f"{d}/ports.txt")
    # A forgotten server ends by itself.
    time.sleep(1800)


def start(d, wine_run, prefix):
    stop(d)
    certs = f"{d}/certs"
    trusted = (f"{certs}/trusted-ca.key", f"{certs}/trusted-ca.pem")
    done = f"{certs}/done"
    # Certificates are made once a day per build tree: key generation is slow.
    if not os.path.exists(done) or time.time() - os.path.getmtime(done) > 86400:
        subprocess.run(["rm", "-rf", certs], check=True)
        os.makedirs(certs)
        make_ca(certs, "trusted-ca")
        stranger = make_ca(certs, "untrusted-ca")
        make_leaf(certs, "localhost", trusted, "localhost")
        make_leaf(certs, "untrusted", stranger, "localhost")
        make_leaf(certs, "wronghost", trusted, "not-localhost.test")
        make_leaf(certs, "expired", trusted, "localhost", start="20200101000000Z", end="20210101000000Z")
        open(done, "w").close()
    for stale in ("records", "ports.txt"):
        subprocess.run(["rm", "-rf", f"{d}/{stale}"], check=True)
    if wine_run:
        der = der_of(trusted[1])
        try:
            with open(f"{prefix}/user.reg", encoding="utf-8", errors="replace") as f:
                imported = hashlib.sha1(der).hexdigest().upper() in f.read()
        except OSError:
            imported = False
        if not imported:  # starting Wine for the import takes seconds
            reg = f"{certs}/trusted-ca.reg"
            with open(reg, "w", newline="") as f:
                f.write(root_store_reg(der))
            run(wine_run, "reg", "import", wine_path(reg))
    log = open(f"{d}/server.log", "wb")
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", d], stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, start_new_session=True)
    with open(f"{d}/server.pid", "w") as f:
        f.write(str(proc.pid))
    for _ in range(200):
        if os.path.exists(f"{d}/ports.txt"):
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    sys.stderr.write("server did not start:\n" + open(f"{d}/server.log").read())
    return 1


def stop(d):
    try:
        pid = int(open(f"{d}/server.pid").read())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.remove(f"{d}/server.pid")
    return 0


def main():
    cmd, d = sys.argv[1], os.path.abspath(sys.argv[2])
    if cmd == "start":
        return start(d, sys.argv[3] if len(sys.argv) > 3 else "", sys.argv[4] if len(sys.argv) > 4 else "")
    if cmd == "stop":
        return stop(d)
    if cmd == "serve":
        serve(d)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
