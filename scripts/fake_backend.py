#!/usr/bin/env python3
"""A local stand-in for the backend: the book catalogue (the sample EPUB books), the account and feedback.

    scripts/fake_backend.py [--port 8765] [--books ../shared/fixtures/epub]

Then start the app with PAGORA_BACKEND_BASE_URL=http://127.0.0.1:8765/pagora/api/v1 (the catalogue is
asked at the address's origin, the account and feedback under its path; without the path they are
answered too). Catalogue answers:
  GET /api/books           q, category, language, audience_stage, reading_level, grade_band, tag,
                           sort (default|title|audience), page, page_size
  GET /api/books/facets    counts per category, language and tag
  GET /api/books/suggest   q: up to 8 titles or authors containing it
  GET /api/book/toc        book_id: the book's table of contents (from its NCX or nav document)
  GET /api/book/chapter    book_id: the first spine document with text
  GET /ebook/download/epub id: the EPUB file, with a Content-Disposition file name
Account and feedback answers (POST, JSON; refusals are 422 {"detail": ...}):
  /auth/send-code, /auth/email/send-code       the code is always "123456", sent back as debug_code
  /auth/login/phone|email, /auth/signup/phone|email   a session for the phone or e-mail, with that code
  /auth/login/password                          a phone whose password was set, any password of 8+ characters
  /auth/password/set                            phone, code and new_password (8+ characters)
  /auth/password/verify                         with a Bearer header: a verification for 900 s
  /feedback/issues                              a description is needed; the report is printed on stderr
Accounts live only as long as the process. Every request is logged on stderr.
"""

import argparse
import html
import json
import os
import re
import sys
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, unquote, urlparse

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BOOKS = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "fixtures", "epub"))

# Catalogue fields the sample files do not carry, chosen by file so filters have something to offer.
EXTRA = {
    "tang300": {"category": "诗", "audience_stage": "小学", "grade_range": "3-6", "dynasty": "唐"},
    "moby-dick": {"category": "Fiction", "audience_stage": "High school", "period": "19th century"},
    "wasteland": {"category": "Poetry", "audience_stage": "University", "period": "Modernism"},
    "childrens-literature": {"category": "Fiction", "audience_stage": "Primary", "grade_range": "1-3"},
    "linear-algebra": {"category": "Textbook", "audience_stage": "University"},
}


def first(pattern, text, default=""):
    match = re.search(pattern, text, re.S | re.I)
    return html.unescape(re.sub(r"<[^>]+>", "", match.group(1))).strip() if match else default


def read_book(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    with zipfile.ZipFile(path) as archive:
        names = set(archive.namelist())

        def read(name):
            # Entries a manifest names but the archive lacks read as empty.
            return archive.read(name).decode("utf-8", "replace") if name in names else ""

        container = read("META-INF/container.xml")
        opf_path = first(r'full-path="([^"]+)"', container)
        opf = read(opf_path)
        base = os.path.dirname(opf_path)
        manifest = {}
        for item in re.finditer(r"<item\b[^>]*>", opf):
            tag = item.group(0)
            ident = first(r'\bid="([^"]+)"', tag)
            href = unquote(first(r'\bhref="([^"]+)"', tag).split("#")[0])
            manifest[ident] = (os.path.normpath(os.path.join(base, href)) if base else href, tag)
        spine = [manifest[m.group(1)][0] for m in re.finditer(r'<itemref\b[^>]*idref="([^"]+)"', opf)
                 if m.group(1) in manifest]
        toc = []
        ncx = next((href for href, tag in manifest.values() if "application/x-dtbncx+xml" in tag), None)
        nav = next((href for href, tag in manifest.values() if 'properties="nav"' in tag), None)
        if ncx and read(ncx):
            toc = ncx_toc(read(ncx))
        elif nav:
            toc = [{"title": t, "children": []} for t in
                   (html.unescape(re.sub(r"<[^>]+>", "", a)).strip()
                    for a in re.findall(r"<a\b[^>]*>(.*?)</a>", read(nav), re.S))
                   if t]
        chapter = {"title": "", "html": ""}
        for href in spine:
            text = read(href)
            found = re.search(r"<body[^>]*>(.*)</body>", text, re.S | re.I)
            body = found.group(1) if found else ""
            if len(re.sub(r"<[^>]+>|\s", "", body)) > 200:
                chapter = {"title": first(r"<h[1-3][^>]*>(.*?)</h[1-3]>", body) or first(r"<title>(.*?)</title>", text),
                           "html": body}
                break
    card = {
        "id": stem,
        "title": first(r"<dc:title[^>]*>(.*?)</dc:title>", opf, stem),
        "author": first(r"<dc:creator[^>]*>(.*?)</dc:creator>", opf) or None,
        "language": first(r"<dc:language[^>]*>(.*?)</dc:language>", opf) or None,
        "filename": os.path.basename(path),
        "chapter_count": len(spine),
        "tags": ["sample"],
    }
    for key, extra in EXTRA.items():
        if stem.startswith(key):
            card.update({k: v for k, v in extra.items() if k != "category"})
            card["categories"] = [extra["category"]]
    card.setdefault("categories", ["Other"])
    return {"card": card, "path": path, "toc": toc, "chapter": chapter}


def ncx_toc(ncx):
    """The navPoints as a tree, read with a stack (no recursion)."""
    roots, stack = [], []
    for match in re.finditer(r"<navPoint\b|</navPoint>|<text>(.*?)</text>", ncx, re.S):
        token = match.group(0)
        if token.startswith("<navPoint"):
            node = {"title": "", "children": []}
            (stack[-1]["children"] if stack else roots).append(node)
            stack.append(node)
        elif token == "</navPoint>":
            stack.pop()
        elif stack and not stack[-1]["title"]:
            stack[-1]["title"] = html.unescape(match.group(1)).strip()
    return roots


class Catalogue:
    def __init__(self, folder):
        self.books = {}
        for name in sorted(os.listdir(folder)):
            if name.endswith(".epub"):
                try:
                    book = read_book(os.path.join(folder, name))
                except (zipfile.BadZipFile, KeyError) as error:
                    print(f"skipped {name}: {error}", file=sys.stderr)
                    continue
                self.books[book["card"]["id"]] = book

    def cards(self):
        return [book["card"] for book in self.books.values()]


FILTERS = {"category": "categories", "language": "language", "audience_stage": "audience_stage",
           "reading_level": "reading_level", "grade_band": "grade_range", "tag": "tags"}


def matches(card, query):
    q = query.get("q", "").strip().lower()
    if q and q not in card["title"].lower() and q not in (card.get("author") or "").lower():
        return False
    for key, field in FILTERS.items():
        wanted = query.get(key)
        if wanted is None:
            continue
        value = card.get(field)
        if value is None or (wanted not in value if isinstance(value, list) else wanted != value):
            return False
    return True


def facet(cards, field):
    counts = {}
    for card in cards:
        values = card.get(field)
        for value in values if isinstance(values, list) else [values]:
            if value:
                counts[value] = counts.get(value, 0) + 1
    return [{"name": name, "count": count} for name, count in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))]


ACCOUNT_PREFIX = "/pagora/api/v1"
CODE = "123456"
NOW = "2026-12-16T08:00:00Z"
MAX_BODY = 16 << 20


class Accounts:
    """The account and feedback side: users by phone or e-mail, and the reports received."""

    def __init__(self):
        self.users = {}
        self.issues = []

    def user_for(self, phone="", email="", name=""):
        key = phone or email
        user = self.users.get(key)
        if user is None:
            user = {"id": len(self.users) + 1, "phone": phone, "email": email, "display_name": name,
                    "has_password": False, "is_active": True, "phone_verified_at": NOW if phone else None,
                    "email_verified_at": NOW if email else None, "created_at": NOW}
            self.users[key] = user
        if name:
            user["display_name"] = name
        return user

    @staticmethod
    def session(user):
        return {"access_token": "fake-token-%d" % user["id"], "token_type": "bearer", "user": user}

    def answer(self, path, body, authorization):
        """(status, JSON body) for a POST to `path` (without the prefix)."""
        refuse = lambda detail, status=422: (status, {"detail": detail})
        phone = str(body.get("phone") or "").strip()
        email = str(body.get("email") or "").strip()
        if path in ("/auth/send-code", "/auth/email/send-code"):
            if not (phone or email):
                return refuse("请输入手机号" if path == "/auth/send-code" else "请输入邮箱")
            return 200, {"expires_in_seconds": 300, "debug_code": CODE}
        if path in ("/auth/login/phone", "/auth/login/email", "/auth/signup/phone", "/auth/signup/email"):
            if body.get("code") != CODE:
                return refuse("验证码错误")
            return 200, self.session(self.user_for(phone, email, str(body.get("display_name") or "")))
        if path == "/auth/login/password":
            user = self.users.get(phone)
            if not user or not user["has_password"] or len(str(body.get("password") or "")) < 8:
                return refuse("手机号或密码错误")
            return 200, self.session(user)
        if path == "/auth/password/set":
            if body.get("code") != CODE:
                return refuse("验证码错误")
            if len(str(body.get("new_password") or "")) < 8:
                return refuse("密码至少 8 位")
            user = self.user_for(phone)
            user["has_password"] = True
            user["password_updated_at"] = NOW
            return 200, user
        if path == "/auth/password/verify":
            if not authorization.startswith("Bearer "):
                return refuse("请先登录账号", 401)
            if len(str(body.get("password") or "")) < 8:
                return refuse("密码错误")
            return 200, {"verification_token": "fake-verification", "purpose": "sensitive_action",
                         "expires_in_seconds": 900}
        if path == "/feedback/issues":
            if not str(body.get("description") or "").strip():
                return refuse("description is required")
            self.issues.append(body)
            print("fake_backend: feedback " + json.dumps(body, ensure_ascii=False), file=sys.stderr, flush=True)
            return 200, {"issue_id": len(self.issues), "issue_number": "FB-%04d" % len(self.issues),
                         "status": "open", "created_at": NOW}
        return refuse("Not Found", 404)


def make_handler(catalogue, accounts):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, fmt, *args):
            print("fake_backend: " + fmt % args, file=sys.stderr)

        def answer(self, status, body, content_type="application/json; charset=utf-8", headers=()):
            data = body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            url = urlparse(self.path)
            query = {key: values[0] for key, values in parse_qs(url.query).items()}
            cards = catalogue.cards()
            if url.path == "/api/books":
                found = [card for card in cards if matches(card, query)]
                sort = query.get("sort", "default")
                if sort == "title":
                    found.sort(key=lambda card: card["title"].lower())
                elif sort == "audience":
                    found.sort(key=lambda card: card.get("audience_stage") or "~")
                size = max(1, min(100, int(query.get("page_size", "24"))))
                page = max(1, int(query.get("page", "1")))
                pages = max(1, (len(found) + size - 1) // size)
                self.answer(200, {"items": found[(page - 1) * size: page * size], "page": page, "page_size": size,
                                  "total": len(found), "total_pages": pages, "sort": sort,
                                  "filters": {k: v for k, v in query.items() if k in FILTERS}})
            elif url.path == "/api/books/facets":
                self.answer(200, {"categories": facet(cards, "categories"), "languages": facet(cards, "language"),
                                  "audience_stages": facet(cards, "audience_stage"), "tags": facet(cards, "tags")})
            elif url.path == "/api/books/suggest":
                q = query.get("q", "").strip().lower()
                hits = [card for card in cards if q and (q in card["title"].lower()
                                                          or q in (card.get("author") or "").lower())]
                self.answer(200, [{"title": card["title"], "subtitle": card.get("author") or ""} for card in hits[:8]])
            elif url.path in ("/api/book/toc", "/api/book/chapter"):
                book = catalogue.books.get(query.get("book_id", ""))
                if not book:
                    self.answer(404, {"error": "no such book"})
                else:
                    self.answer(200, book["toc"] if url.path.endswith("toc") else book["chapter"])
            elif url.path == "/ebook/download/epub":
                book = catalogue.books.get(query.get("id", ""))
                if not book:
                    self.answer(404, {"error": "no such book"})
                    return
                with open(book["path"], "rb") as file:
                    data = file.read()
                name = book["card"]["filename"]
                self.answer(200, data, "application/epub+zip",
                            [("Content-Disposition", f"attachment; filename*=UTF-8''{quote(name)}")])
            else:
                self.answer(404, {"error": "not found"})

        def do_POST(self):
            path = urlparse(self.path).path
            if path.startswith(ACCOUNT_PREFIX + "/"):
                path = path[len(ACCOUNT_PREFIX):]
            length = int(self.headers.get("Content-Length") or 0)
            if length < 0 or length > MAX_BODY:
                self.answer(413, {"detail": "请求过大"})
                return
            try:
                body = json.loads(self.rfile.read(length) or b"{}")
            except ValueError:
                body = None
            if not isinstance(body, dict):
                self.answer(400, {"detail": "请求格式错误"})
                return
            status, answer = accounts.answer(path, body, self.headers.get("Authorization") or "")
            self.answer(status, answer)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("--books", default=DEFAULT_BOOKS)
    args = parser.parse_args()
    catalogue = Catalogue(args.books)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(catalogue, Accounts()))
    print(f"fake_backend: {len(catalogue.books)} books on http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
