#!/usr/bin/env python3
"""Serves the web site (make web writes it into build-web/site) on 127.0.0.1, that folder alone,
cross-origin isolated (the page's sound then runs in an AudioWorklet): make serve-web runs it.
usage: serve-web.py [--port N] [--bind ADDRESS] SITE"""

import argparse
import functools
import http.server
import os
import sys


class IsolatedHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".wasm": "application/wasm"})

    def end_headers(self):
        # Cross-origin isolation: the page and everything it loads come from this server.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("site")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.site, "index.html")):
        print("serve-web: %s holds no web site (make web writes it)" % args.site, file=sys.stderr)
        return 1
    handler = functools.partial(IsolatedHandler, directory=os.path.abspath(args.site))
    with http.server.ThreadingHTTPServer((args.bind, args.port), handler) as server:
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
