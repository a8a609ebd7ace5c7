"""The error that stops a signing run: what went wrong, said in one line that names the input."""


class SigningError(Exception):
    """What stopped the signing, in one line."""
