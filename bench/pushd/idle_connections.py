#!/usr/bin/env python3
"""Opens many provider connections to pushd that send the HTTP/2 preface and then nothing,
from several loopback source addresses, and holds them. Then registers a device on the device
channel, and later counts how many of the held connections pushd has closed.

Usage: idle_connections.py PROVIDER_PORT DEVICE_PORT CA_FILE COUNT SOURCES
Prints "key value" lines for idle-connections.sh.
"""
import asyncio
import base64
import json
import os
import ssl
import sys
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"


def client_context(ca_file, alpn):
    context = ssl.create_default_context(cafile=ca_file)
    if alpn:
        context.set_alpn_protocols(alpn)
    return context


async def open_idle(port, context, source, held, outcome):
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, ssl=context, server_hostname="localhost",
                                    local_addr=(source, 0)), 30)
        writer.write(PREFACE)
        await writer.drain()
        held.append((reader, writer))
        outcome["accepted"] += 1
    except Exception:
        outcome["refused"] += 1


async def register_device(port, context):
    started = time.monotonic()
    reader, writer = await asyncio.wait_for(
        asyncio.open_connection("127.0.0.1", port, ssl=context, server_hostname="localhost"), 10)
    key = base64.b64encode(os.urandom(16)).decode()
    writer.write(("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
    message = json.dumps({"type": "register", "deviceId": "bench-device",
                          "topic": "dev.corvane.Corvane"}).encode()
    mask = os.urandom(4)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(message))
    writer.write(bytes([0x81, 0x80 | len(message)]) + mask + masked)
    header = await asyncio.wait_for(reader.readexactly(2), 10)
    length = header[1] & 0x7F
    if length == 126:
        length = int.from_bytes(await reader.readexactly(2), "big")
    answer = json.loads(await asyncio.wait_for(reader.readexactly(length), 10))
    writer.close()
    return answer.get("type") == "registered", time.monotonic() - started


async def count_open(held):
    still = 0
    for reader, _ in held:
        try:
            # pushd's SETTINGS and any GOAWAY are buffered; an open connection has no EOF.
            while True:
                data = await asyncio.wait_for(reader.read(65536), 0.001)
                if not data:
                    break
        except asyncio.TimeoutError:
            still += 1
        except Exception:
            pass
    return still


async def main():
    provider_port, device_port = int(sys.argv[1]), int(sys.argv[2])
    ca_file, count, sources = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    provider_tls = client_context(ca_file, ["h2"])
    device_tls = client_context(ca_file, None)
    held, outcome = [], {"accepted": 0, "refused": 0}
    started = time.monotonic()
    batch = 500
    for first in range(0, count, batch):
        await asyncio.gather(*(open_idle(provider_port, provider_tls,
                                         "127.0.0.%d" % (2 + index % sources), held, outcome)
                               for index in range(first, min(count, first + batch))))
    print("opened_seconds %.1f" % (time.monotonic() - started))
    print("accepted %d" % outcome["accepted"])
    print("refused %d" % outcome["refused"])
    sys.stdout.flush()
    print("READY", flush=True)
    sys.stdin.readline()  # the script measures pushd now
    registered, seconds = await register_device(device_port, device_tls)
    print("device_registered %s in %.3f s" % (registered, seconds), flush=True)
    sys.stdin.readline()  # after the deadline
    print("still_open %d" % await count_open(held), flush=True)


asyncio.run(main())
