"""What the independent checks share: running their driver program, either
once or as a conversation of one tab-separated command line for one answer
line; stopping at the first wrong answer or reporting all of them at the
end; the value words of the aggregate drivers; and a throwaway PostgreSQL 15
server (tests/support/pg) to run SQL on through psql.

A script imports it by putting this folder first on sys.path, found from
its own path."""
import contextlib
import os
import struct
import subprocess
import sys

PG_SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pg")


class Driver:
    """A driver program started with its arguments and spoken to line by
    line. With stop_on_err, an answer starting "ERR" ends the check."""

    def __init__(self, path, *arguments, stop_on_err=False):
        self.process = subprocess.Popen([path, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, encoding="utf-8")
        self.stop_on_err = stop_on_err

    def ask(self, *fields):
        """Sends the fields as one tab-separated line; the answer line, without its newline."""
        self.process.stdin.write("\t".join(str(f) for f in fields) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit("the driver stopped")
        line = line.rstrip("\n")
        if self.stop_on_err and line.startswith("ERR"):
            sys.exit("%r failed: %s" % (fields, line))
        return line

    def ask_fields(self, *fields):
        """As ask, the answer split into its tab-separated fields."""
        return tuple(self.ask(*fields).split("\t"))

    def close(self):
        """Ends the conversation; the check fails unless the driver exits 0."""
        self.process.stdin.close()
        if self.process.wait() != 0:
            sys.exit("the driver failed")


def run_driver(*arguments, input=None):
    """Runs a driver program to its end (input, if any, on its standard
    input) and returns what it wrote; the check fails with its error output
    unless it exits 0."""
    out = subprocess.run(list(arguments), input=input, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("driver: " + out.stderr)
    return out.stdout


def expect(what, got, wanted):
    """Ends the check, naming what was asked, unless got equals wanted."""
    if got != wanted:
        sys.exit("%s: got %r, wanted %r" % (what, got, wanted))


def verdict(name, failures, count, what):
    """Prints every failure on the error output and returns the exit status:
    1 if any failed or nothing was compared (count 0), else 0 after printing
    "NAME: COUNT WHAT agree"."""
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures or not count:
        return 1
    print("%s: %d %s agree" % (name, count, what))
    return 0


def pages_in_shape(pages, size):
    """Whether pages asked for size rows at a time came back as they must:
    every page but the last full, the last holding 1 to size rows."""
    return all(len(page) == size for page in pages[:-1]) and 0 < len(pages[-1]) <= size


def decode_value(word):
    """A value as a driver writes it in one word: n (null), i:DECIMAL,
    r:HEX (the 64 bits of a double) or t:HEX (the UTF-8 bytes of a text)."""
    if word == "n":
        return None
    tag, body = word.split(":", 1)
    if tag == "i":
        return int(body)
    if tag == "r":
        return struct.unpack("<d", struct.pack("<Q", int(body, 16)))[0]
    return bytes.fromhex(body).decode()


@contextlib.contextmanager
def postgres():
    """A throwaway PostgreSQL 15 server for the body of a with: yields the
    environment psql needs to reach it, and stops it and removes its data on
    the way out, whatever happened."""
    started = subprocess.run([os.path.join(PG_SUPPORT, "start-postgres")], check=True, capture_output=True,
                             text=True).stdout
    env = dict(os.environ)
    for assignment in started.split()[1:]:
        name, value = assignment.split("=", 1)
        env[name] = value
    try:
        yield env
    finally:
        subprocess.run([os.path.join(PG_SUPPORT, "stop-postgres"), env["PG_ROOT"]], check=False)


def psql(env, sql, null=""):
    """Runs the SQL script through psql on the server of env, stopping at
    its first error (which fails the check with psql's message). Returns the
    rows it printed, unaligned and without headers, a row a line and fields
    apart by tabs, SQL NULL shown as null."""
    out = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-P", "null=" + null],
                         input=sql, env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("psql: " + out.stderr)
    return out.stdout.splitlines()


def psql_rows(env, sql, null=""):
    """As psql, each row split into its fields."""
    return [line.split("\t") for line in psql(env, sql, null)]
