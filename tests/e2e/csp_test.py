"""Embedded pages carry their content policy: a script allowed by its hash,
an inline style allowed by a fresh nonce, nothing from other origins."""
import harness
from harness import check


def test(env):
    env.launch()
    r = env.wait_report(lambda r: r.get("page") == "csp", what="the embedded page")["result"]
    check(r["hashed"] == 2, r)            # by 'self', and inline by its hash
    check(r["unhashed"] == 0, r)
    check(r["remoteScript"] == 0, r)
    check(r["nonceStyle"] == "rgb(1, 2, 3)", r)
    check(r["plainStyle"] != "rgb(4, 5, 6)", r)  # a nonce turns 'unsafe-inline' off
    check(r["dataImage"] == 1 and r["remoteImage"] == 0, r)
    check(r["fetch"] == "blocked", r)
    check(len(r["nonceAttr"]) >= 16 and "__" not in r["nonceAttr"], r)


if __name__ == "__main__":
    harness.main(test, root_page="csp.html")
