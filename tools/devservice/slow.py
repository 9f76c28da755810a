"""A page of the service that answers late: GET /slow?ms=N&page=NAME waits N
milliseconds (at most five seconds), then serves /pages/NAME; with
&status=204 it answers No Content instead, which leaves the page where it
was. Tests use it to hold a navigation of the main window pending."""
import time
from urllib.parse import parse_qs, urlsplit


def handle_get(handler, path):
    if path != "/slow":
        return False
    query = parse_qs(urlsplit(handler.path).query)
    delay = min(max(int(query.get("ms", ["1000"])[0]), 0), 5000)
    time.sleep(delay / 1000)
    if query.get("status", [""])[0] == "204":
        handler.send_response(204)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return True
    page = handler.find_page(query.get("page", [""])[0])
    if not page:
        handler.send_body(404, b"not found", "text/plain")
        return True
    handler.send_page(page)
    return True
