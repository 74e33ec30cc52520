"""An FTP server on loopback for the download tests: serves a directory
tree on a free port and prints "PORT <n>" once it listens.

--stall-after N   every file transfer stops after N octets and the data
                  connection stays open without sending anything more
--silent          accept connections and never say a word (no greeting)
--user U:P        a user with a password besides anonymous
--echo-password   refuses every password, quoting it in the reply
--throttle N      sends file data at about N octets per second
--size TEXT       answers every SIZE with "213 TEXT", whatever the file
--opening-size TEXT  refuses SIZE and ends the reply that opens a transfer
                  in "(TEXT bytes)." instead
--trickle S       sends file data one octet every S seconds
--endless         every file is an endless stream of octets
--refuse-retr TEXT   answers every RETR with "550 TEXT"
--no-mlsd         offers no MLSD and no MLST: folders are listed with LIST
--huge-list       LIST answers one line of 100 MB
"""
import argparse
import logging
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import BufferedIteratorProducer, DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--stall-after", type=int, default=-1)
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--user", action="append", default=[])
    ap.add_argument("--echo-password", action="store_true")
    ap.add_argument("--throttle", type=int, default=0)
    ap.add_argument("--size")
    ap.add_argument("--opening-size")
    ap.add_argument("--trickle", type=float, default=0)
    ap.add_argument("--endless", action="store_true")
    ap.add_argument("--refuse-retr")
    ap.add_argument("--no-mlsd", action="store_true")
    ap.add_argument("--huge-list", action="store_true")
    args = ap.parse_args()

    if args.silent:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        held = []
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root)
    for entry in args.user:
        name, password = entry.split(":", 1)
        authorizer.add_user(name, password, args.root, perm="elr")

    class Handler(FTPHandler):
        if args.echo_password:
            def ftp_PASS(self, line):
                self.respond("530 Password %s is wrong." % line)

        if args.size is not None:
            def ftp_SIZE(self, path):
                self.respond("213 %s" % args.size)

        if args.opening_size is not None:
            def ftp_SIZE(self, path):
                self.respond("502 Command not implemented.")

            def respond(self, resp, logfun=logging.debug):
                if resp[:4] in ("125 ", "150 "):
                    resp = "%s (%s bytes)." % (resp.rstrip("."), args.opening_size)
                FTPHandler.respond(self, resp, logfun)

    if args.refuse_retr is not None:
        def refuse_retr(self, file):
            self.respond("550 %s" % args.refuse_retr)

        Handler.ftp_RETR = refuse_retr

    if args.endless:
        class Endless:
            def more(self):
                return b"x" * 65536

        def ftp_RETR(self, file):
            self.push_dtp_data(Endless(), isproducer=True, cmd="RETR")

        Handler.ftp_RETR = ftp_RETR
    if args.no_mlsd or args.huge_list:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("MLSD", "MLST")}

    if args.huge_list:
        def huge(self, path):
            def line():
                for _ in range(100):
                    yield b"x" * (1 << 20)
                yield b"\r\n"
            self.push_dtp_data(BufferedIteratorProducer(line()), isproducer=True, cmd="LIST")
        Handler.ftp_LIST = huge

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0.1
    Handler.passive_ports = None
    Handler.permit_foreign_addresses = False

    base = DTPHandler
    if args.throttle > 0:
        class Throttled(ThrottledDTPHandler):
            write_limit = args.throttle
        base = Throttled
        Handler.dtp_handler = Throttled

    if args.trickle > 0:
        pause = args.trickle

        class Trickle(ThrottledDTPHandler):
            def send(self, data):
                sent = super(ThrottledDTPHandler, self).send(data[:1])

                def wake():
                    self.add_channel(events=self.ioloop.WRITE)

                self.del_channel()
                self._cancel_throttler()
                self._throttler = self.ioloop.call_later(pause, wake, _errback=self.handle_error)
                return sent

        base = Trickle
        Handler.dtp_handler = Trickle

    if args.stall_after >= 0:
        limit = args.stall_after

        class StallingDTP(base):
            def use_sendfile(self):
                return False

            def send(self, data):
                room = limit - self.tot_bytes_sent
                if room <= 0:
                    return 0
                return base.send(self, data[:room])

            def initiate_send(self):
                if self.tot_bytes_sent >= limit:
                    # nothing more is sent; only a close by the client is noticed
                    if self._wanted_io_events != self.ioloop.READ:
                        self.ioloop.modify(self._fileno, self.ioloop.READ)
                        self._wanted_io_events = self.ioloop.READ
                    return
                base.initiate_send(self)

        Handler.dtp_handler = StallingDTP

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    main()
