#!/usr/bin/env python3
"""A client of PellorinHardwareXPCService written from platform/xpc/README.md and the message
keys alone: a handshake, an open of the first card, a read of its output conversion setting
(method 104, one scalar). Usage: service_client.py SOCKET_PATH. Prints "ok"."""
import socket
import struct
import sys

HEADER = struct.Struct("<4sHHQQII")
TYPE = "QMH Message type"


def enc(value):
    if isinstance(value, int):
        return b"\x03" + struct.pack("<Q", value)
    if isinstance(value, str):
        raw = value.encode() + b"\x00"
        return b"\x04" + struct.pack("<I", len(raw)) + raw
    out = b"\x01" + struct.pack("<I", len(value))
    for k, v in value.items():
        out += bytes([len(k)]) + k.encode() + enc(v)
    return out


def dec(body, pos):
    tag = body[pos]
    pos += 1
    if tag == 1:
        (n,) = struct.unpack_from("<I", body, pos)
        pos += 4
        out = {}
        for _ in range(n):
            klen = body[pos]
            key = body[pos + 1 : pos + 1 + klen].decode()
            out[key], pos = dec(body, pos + 1 + klen)
        return out, pos
    if tag == 2:
        (n,) = struct.unpack_from("<I", body, pos)
        pos += 4
        out = []
        for _ in range(n):
            v, pos = dec(body, pos)
            out.append(v)
        return out, pos
    if tag == 3:
        return struct.unpack_from("<Q", body, pos)[0], pos + 8
    raise ValueError("tag %d" % tag)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def ask(sock, request_id, request):
    body = enc(request)
    sock.sendall(HEADER.pack(b"QXPC", 1, 2, request_id, 0, len(body), 0) + body)
    magic, version, kind, _id, reply_to, length, count = HEADER.unpack(
        recv_exact(sock, HEADER.size)
    )
    assert (magic, version, kind, reply_to, count) == (b"QXPC", 1, 3, request_id, 0)
    reply, end = dec(recv_exact(sock, length), 0)
    assert end == length
    return reply


def main():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(sys.argv[1])
    reply = ask(sock, 1, {TYPE: 2})
    assert reply == {TYPE: 3, "Version": 1}, reply
    reply = ask(sock, 2, {TYPE: 4, "Name": "com_quillmarsh_design_iokit_PellorinDriver", "Instance": 0})
    assert reply == {TYPE: 1, "IOReturn": 0}, reply
    reply = ask(sock, 3, {TYPE: 12, "Method": 104, "ReadScalarElemCount": 1})
    assert reply[TYPE] == 13 and reply["IOReturn"] == 0, reply
    assert len(reply["ReadScalarArray"]) == 1, reply
    # Two scalars from a method that gives one: refused, sign-extended 0xE00002C2.
    reply = ask(sock, 4, {TYPE: 12, "Method": 104, "ReadScalarElemCount": 2})
    assert reply["IOReturn"] == 0xFFFFFFFFE00002C2 and reply["ReadScalarArray"] == [], reply
    print("ok")


if __name__ == "__main__":
    main()
