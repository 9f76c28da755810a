"""Answers whose body misbehaves, for the companion's bounds on what it reads.

  "endless"    no length, "[" then spaces until the client leaves
  "announced"  a Content-Length far over any bound, then that many bytes
  "chunked"    chunked, "[" then spaces in chunks until the client leaves
  "trickle"    no length, "[" then one space a second

Every shape gives up after SECONDS, whatever the client does.
"""
import time

SHAPES = ("endless", "announced", "chunked", "trickle")
SECONDS = 60
ANNOUNCED = 64 << 20
PIECE = b" " * 65536


def send(handler, shape, status=200):
    """Answers with a body of that shape; False when the shape is unknown."""
    if shape not in SHAPES:
        return False
    handler.send_response(status)
    handler.send_header("Content-Type", "application/json")
    if shape == "announced":
        handler.send_header("Content-Length", str(ANNOUNCED))
    elif shape == "chunked":
        handler.send_header("Transfer-Encoding", "chunked")
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.close_connection = True
    until = time.monotonic() + SECONDS
    sent = 0
    try:
        handler.wfile.write(b"[" if shape != "chunked" else b"1\r\n[\r\n")
        handler.wfile.flush()
        while time.monotonic() < until and (shape != "announced" or sent < ANNOUNCED - 1):
            if shape == "trickle":
                time.sleep(1)
                handler.wfile.write(b" ")
            elif shape == "chunked":
                handler.wfile.write(b"%x\r\n" % len(PIECE) + PIECE + b"\r\n")
            else:
                handler.wfile.write(PIECE[:ANNOUNCED - 1 - sent] if shape == "announced" else PIECE)
            handler.wfile.flush()
            sent += 1 if shape == "trickle" else len(PIECE)
    except (OSError, ValueError):
        pass  # the client cut the transfer: what the shape is there for
    return True
