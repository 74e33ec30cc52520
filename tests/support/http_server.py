"""An HTTP server on loopback for the gatherer's tests: Python's
http.server serving a tree on a free port; prints "PORT <n>" once it
listens and logs each request on standard error as "METHOD PATH STATUS
USER-AGENT".

A folder's page carries an ETag made of the folder's modification time and
is answered 304 when a request's If-None-Match names it, as web servers do
for files. Besides the tree it serves a few hostile places:

/hostile/deep/...      every folder holds one folder "a/", for ever
/hostile/cycle/        redirects to /hostile/cycle/x/, which redirects back
/hostile/endless/      redirects to /hostile/endless/0/, and N/ to N+1/
/hostile/away/         redirects to another host
/hostile/huge/         a folder page that never ends (1 GB announced)
/hostile/names/        links with a control character and an encoded '/'

--robots TEXT   robots.txt says TEXT (otherwise there is none: 404)
"""
import argparse
import http.server
import os
import sys
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--robots")
    args = ap.parse_args()

    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        etag = None

        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.root, **kw)

        def log_request(self, code="-", size="-"):
            sys.stderr.write("%s %s %s %s\n" % (self.command, self.path, code, self.headers.get("User-Agent")))
            sys.stderr.flush()

        def log_message(self, *a):
            pass

        def end_headers(self):
            if self.etag:
                self.send_header("ETag", self.etag)
            super().end_headers()

        def page(self, body, status=200):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def redirect(self, where):
            self.send_response(302)
            self.send_header("Location", where)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def hostile(self, path):
            if path.startswith("/hostile/deep/"):
                return self.page('<a href="a/">a/</a>')
            if path == "/hostile/cycle/":
                return self.redirect("/hostile/cycle/x/")
            if path == "/hostile/cycle/x/":
                return self.redirect("/hostile/cycle/")
            if path.startswith("/hostile/endless/"):
                n = path.rstrip("/").rsplit("/", 1)[-1]
                n = int(n) + 1 if n.isdigit() else 0
                return self.redirect("/hostile/endless/%d/" % n)
            if path == "/hostile/away/":
                return self.redirect("http://other.invalid/pub/")
            if path == "/hostile/huge/":
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(1 << 30))
                self.end_headers()
                chunk = b"<a href='x'>x</a>" * 4096
                try:
                    for _ in range((1 << 30) // len(chunk)):
                        self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.close_connection = True
                return None
            if path == "/hostile/names/":
                return self.page('<a href="ok.txt">ok.txt</a> 1 <a href="bad%0Aname">x</a>'
                                 ' <a href="sl%2Fash">y</a> <a href="../">up</a>'
                                 ' <a href="?C=N;O=D">sort</a> <a href="ok.txt#frag">f</a>')
            return self.send_error(404)

        def send_head(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/robots.txt":
                if args.robots is None:
                    self.send_error(404)
                    return None
                self.page(args.robots.replace("\\n", "\n"))
                return None
            if path.startswith("/hostile/"):
                self.hostile(path)
                return None
            local = self.translate_path(self.path)
            if os.path.isdir(local) and path.endswith("/"):
                tag = '"%x"' % os.stat(local).st_mtime_ns
                if self.headers.get("If-None-Match") == tag:
                    self.send_response(304)
                    self.send_header("ETag", tag)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return None
                self.etag = tag
            return super().send_head()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
