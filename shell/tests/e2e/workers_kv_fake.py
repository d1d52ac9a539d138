"""A Workers KV REST API on 127.0.0.1 for the end-to-end tests, written from the requests the store sends: the
namespace list in pages, key listing by cursor and prefix, a key's metadata, and the bulk get, write and delete of
one key."""
import base64
import json
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PREFIX = "/client/v4/accounts/"


class WorkersKv:
    def __init__(self, account, token, namespaces):
        """namespaces: {id: (title, {key: {"value": text, "expiration": n or None, "metadata": obj or None}})}"""
        self.account, self.token, self.namespaces = account, token, namespaces
        self.lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                fake.answer(self, "GET")

            def do_POST(self):
                fake.answer(self, "POST")

            def do_PUT(self):
                fake.answer(self, "PUT")

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def answer(self, h, method):
        url = urllib.parse.urlsplit(h.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        body = h.rfile.read(int(h.headers.get("Content-Length") or 0))
        if h.headers.get("Authorization") != f"Bearer {self.token}":
            return self.reply(h, 403, {"success": False, "errors": [{"code": 10000, "message": "Authentication error"}]})
        parts = [urllib.parse.unquote(p) for p in url.path[len(PREFIX):].split("/")]
        if not url.path.startswith(PREFIX) or parts[0] != self.account or parts[1:4] != ["storage", "kv", "namespaces"]:
            return self.reply(h, 404, {"success": False, "errors": [{"code": 7003, "message": "No route"}]})
        with self.lock:
            rest = parts[4:]
            if not rest:
                return self.list_namespaces(h, query)
            keys = self.namespaces[rest[0]][1]
            if rest[1:] == ["keys"]:
                return self.list_keys(h, keys, query)
            if rest[1:2] == ["metadata"] and len(rest) == 3 and method == "GET":
                # A key's metadata: null for a key without any; a missing key is refused with its own code.
                if rest[2] not in keys:
                    return self.reply(h, 404, {"success": False, "errors": [{"code": 10009, "message": "get: 'key not found'"}]})
                return self.reply(h, 200, {"success": True, "errors": [], "result": keys[rest[2]]["metadata"]})
            if rest[1:] == ["bulk", "get"] and method == "POST":
                asked = json.loads(body)["keys"]
                return self.reply(h, 200, {"success": True, "result": {"values": {k: keys.get(k) for k in asked}}})
            if rest[1:] == ["bulk"] and method == "PUT":
                for e in json.loads(body):
                    value = base64.b64decode(e["value"]).decode() if e["base64"] else e["value"]
                    keys[e["key"]] = {"value": value, "expiration": e["expiration"], "metadata": e["metadata"]}
                return self.reply(h, 200, {"success": True, "result": {}})
            if rest[1:] == ["bulk", "delete"] and method == "POST":
                for k in json.loads(body):
                    keys.pop(k, None)
                return self.reply(h, 200, {"success": True, "result": {}})
        return self.reply(h, 404, {"success": False, "errors": [{"code": 7003, "message": "No route"}]})

    def list_namespaces(self, h, query):
        page, per_page = int(query["page"]), int(query["per_page"])
        listed = sorted(self.namespaces.items(), key=lambda n: n[1][0])
        result = [{"id": i, "title": title} for i, (title, _) in listed[(page - 1) * per_page:page * per_page]]
        return self.reply(h, 200, {"success": True, "result": result})

    def list_keys(self, h, keys, query):
        limit = int(query["limit"])
        names = sorted(k for k in keys if k.startswith(query.get("prefix", "")))
        at = int(query.get("cursor") or 0)
        page = names[at:at + limit]
        cursor = str(at + limit) if at + limit < len(names) else ""
        return self.reply(h, 200, {"success": True, "result": [{"name": n} for n in page],
                                   "result_info": {"count": len(page), "cursor": cursor}})

    @staticmethod
    def reply(h, status, doc):
        data = json.dumps(doc).encode()
        h.send_response(status)
        h.send_header("Content-Type", "application/json")
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data)
