#!/usr/bin/env python3
"""Many slow or idle connections to a host on loopback, for bench/host/run.sh.

  slow_clients.py trickle PORT COUNT SECONDS INTERVAL
      COUNT connections that each send a request head one byte every INTERVAL
      seconds; a connection the host closes is opened again. Ends after SECONDS.
  slow_clients.py idle PORT COUNT SECONDS PATH
      COUNT keep-alive connections that each get PATH once and then stay idle;
      prints "ready N" (N answered) once all have been answered, ends after SECONDS.
"""
import asyncio
import sys
import time

HOST = "127.0.0.1"


async def trickle(port, interval, until, counter):
    head = b"GET /bench/Line.asp HTTP/1.1\r\nHost: q\r\nX-Slow: " + b"x" * 4096
    while time.monotonic() < until:
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
        except OSError:
            await asyncio.sleep(interval)
            continue
        counter[0] += 1
        try:
            for i in range(len(head)):
                if time.monotonic() >= until:
                    break
                writer.write(head[i:i + 1])
                await writer.drain()
                if reader.at_eof():
                    break
                await asyncio.sleep(interval)
        except OSError:
            pass
        finally:
            writer.close()


async def idle(port, path, ready):
    reader, writer = await asyncio.open_connection(HOST, port)
    writer.write(f"GET {path} HTTP/1.1\r\nHost: q\r\n\r\n".encode())
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    await reader.readexactly(length)
    ready[0] += 1
    return writer


async def main():
    mode, port, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    until = time.monotonic() + seconds
    if mode == "trickle":
        interval = float(sys.argv[5])
        counter = [0]

        async def spread(i):
            await asyncio.sleep(interval * i / count)  # not all bytes in the same instant
            await trickle(port, interval, until, counter)

        await asyncio.gather(*(spread(i) for i in range(count)))
        print(f"connections opened {counter[0]}", flush=True)
    else:
        path = sys.argv[5]
        ready = [0]
        writers = []
        # In batches, so that the listen queue is not flooded.
        for start in range(0, count, 500):
            batch = [idle(port, path, ready) for _ in range(start, min(count, start + 500))]
            for result in await asyncio.gather(*batch, return_exceptions=True):
                if not isinstance(result, BaseException):
                    writers.append(result)
        print(f"ready {ready[0]}", flush=True)
        await asyncio.sleep(max(0.0, until - time.monotonic()))
        for writer in writers:
            writer.close()


asyncio.run(main())
