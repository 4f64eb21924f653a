#!/usr/bin/env python3
"""One-connection TLS server for the Schannel conformance test, which runs under Wine where no
OpenSSL library exists: certificates from the openssl command, the server from Python's ssl.

usage: tls_server.py WORKDIR VERSION MODE
  VERSION: tls12 | tls13
  MODE:    framed (Content-Length, close alert) | alert (body to the close alert) |
           bare (body to a bare TCP close)
Writes its port to WORKDIR/port once it listens (Wine does not carry a native child's
standard output back), then serves one connection and exits.
"""
import os
import socket
import ssl
import subprocess
import sys


def make_certs(work):
    def run(*args):
        subprocess.run(["/usr/bin/openssl", *args], check=True, capture_output=True)
    ca_key, ca = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    key, cert = os.path.join(work, "leaf.key"), os.path.join(work, "leaf.pem")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", ca_key, "-out", ca, "-subj", "/CN=Korvix Wine Test Authority", "-days", "2")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", key, "-out", cert, "-subj", "/CN=localhost", "-days", "2", "-CA", ca,
        "-CAkey", ca_key, "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1")
    return cert, key


def main():
    work, version, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    cert, key = make_certs(work)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    v = ssl.TLSVersion.TLSv1_3 if version == "tls13" else ssl.TLSVersion.TLSv1_2
    ctx.minimum_version = ctx.maximum_version = v
    ctx.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    with open(os.path.join(work, "port.tmp"), "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
    conn, _ = listener.accept()
    conn.settimeout(20)
    tls = ctx.wrap_socket(conn, server_side=True)
    request = b""
    while b"\r\n\r\n" not in request:
        data = tls.recv(4096)
        if not data:
            return
        request += data
    head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
    if mode == "framed":
        tls.sendall(head + b"Content-Length: 5\r\n\r\nhello")
    else:
        tls.sendall(head + b"\r\nhello")
    if mode == "bare":
        conn.shutdown(socket.SHUT_RDWR)
        conn.close()
        return
    tls.unwrap()
    conn.close()


if __name__ == "__main__":
    main()
