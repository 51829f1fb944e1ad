#!/usr/bin/env python3
"""A client of a platform/xpc service written from README.md alone.

Usage: xpc_client.py SOCKET_PATH
Sends one echo request carrying a number, a string, booleans, data, an array, a nested
dictionary and a sealed memfd; checks the reply (the echoed values, the service's write into
the memfd, its own shared memory and surface) and prints "ok".
"""
import fcntl
import mmap
import os
import socket
import struct
import sys

HEADER = struct.Struct("<4sHHQQII")


def enc(value, fds):
    if isinstance(value, bool):
        return b"\x05" + (b"\x01" if value else b"\x00")
    if isinstance(value, int):
        return b"\x03" + struct.pack("<Q", value)
    if isinstance(value, str):
        raw = value.encode() + b"\x00"
        return b"\x04" + struct.pack("<I", len(raw)) + raw
    if isinstance(value, bytes):
        return b"\x06" + struct.pack("<I", len(value)) + value
    if isinstance(value, list):
        return b"\x02" + struct.pack("<I", len(value)) + b"".join(enc(v, fds) for v in value)
    if isinstance(value, dict):
        out = b"\x01" + struct.pack("<I", len(value))
        for k, v in value.items():
            kb = k.encode()
            out += bytes([len(kb)]) + kb + enc(v, fds)
        return out
    if isinstance(value, Shmem):
        fds.append(value.fd)
        return b"\x07" + bytes([len(fds) - 1]) + struct.pack("<QQ", 0, value.size)
    raise TypeError(value)


class Shmem:
    def __init__(self, fd, size):
        self.fd, self.size = fd, size


class Surface:
    def __init__(self, fd, size, width, height):
        self.fd, self.size, self.width, self.height = fd, size, width, height


def dec(body, pos, fds):
    tag = body[pos]
    pos += 1
    if tag == 1:
        (n,) = struct.unpack_from("<I", body, pos)
        pos += 4
        out = {}
        for _ in range(n):
            klen = body[pos]
            key = body[pos + 1 : pos + 1 + klen].decode()
            out[key], pos = dec(body, pos + 1 + klen, fds)
        return out, pos
    if tag == 2:
        (n,) = struct.unpack_from("<I", body, pos)
        pos += 4
        out = []
        for _ in range(n):
            v, pos = dec(body, pos, fds)
            out.append(v)
        return out, pos
    if tag == 3:
        return struct.unpack_from("<Q", body, pos)[0], pos + 8
    if tag == 4:
        (n,) = struct.unpack_from("<I", body, pos)
        raw = body[pos + 4 : pos + 4 + n]
        assert raw[-1:] == b"\x00"
        return raw[:-1].decode(), pos + 4 + n
    if tag == 5:
        return body[pos] == 1, pos + 1
    if tag == 6:
        (n,) = struct.unpack_from("<I", body, pos)
        return bytes(body[pos + 4 : pos + 4 + n]), pos + 4 + n
    if tag == 7:
        index = body[pos]
        offset, size = struct.unpack_from("<QQ", body, pos + 1)
        assert offset == 0
        return Shmem(fds[index], size), pos + 17
    if tag == 8:
        index = body[pos]
        size, width, height, _bpr, _bpe, _fmt = struct.unpack_from("<QIIIII", body, pos + 1)
        return Surface(fds[index], size, width, height), pos + 29
    raise ValueError("tag %d" % tag)


def recv_exact(sock, n, fds):
    data = b""
    while len(data) < n:
        chunk, got, _flags, _addr = socket.recv_fds(sock, n - len(data), 8)
        if not chunk:
            raise EOFError
        fds.extend(got)
        data += chunk
    return data


def main():
    path = sys.argv[1]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)

    size = 3 * 4096
    memfd = os.memfd_create("client", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
    os.ftruncate(memfd, size)
    fcntl.fcntl(memfd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK)
    mine = mmap.mmap(memfd, size)
    mine[0] = 0x42

    request = {
        "op": "echo",
        "n": 0xFFFFFFFFE00002BC,
        "s": "h\u00e9llo",
        "t": True,
        "f": False,
        "d": bytes(range(256)),
        "a": [1, 2, 3],
        "inner": {"deep": "value"},
        "shmem": Shmem(memfd, size),
    }
    fds = []
    body = enc(request, fds)
    header = HEADER.pack(b"QXPC", 1, 2, 7, 0, len(body), len(fds))
    socket.send_fds(sock, [header + body], fds)

    got = []
    magic, version, kind, _id, reply_to, length, count = HEADER.unpack(
        recv_exact(sock, HEADER.size, got)
    )
    assert (magic, version, kind, reply_to) == (b"QXPC", 1, 3, 7), (magic, version, kind, reply_to)
    before_body = len(got)
    assert before_body == count, (before_body, count)
    reply, end = dec(recv_exact(sock, length, got), 0, got)
    assert end == length

    for key in ("op", "n", "s", "t", "f", "d", "a", "inner"):
        assert reply[key] == request[key], (key, reply[key], request[key])
    assert reply["shmemFirst"] == 0x42
    assert mine[size - 1] == 0x77, "the service's write is not visible"
    assert reply["pid"] == os.getpid() and reply["uid"] == os.getuid()

    server = reply["serverShmem"]
    view = mmap.mmap(server.fd, server.size, prot=mmap.PROT_READ)
    assert view[0] == 0xA5 and view[server.size - 1] == 0xA5
    surface = reply["serverSurface"]
    assert surface.size == surface.width * surface.height * 4
    pixels = mmap.mmap(surface.fd, surface.size, prot=mmap.PROT_READ)
    assert pixels[0] == 0x3C and pixels[surface.size - 1] == 0x3C
    seals = fcntl.fcntl(server.fd, fcntl.F_GET_SEALS)
    assert seals & fcntl.F_SEAL_SHRINK
    print("ok")


if __name__ == "__main__":
    main()
