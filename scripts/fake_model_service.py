#!/usr/bin/env python3
"""A stand-in chat-completions model service on 127.0.0.1 for review screenshots.

Every POST whose path ends in /chat/completions gets one whole reply: the text given with --reply
(default "OK"), after --delay seconds. To stand in for a failing service, --status answers with that
HTTP status and --body answers with that text instead of JSON. Anything else gets 404. It never prints request headers, so
keys sent to it stay out of its log. Its first line is "port " and the port it listens on (--port 0: any free
one).
"""
import argparse
import json
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True, help="0 for any free port")
    parser.add_argument("--reply", default="OK")
    parser.add_argument("--delay", type=float, default=0.05)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--body", help="a reply that is not JSON (sent as text/html)")
    args = parser.parse_args()

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = json.loads(self.rfile.read(length) or b"{}")
            if not self.path.endswith("/chat/completions"):
                self.send_error(404)
                return
            time.sleep(args.delay)
            if args.status != 200 or args.body is not None:
                data = (args.body if args.body is not None else "Internal Server Error").encode("utf-8")
                self.send_response(args.status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
            reply = {
                "id": "chatcmpl-review",
                "model": body.get("model", ""),
                "choices": [{"index": 0, "finish_reason": "stop",
                             "message": {"role": "assistant", "content": args.reply}}],
                "usage": {"prompt_tokens": 12, "completion_tokens": 1, "total_tokens": 13},
            }
            data = json.dumps(reply, ensure_ascii=False).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, fmt, *values):
            # The request line only (method, path, status): never headers.
            print(fmt % values, flush=True)

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
