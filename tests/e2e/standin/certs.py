"""A throw-away certificate authority and one server certificate for the stand-in's host names.

Made fresh for every run inside the caller's temporary directory, so no key outlives the test and no
test ever trusts a certificate that another run could have made.
"""

import argparse
import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

OPENSSL = "/usr/bin/openssl"

# The client's compiled-in hosts, the identity provider, which the client must never load itself, and one
# host that is nobody's.
HOSTS = (
    "www.ostrevan.app",
    "ostrevan.app",
    "dev.ostrevan.app",
    "accounts.identity-provider.example",
    # An off-site https page that the window may show but that must never get what the client
    # hands only to the hosted application.
    "offsite.example",
)


@dataclass(frozen=True)
class CertSet:
    ca_cert: Path
    server_cert: Path  # the leaf alone: what the server presents and the client pins for each host
    server_key: Path


def _openssl(*args: str, cwd: Path) -> None:
    done = subprocess.run(
        [OPENSSL, *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30
    )
    if done.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed ({done.returncode}): {done.stderr.strip()}")


def make_certs(directory: Path, hosts: tuple[str, ...] = HOSTS) -> CertSet:
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    os.chmod(directory, 0o700)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl(
        "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/O=Ostrevan e2e/CN=Ostrevan e2e test CA",
        "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-addext", "subjectKeyIdentifier=hash",
        cwd=directory,
    )  # fmt: skip
    _openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={hosts[0]}", cwd=directory)
    san = ",".join(f"DNS:{h}" for h in hosts)
    (directory / "server.ext").write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectKeyIdentifier=hash\n"
        "authorityKeyIdentifier=keyid\n"
        f"subjectAltName={san}\n"
    )
    _openssl(
        "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-sha256", "-extfile", "server.ext", "-out", "server.pem",
        cwd=directory,
    )  # fmt: skip
    return CertSet(
        ca_cert=directory / "ca.pem",
        server_cert=directory / "server.pem",
        server_key=directory / "server.key",
    )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("directory", type=Path)
    certs = make_certs(parser.parse_args().directory)
    print(f"ca={certs.ca_cert}\ncert={certs.server_cert}\nkey={certs.server_key}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
