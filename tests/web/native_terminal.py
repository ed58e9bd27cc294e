#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal set as a Linux terminal is by default (canonical
lines, Enter read as a line feed, Backspace and Ctrl+U editing, Ctrl+D as end of data),
except that it echoes nothing and translates no output byte. Types standard input into
it, then copies everything the program writes to the terminal to standard output.

    native_terminal.py PROGRAM [ARGUMENT ...] < KEYS > CONSOLE_BYTES
"""
import os
import pty
import re
import select
import sys
import termios


def main():
    keys = sys.stdin.buffer.read()
    pid, master = pty.fork()
    if pid == 0:
        attributes = termios.tcgetattr(0)
        attributes[1] &= ~termios.OPOST
        attributes[3] &= ~(termios.ECHO | termios.ECHOE | termios.ECHOK | termios.ECHONL)
        termios.tcsetattr(0, termios.TCSANOW, attributes)
        os.execv(sys.argv[1], sys.argv[1:])
    # The echo is off before the first key, whenever the program gets to its own start.
    # Both sides set the same settings, so neither can undo the other's.
    attributes = termios.tcgetattr(master)
    attributes[1] &= ~termios.OPOST
    attributes[3] &= ~(termios.ECHO | termios.ECHOE | termios.ECHOK | termios.ECHONL)
    termios.tcsetattr(master, termios.TCSANOW, attributes)
    output = bytearray()
    # One line at a time, as typed: the terminal holds the rest until the program reads.
    # An interrupt is typed once the program has gone quiet, waiting for its next line:
    # typed ahead, it would throw away the lines not read yet, as a terminal does.
    lines = [line for part in re.split(b"(?=\x03)", keys) for line in part.splitlines(keepends=True)]
    for line in lines:
        if line.startswith(b"\x03"):
            while select.select([master], [], [], 0.5)[0]:
                try:
                    output += os.read(master, 65536)
                except OSError:
                    break
        os.write(master, line)
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the program has ended and closed the terminal
            break
        if not chunk:
            break
        output += chunk
    os.waitpid(pid, 0)
    sys.stdout.buffer.write(bytes(output))


if __name__ == "__main__":
    main()
