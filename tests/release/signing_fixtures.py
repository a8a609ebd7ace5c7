"""What release signing needs, made for the tests: a SoftHSM2 token in a folder of its own whose
key is generated inside it and cannot leave it, certificates from test roots, and RFC 3161
time-stamp servers on 127.0.0.1 of six kinds (one that refuses, one that takes the connection and
never answers, one that answers with an HTTP error, one that answers bytes that are no time stamp,
one that works, and one that works for an authority of another root, as a fallback server's may
be), all ended by close()."""

import http.server
import os
import pathlib
import socket
import subprocess
import sysconfig
import tempfile
import threading

SOFTHSM2_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN_LABEL = "kestrel-release"
SIGNER_SUBJECT = "/CN=Kestrel Test Code Signing"
TSA_SUBJECT = "/CN=Kestrel Test Time Stamping"
FALLBACK_TSA_SUBJECT = "/CN=Kestrel Test Fallback Time Stamping"
# Root reads any file. The cases of an input that its user cannot read run as root without the two
# capabilities that pass over a file's permissions, rather than as another user, who might not
# reach the checkout itself (a clone under /root, say).
WITHOUT_READ_OVERRIDE = (["setpriv", "--bounding-set=-dac_override,-dac_read_search"]
                         if os.geteuid() == 0 else [])


def run(*command, **options):
    return subprocess.run([str(part) for part in command], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, check=True, **options)


def pkcs11_spy():
    """OpenSC's PKCS#11 spy, which logs each call to the module it stands before."""
    return "/usr/lib/%s/pkcs11-spy.so" % sysconfig.get_config_var("MULTIARCH")


class Token:
    """A SoftHSM2 token in folder, its RSA key generated inside; environment() reaches it."""

    def __init__(self, folder, pin):
        self.folder = pathlib.Path(folder)
        (self.folder / "tokens").mkdir(parents=True)
        self.config = self.folder / "softhsm2.conf"
        self.config.write_text("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                               % (self.folder / "tokens"))
        self.pin_file = self.folder / "pin"
        self.pin_file.write_text(pin + "\n")
        self.pin_file.chmod(0o600)
        self.key_uri = "pkcs11:token=%s;object=codesign;type=private" % TOKEN_LABEL
        environment = self.environment()
        run("softhsm2-util", "--init-token", "--free", "--label", TOKEN_LABEL, "--so-pin", "24680135",
            "--pin", pin, env=environment)
        run("pkcs11-tool", "--module", SOFTHSM2_MODULE, "--token-label", TOKEN_LABEL, "--login",
            "--pin", pin, "--keypairgen", "--key-type", "rsa:2048", "--id", "01", "--label", "codesign",
            "--usage-sign", env=environment)

    def key_without_public_object(self, label):
        """The URI of a second key generated inside the token, whose public key the token does not
        keep (as some tokens keep only the private key and its certificate)."""
        pin = self.pin_file.read_text().strip()
        tool = ["pkcs11-tool", "--module", SOFTHSM2_MODULE, "--token-label", TOKEN_LABEL, "--login", "--pin", pin]
        run(*tool, "--keypairgen", "--key-type", "rsa:2048", "--id", "02", "--label", label, "--usage-sign",
            env=self.environment())
        run(*tool, "--delete-object", "--type", "pubkey", "--label", label, env=self.environment())
        return "pkcs11:token=%s;object=%s;type=private" % (TOKEN_LABEL, label)

    def environment(self, spy_log=None):
        """SoftHSM2's configuration, and with spy_log, the spy's: where it logs and what it calls."""
        environment = dict(os.environ, SOFTHSM2_CONF=str(self.config))
        if spy_log is not None:
            environment.update(PKCS11SPY=SOFTHSM2_MODULE, PKCS11SPY_OUTPUT=str(spy_log))
        return environment

    def private_keys(self):
        """pkcs11-tool's account of the token's private keys, their access flags among it."""
        return run("pkcs11-tool", "--module", SOFTHSM2_MODULE, "--token-label", TOKEN_LABEL, "--login",
                   "--pin", self.pin_file.read_text().strip(), "--list-objects", "--type", "privkey",
                   env=self.environment()).stdout

    def signing_request(self, request, subject):
        """A certificate request for the token's key, signed inside the token."""
        run("openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key", self.key_uri,
            "-passin", "file:%s" % self.pin_file, "-subj", subject, "-out", request, env=self.environment())
        return request


def certificate_authority(folder, name, subject):
    key, certificate = folder / (name + ".key"), folder / (name + ".pem")
    run("openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", subject,
        "-days", "30", "-sha256", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", certificate)
    return certificate, key


def issue(folder, name, request, authority, extended_usage):
    """A certificate for the request, from authority (certificate, key), and its chain."""
    extensions = folder / (name + ".ext")
    extensions.write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=%s\n" % extended_usage)
    certificate = folder / (name + ".pem")
    run("openssl", "x509", "-req", "-in", request, "-CA", authority[0], "-CAkey", authority[1],
        "-set_serial", "0x" + run("openssl", "rand", "-hex", "16").stdout.strip(), "-days", "30", "-sha256",
        "-extfile", extensions, "-out", certificate)
    chain = folder / (name + "-chain.pem")
    chain.write_text(certificate.read_text() + authority[0].read_text())
    return chain


def request_for_file_key(folder, name, subject):
    key, request = folder / (name + ".key"), folder / (name + ".csr")
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", subject, "-out", request)
    return key, request


class TimeStampAuthority:
    """`openssl ts -reply` with a time-stamping certificate (extended key usage timeStamping,
    critical, as RFC 3161 asks) from a root of its own."""

    def __init__(self, folder, name="tsa", subject=TSA_SUBJECT):
        self.folder = folder
        self.root, root_key = certificate_authority(folder, name + "-root", "%s Root" % subject)
        key, request = request_for_file_key(folder, name, subject)
        chain = issue(folder, name, request, (self.root, root_key), "critical,timeStamping")
        serial = folder / (name + "-serial")
        serial.write_text("01\n")
        self.config = folder / (name + ".cnf")
        self.config.write_text(
            "[tsa]\ndefault_tsa = kestrel\n[kestrel]\n"
            "serial = %s\nsigner_cert = %s\ncerts = %s\nsigner_key = %s\nsigner_digest = sha256\n"
            "default_policy = 1.3.6.1.4.1.55555.1\ndigests = sha256, sha384, sha512\naccuracy = secs:1\n"
            "ess_cert_id_alg = sha256\n" % (serial, folder / (name + ".pem"), chain, key))
        self.lock = threading.Lock()

    def reply(self, query):
        with self.lock, tempfile.TemporaryDirectory(dir=self.folder) as scratch:
            query_file, reply_file = pathlib.Path(scratch) / "query.tsq", pathlib.Path(scratch) / "reply.tsr"
            query_file.write_bytes(query)
            run("openssl", "ts", "-reply", "-config", self.config, "-queryfile", query_file, "-out", reply_file)
            return reply_file.read_bytes()


def busy(query):
    """An error page, as a busy server sends one."""
    return 503, "Kestrel test server busy", "text/html", b"<html><body>busy</body></html>"


def garbage(query):
    """A time-stamp reply by its content type, and bytes that are none: a broken server or proxy."""
    return 200, None, "application/timestamp-reply", b"\x30\x82\xff\xff garbage, not DER" + bytes(range(256))


def time_stamping(authority):
    return lambda query: (200, None, "application/timestamp-reply", authority.reply(query))


class _TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        status, reason, content_type, body = self.server.answer(
            self.rfile.read(int(self.headers.get("Content-Length", 0))))
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except ConnectionError:
            pass  # a client that gave up on garbage before its end

    def log_message(self, format, *arguments):
        pass


class TimeStampServers:
    """urls[kind] for kind in refused, silent, error, garbage, working and fallback (the
    fallback_authority's), on 127.0.0.1."""

    def __init__(self, authority, fallback_authority):
        self._sockets, self._servers = [], []
        # Bound but not listening: a connection is refused, and the port is not free for another.
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))
        # Listening, never accepting: the connection is made and nothing ever answers.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self._sockets += [refused, silent]
        self.urls = {"refused": self._url(refused), "silent": self._url(silent)}
        for kind, answer in (("error", busy), ("garbage", garbage), ("working", time_stamping(authority)),
                             ("fallback", time_stamping(fallback_authority))):
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _TimeStampHandler)
            server.answer = answer
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self._servers.append(server)
            self.urls[kind] = self._url(server.socket)

    @staticmethod
    def _url(bound):
        return "http://127.0.0.1:%d/" % bound.getsockname()[1]

    def close(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        for bound in self._sockets:
            bound.close()
