"""Clients that log in to a server on 127.0.0.1 and search, over and over, until a file exists.

   python3 login_search_clients.py PORT STOP_FILE CLIENTS NICK_PREFIX

Each client connects (again and again while nothing listens yet), logs in under a name of its
own, sends three searches, reads each to its end, and leaves; then does the same under its next
name. On the stop file's appearance each ends, and the run prints "logins=N searches=N": the
logins the server acknowledged and the searches it answered to the end.
"""

import os
import socket
import struct
import sys
import threading
import time

LOGIN, LOGIN_ACK, ERROR = 2, 3, 0
SEARCH, SEARCH_END = 200, 202
ANSWER_BOUND_S = 5.0

port, stop_file, clients, prefix = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
counts_lock = threading.Lock()
counts = {"logins": 0, "searches": 0}


def frame(kind, payload):
    data = payload.encode()
    return struct.pack("<HH", len(data), kind) + data


def read_exact(sock, size):
    data = b""
    while len(data) < size:
        piece = sock.recv(size - len(data))
        if not piece:
            raise ConnectionError("closed")
        data += piece
    return data


def next_frame(sock):
    size, kind = struct.unpack("<HH", read_exact(sock, 4))
    return kind, read_exact(sock, size)


def answer_of(sock, wanted):
    """The first frame of one of the wanted kinds."""
    while True:
        kind, _ = next_frame(sock)
        if kind in wanted:
            return kind


def stopped():
    return os.path.exists(stop_file)


def session(number, turn):
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_BOUND_S)
    except OSError:
        time.sleep(0.01)  # not listening yet, or no longer
        return
    with sock:
        try:
            sock.sendall(frame(LOGIN, f'{prefix}{number}x{turn} pw 0 "load 1.0" 3'))
            if answer_of(sock, {LOGIN_ACK, ERROR}) != LOGIN_ACK:
                return
            with counts_lock:
                counts["logins"] += 1
            for query in ("abc", "load", "torn"):
                sock.sendall(frame(SEARCH, f'FILENAME CONTAINS "{query}" MAX_RESULTS 10'))
                answer_of(sock, {SEARCH_END})
                with counts_lock:
                    counts["searches"] += 1
        except (OSError, ConnectionError):
            return  # the server stopping under the client


def client(number):
    turn = 0
    while not stopped():
        session(number, turn)
        turn += 1


threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(f"logins={counts['logins']} searches={counts['searches']}")
